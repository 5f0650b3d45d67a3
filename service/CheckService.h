// The check of the update service without its HTTP front: the catalogue in effect (loaded at
// start, reloaded on demand, swapped whole), the answer to a posted clientinfo document, and
// the metrics of both.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Metrics.h"
#include "Rollout.h"

struct ServiceSettings {
    std::string catalogue;      // catalogue file
    std::string root;           // package folder
    std::string site;           // text of an offer's URL element, without its trailing "/"
    std::string packages;       // an offer's package address (the client appends "/" and the file name)
    std::time_t fixedClock = 0; // the service's time for rollout ramps; 0: the system clock
};

// One loaded catalogue with its answers made in advance. A check holds the whole of one.
struct Edition {
    Catalogue catalogue;
    std::unique_ptr<ReleaseIndex> index;  // over catalogue.releases
    std::vector<std::string> answers;     // offer answer of each release, in catalogue order
    const std::string& AnswerFor(const Release& r) const { return answers[&r - catalogue.releases.data()]; }
    std::vector<const Release*> newestFirst;  // every release, by branch, the newest of each first
    // "V (FILE), ..." newest first, or "nothing"
    std::string Summary() const;
};

class CheckService {
public:
    CheckService(ServiceSettings settings, size_t loops);

    // Loads the catalogue at start; false with the reason.
    bool Load(std::string& error);
    // Loads it again (SIGHUP): the new one replaces the old whole, or the old one stays;
    // one line on standard error says which. True when the new one took effect.
    bool Reload();

    // What one event loop holds: the edition it answers from, refreshed when another was
    // loaded, and its own counters.
    class Loop {
    public:
        Loop(CheckService& service, size_t index) : m_service(service), m_shard(service.m_metrics.ShardAt(index)) {}
        const Edition& Current();
        Metrics::Shard& Shard() { return m_shard; }

    private:
        CheckService& m_service;
        Metrics::Shard& m_shard;
        std::shared_ptr<const Edition> m_edition;
        std::uint64_t m_generation = 0;
    };

    struct Answer {
        int status;
        const std::string* body;  // lives as long as the edition the loop holds (or the service)
    };
    // The answer to a posted body (too long bodies never get here: refused by the front).
    Answer Check(Loop& loop, const std::string& body);
    // A check the front refused before it was read whole (a body over the limit).
    void NoteRefused(Loop& loop) { Metrics::NoteCheck(loop.Shard(), CheckOutcome::Refused, nullptr, nullptr, 0); }

    std::string MetricsText();
    std::time_t Now() const;
    std::shared_ptr<const Edition> Current() const;

    static const std::string kUpToDate;
    static const std::string kNotAClientInfo;

private:
    std::shared_ptr<const Edition> LoadEdition(std::string& error);

    ServiceSettings m_settings;
    Metrics m_metrics;
    std::mutex m_loading;       // one load at a time; m_digests
    DigestCache m_digests;
    mutable std::mutex m_lock;  // m_edition, held only to read or swap it
    std::shared_ptr<const Edition> m_edition;
    std::atomic<std::uint64_t> m_generation{0};
};

// A text written to the request log: control characters and backslashes as \xHH, so that a
// request always stays one line of plain text.
std::string EscapeForLog(const std::string& text);
