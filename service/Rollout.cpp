// Release choice per client: branch, version order and the staged-rollout sample.
#include "Rollout.h"

#include <sodium.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cctype>

namespace {

std::string TextOf(const tinyxml2::XMLElement* root, const char* name)
{
    const tinyxml2::XMLElement* e = root->FirstChildElement(name);
    const char* t = e ? e->GetText() : nullptr;
    if (!t)
        return "";
    std::string s = t;
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

} // namespace

bool ReadClientInfo(const std::string& body, ClientInfo& client)
{
    tinyxml2::XMLDocument doc;
    if (doc.Parse(body.data(), body.size()) != tinyxml2::XML_SUCCESS)
        return false;
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root || std::string(root->Name()) != "clientinfo")
        return false;
    client.version = TextOf(root, "softwareversion");
    client.id = TextOf(root, "unsignedid");
    for (char& c : client.id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    client.branch = TextOf(root, "extendParam");
    return true;
}

int RolloutBucket(const std::string& id, const std::string& version)
{
    std::string text = id + "\n" + version;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    unsigned long long n = 0;
    for (int i = 0; i < 8; ++i)
        n = n << 8 | digest[i];
    return static_cast<int>(n % 100);
}

double ShareAt(const Release& release, std::time_t now)
{
    if (release.halted > 0)
        return 0;
    if (release.rampDays <= 0 || release.rollout >= 100)
        return release.rollout;
    const double elapsed = static_cast<double>(now - release.published) / (86400.0 * release.rampDays);
    return release.rollout + (100 - release.rollout) * std::clamp(elapsed, 0.0, 1.0);
}

bool Eligible(const Release& release, const ClientInfo& client, std::time_t now)
{
    const double share = ShareAt(release, now);
    if (share >= 100)
        return true;
    return share > 0 && RolloutBucket(client.id, release.version) < share;
}

ReleaseIndex::ReleaseIndex(const std::vector<Release>& releases)
{
    for (const Release& r : releases)
        (r.branch.empty() ? m_unbranched : m_byBranch[r.branch]).push_back(&r);
    auto newestFirst = [](const Release* a, const Release* b) { return CompareVersions(a->version, b->version) > 0; };
    std::sort(m_unbranched.begin(), m_unbranched.end(), newestFirst);
    for (auto& [branch, list] : m_byBranch)
        std::sort(list.begin(), list.end(), newestFirst);
}

const std::vector<const Release*>& ReleaseIndex::ServedTo(const std::string& branch) const
{
    auto it = m_byBranch.find(branch);
    return it == m_byBranch.end() ? m_unbranched : it->second;
}

const Release* ReleaseIndex::Choose(const ClientInfo& client, std::time_t now) const
{
    for (const Release* r : ServedTo(client.branch)) {
        if (!client.version.empty() && CompareVersions(client.version, r->version) >= 0)
            return nullptr;  // newest first: nothing further down is newer either
        if (Eligible(*r, client, now))
            return r;
    }
    return nullptr;
}
