// Which release a client is offered: the releases of its branch, newest first, the first one
// it is eligible for under the release's staged rollout.
#pragma once

#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "Catalogue.h"

// What the service reads of a posted clientinfo document.
struct ClientInfo {
    std::string version;  // softwareversion; empty: offered the newest release it is eligible for
    std::string id;       // unsignedid (the adapter address), trimmed and in lower case
    std::string branch;   // extendParam (the client's branch)
};

// False when the body is not a clientinfo document.
bool ReadClientInfo(const std::string& body, ClientInfo& client);

// The client's place in a release's sample, 0 to 99: SHA-256 of id, a line feed and the
// version; its first eight bytes as a big-endian number, modulo 100. The same client draws the
// same place for a release on every check and every instance; each release draws anew.
int RolloutBucket(const std::string& id, const std::string& version);

// The share of clients offered the release at time now, in percent: 0 while halted; with a
// ramp, from rollout at publication linearly to 100 after rampDays.
double ShareAt(const Release& release, std::time_t now);

// A client is eligible when its place is below the share: raising the share only adds clients.
bool Eligible(const Release& release, const ClientInfo& client, std::time_t now);

// The releases of a catalogue by branch, newest first.
class ReleaseIndex {
public:
    explicit ReleaseIndex(const std::vector<Release>& releases);
    // The release the client is offered (newer than its version, eligible, the newest such
    // of its branch), or nullptr: nothing new. A branch without releases of its own is served
    // by the releases without a branch.
    const Release* Choose(const ClientInfo& client, std::time_t now) const;
    // The releases a client of branch is served from, newest first.
    const std::vector<const Release*>& ServedTo(const std::string& branch) const;

private:
    std::unordered_map<std::string, std::vector<const Release*>> m_byBranch;
    std::vector<const Release*> m_unbranched;
};
