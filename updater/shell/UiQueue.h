// Functions posted to the UI thread from any thread, run there in posting order; dropped once the queue is closed.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The window's toolkit supplies Wake(), which arranges one later call of RunPending() on
// the UI thread (an idle source, a posted window message).
class CUiQueue : public std::enable_shared_from_this<CUiQueue> {
public:
    virtual ~CUiQueue() = default;

    // Any thread: queues fn unless the queue is closed.
    void Post(std::function<void()> fn);
    // UI thread: runs what is queued, stopping as soon as a function closes the queue.
    void RunPending();
    // UI thread: arranges a run of what waits after a wake-up that could not be arranged
    // (functions posted before the window existed).
    void Resume();
    // UI thread: drops every queued and later function.
    void Close();
    bool IsOpen() const;

protected:
    // Called with the queue's lock held when the first function of a batch arrives. False
    // when no call could be arranged: the next Post tries again.
    virtual bool Wake() = 0;

private:
    mutable std::mutex m_lock;
    std::deque<std::function<void()>> m_pending;
    bool m_bScheduled = false;
    bool m_bOpen = true;
};
