// Counters of the update service, written by the event loops without locks between them and
// read out in the Prometheus text format.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Rollout.h"

enum class CheckOutcome { Offered, NothingNew, Refused };

class Metrics {
public:
    // Upper bounds of the check-duration histogram, in seconds (the last bucket is +Inf).
    static constexpr std::array<double, 12> kBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                        0.01,   0.025,   0.05,   0.1,   0.25,   1};
    // Reported versions shown by name; the rest are summed as "other".
    static constexpr size_t kShownVersions = 20;
    // Distinct (branch, version) pairs counted by name per shard; further ones count as "other".
    static constexpr size_t kCountedVersions = 1024;

    // One per event loop, written by that loop only.
    struct alignas(64) Shard {
        std::array<std::atomic<std::uint64_t>, 3> checks{};
        std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> buckets{};
        std::atomic<std::uint64_t> durationNs{0};
        mutable std::mutex lock;  // the maps below; taken by a scrape too
        std::unordered_map<std::string, std::uint64_t> offers;    // branch '\0' version
        std::unordered_map<std::string, std::uint64_t> reported;  // branch '\0' version
        std::uint64_t reportedOther = 0;
        std::string key;  // scratch for the map keys
    };

    explicit Metrics(size_t shards);
    Shard& ShardAt(size_t i) { return *m_shards[i]; }

    // A check answered: client is null for a refused one, offered the release offered (or null).
    static void NoteCheck(Shard& shard, CheckOutcome outcome, const ClientInfo* client, const Release* offered,
                          std::uint64_t durationNs);
    void NoteReload(bool loaded) { (loaded ? m_reloads : m_failedReloads).fetch_add(1, std::memory_order_relaxed); }

    // The whole exposition; releases are those of the current catalogue (listed in their
    // order), shares taken at now.
    std::string Text(const std::vector<const Release*>& releases, std::time_t now) const;

private:
    std::vector<std::unique_ptr<Shard>> m_shards;
    std::atomic<std::uint64_t> m_reloads{0}, m_failedReloads{0};
};

// A text fit to be a label value as it is: UTF-8, no control characters, at most 64 bytes.
bool IsLabelText(const std::string& text);
