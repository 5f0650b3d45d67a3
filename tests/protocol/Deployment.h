// The deployment of service/deploy on loopback for the tests: N service instances whose answers
// point packages at nginx, and nginx in front of them, configured with make-nginx-conf.sh.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Peers.h"

// Runs a shell command line; true for exit status 0.
bool RunShell(const std::string& command);

class Deployment {
public:
    ~Deployment() { Stop(); }

    // extra: more arguments of every instance (e.g. a fixed clock).
    bool Start(const std::string& work, const std::string& root, const std::string& catalogue, size_t instances = 2,
               long long packageRate = 0, const std::vector<std::string>& extra = {});
    void Stop();
    // More arguments of make-nginx-conf.sh for the next Start.
    void SetConfigArguments(std::string arguments) { m_configArguments = std::move(arguments); }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }
    std::string CheckUrl() const { return Base() + "/check"; }
    ChildProcess& Instance(size_t i) { return *m_instances[i]; }
    int InstancePort(size_t i) const { return m_instancePorts[i]; }
    std::string InstanceAddress(size_t i) const { return "127.0.0.1:" + std::to_string(m_instancePorts[i]); }
    const std::string& InstanceLog(size_t i) const { return m_logs[i]; }
    size_t Instances() const { return m_instances.size(); }
    // SIGHUP to every instance, then waits until each has said text for the count-th time.
    bool HangUp(const std::string& text, size_t count, std::string* why = nullptr);
    // The access log's lines so far.
    std::vector<std::string> AccessLines() const;
    // The access log's lines once `wanted` of them hold `needle`, or as they are after 5 s:
    // nginx writes a request's line after its answer is out, so a client can be ahead of it.
    std::vector<std::string> AccessLinesWith(const std::string& needle, size_t wanted) const;

private:
    ChildProcess m_nginx;
    std::vector<std::unique_ptr<ChildProcess>> m_instances;
    std::vector<int> m_instancePorts;
    std::vector<std::string> m_logs;
    std::string m_accessLog;
    std::string m_configArguments;
    int m_port = 0;
};
