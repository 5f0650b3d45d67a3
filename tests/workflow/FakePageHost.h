// A page host that records what the controller asks of the window and runs posted work when the test pumps it.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "PageHost.h"

class FakePageHost : public IPageHost {
public:
    std::vector<std::string> navigations;
    std::vector<std::string> scripts;
    std::vector<std::string> opened;
    std::vector<std::string> notes;
    int shown = 0;
    int hidden = 0;
    bool ended = false;
    bool hasDocument = true;
    std::map<unsigned, std::pair<unsigned, unsigned>> timers;  // identifier -> (timer id, period)
    std::vector<std::pair<unsigned, unsigned>> timerLog;       // every start: (timer id, period)
    unsigned nextIdentifier = 100;

    void NavigateTo(const std::string& route) override { navigations.push_back(route); }
    bool CallScript(const std::string& statement) override
    {
        if (!hasDocument)
            return false;
        scripts.push_back(statement);
        return true;
    }
    void ShowWindow() override { ++shown; }
    void HideWindow() override { ++hidden; }
    void EndDialog() override { ended = true; }
    unsigned SetTimer(unsigned timerId, unsigned periodMs) override
    {
        timers[++nextIdentifier] = {timerId, periodMs};
        timerLog.push_back({timerId, periodMs});
        return nextIdentifier;
    }
    void KillTimer(unsigned identifier) override { timers.erase(identifier); }
    void OpenBrowser(const std::string& address) override { opened.push_back(address); }
    void Note(const std::string& text) override { notes.push_back(text); }
    void PostToUi(std::function<void()> fn) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(std::move(fn));
    }

    // Runs what has been posted so far; returns how many ran.
    int Pump()
    {
        int count = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_queue.empty())
                    return count;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
            ++count;
        }
    }

    // Pumps until done() holds or the time is up; returns done().
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (Pump() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The one running timer with that timer id, or 0.
    unsigned Running(unsigned timerId) const
    {
        for (const auto& [identifier, timer] : timers)
            if (timer.first == timerId)
                return identifier;
        return 0;
    }

    bool Navigated(const std::string& route) const
    {
        for (const auto& n : navigations)
            if (n == route)
                return true;
        return false;
    }

    bool Ran(const std::string& statement) const
    {
        for (const auto& s : scripts)
            if (s == statement)
                return true;
        return false;
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
};
