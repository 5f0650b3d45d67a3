// Metrics of the update service: per-loop counters and their Prometheus text exposition.
#include "Metrics.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace {

std::string LabelValue(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

std::string Labels(const std::string& pair)
{
    const size_t nul = pair.find('\0');
    return "{branch=\"" + LabelValue(pair.substr(0, nul)) + "\",version=\"" + LabelValue(pair.substr(nul + 1)) + "\"}";
}

void Counter(std::string& out, const char* name, const char* help, const char* type)
{
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The shortest text that reads back as v.
std::string Number(double v)
{
    char text[64];
    auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

} // namespace

bool IsLabelText(const std::string& text)
{
    if (text.size() > 64)
        return false;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return false;
        size_t more = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 9;
        if (more == 9 || (c & 0xfe) == 0xc0 || (more > 0 && i + more >= text.size()))
            return false;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

Metrics::Metrics(size_t shards)
{
    for (size_t i = 0; i < std::max<size_t>(shards, 1); ++i)
        m_shards.push_back(std::make_unique<Shard>());
}

void Metrics::NoteCheck(Shard& shard, CheckOutcome outcome, const ClientInfo* client, const Release* offered,
                        std::uint64_t durationNs)
{
    shard.checks[static_cast<size_t>(outcome)].fetch_add(1, std::memory_order_relaxed);
    const double seconds = static_cast<double>(durationNs) / 1e9;
    size_t b = 0;
    while (b < kBuckets.size() && seconds > kBuckets[b])
        ++b;
    shard.buckets[b].fetch_add(1, std::memory_order_relaxed);
    shard.durationNs.fetch_add(durationNs, std::memory_order_relaxed);
    if (!client)
        return;
    std::lock_guard<std::mutex> guard(shard.lock);
    if (offered) {
        shard.key.assign(offered->branch).append(1, '\0').append(offered->version);
        ++shard.offers[shard.key];
    }
    if (!IsLabelText(client->branch) || !IsLabelText(client->version)) {
        ++shard.reportedOther;
        return;
    }
    shard.key.assign(client->branch).append(1, '\0').append(client->version);
    auto it = shard.reported.find(shard.key);
    if (it != shard.reported.end())
        ++it->second;
    else if (shard.reported.size() < kCountedVersions)
        shard.reported.emplace(shard.key, 1);
    else
        ++shard.reportedOther;
}

std::string Metrics::Text(const std::vector<const Release*>& releases, std::time_t now) const
{
    std::array<std::uint64_t, 3> checks{};
    std::array<std::uint64_t, kBuckets.size() + 1> buckets{};
    std::uint64_t durationNs = 0, reportedOther = 0;
    std::map<std::string, std::uint64_t> offers, reported;
    for (const auto& shard : m_shards) {
        for (size_t i = 0; i < checks.size(); ++i)
            checks[i] += shard->checks[i].load(std::memory_order_relaxed);
        for (size_t i = 0; i < buckets.size(); ++i)
            buckets[i] += shard->buckets[i].load(std::memory_order_relaxed);
        durationNs += shard->durationNs.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(shard->lock);
        for (const auto& [key, n] : shard->offers)
            offers[key] += n;
        for (const auto& [key, n] : shard->reported)
            reported[key] += n;
        reportedOther += shard->reportedOther;
    }

    std::string out;
    Counter(out, "orvane_checks_total", "Version checks answered, by outcome.", "counter");
    const char* outcomes[] = {"offered", "nothing_new", "refused"};
    for (size_t i = 0; i < checks.size(); ++i)
        out += std::string("orvane_checks_total{outcome=\"") + outcomes[i] + "\"} " + std::to_string(checks[i]) + "\n";

    Counter(out, "orvane_offers_total", "Offers made, by branch and version of the release offered.", "counter");
    for (const auto& [key, n] : offers)
        out += "orvane_offers_total" + Labels(key) + " " + std::to_string(n) + "\n";

    // The most frequent first; the same count in name order, so the choice is stable.
    std::vector<std::pair<std::string, std::uint64_t>> ranked(reported.begin(), reported.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (size_t i = kShownVersions; i < ranked.size(); ++i)
        reportedOther += ranked[i].second;
    ranked.resize(std::min(ranked.size(), kShownVersions));
    Counter(out, "orvane_client_versions",
            "Checks since start by the branch and version the client reported (the most frequent).", "gauge");
    for (const auto& [key, n] : ranked)
        out += "orvane_client_versions" + Labels(key) + " " + std::to_string(n) + "\n";
    Counter(out, "orvane_client_versions_other", "Checks since start by all other reported versions.", "gauge");
    out += "orvane_client_versions_other " + std::to_string(reportedOther) + "\n";

    Counter(out, "orvane_check_duration_seconds", "Time from a whole check request to its answer.", "histogram");
    std::uint64_t cumulative = 0;
    for (size_t i = 0; i < buckets.size(); ++i) {
        cumulative += buckets[i];
        out += "orvane_check_duration_seconds_bucket{le=\"" + (i < kBuckets.size() ? Number(kBuckets[i]) : "+Inf") +
               "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "orvane_check_duration_seconds_sum " + Number(static_cast<double>(durationNs) / 1e9) + "\n";
    out += "orvane_check_duration_seconds_count " + std::to_string(cumulative) + "\n";

    Counter(out, "orvane_catalogue_reloads_total", "Catalogue reloads (SIGHUP) that took effect.", "counter");
    out += "orvane_catalogue_reloads_total " + std::to_string(m_reloads.load()) + "\n";
    Counter(out, "orvane_catalogue_reload_failures_total",
            "Catalogue reloads that failed; the catalogue before stays in effect.", "counter");
    out += "orvane_catalogue_reload_failures_total " + std::to_string(m_failedReloads.load()) + "\n";

    Counter(out, "orvane_release_share_percent", "Share of clients offered each release now, in percent.", "gauge");
    for (const Release* r : releases)
        out += "orvane_release_share_percent" + Labels(r->branch + '\0' + r->version) + " " + Number(ShareAt(*r, now)) + "\n";
    Counter(out, "orvane_release_halted", "1 for a release that is halted.", "gauge");
    for (const Release* r : releases)
        out += "orvane_release_halted" + Labels(r->branch + '\0' + r->version) + " " + (r->halted ? "1" : "0") + "\n";
    return out;
}
