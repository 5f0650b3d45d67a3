// Starting and stopping nginx in front of service instances, configured from service/deploy.
#include "Deployment.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

bool RunShell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

bool Deployment::Start(const std::string& work, const std::string& root, const std::string& catalogue, size_t instances,
                       long long packageRate, const std::vector<std::string>& extra)
{
    m_accessLog = work + "/access.log";
    // nginx takes no port from the system, so its port is chosen first and released; when
    // someone takes it in between, everything starts again on another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        Stop();
        m_port = UnusedPort();
        std::string instanceArgs;
        for (size_t i = 0; i < instances; ++i) {
            m_instances.push_back(std::make_unique<ChildProcess>());
            m_logs.push_back(work + "/instance-" + std::to_string(i) + ".log");
            std::vector<std::string> args = {"--quiet", "--catalogue", catalogue, "--root", root, "--package-base",
                                             Base() + "/packages"};
            args.insert(args.end(), extra.begin(), extra.end());
            int port = StartService(*m_instances.back(), args, m_logs.back());
            if (port == 0)
                return false;
            m_instancePorts.push_back(port);
            instanceArgs += " --instance 127.0.0.1:" + std::to_string(port);
        }
        std::string snippet = work + "/orvane.conf";
        if (!RunShell(std::string(ORVANE_DEPLOY_DIR) + "/make-nginx-conf.sh --listen 127.0.0.1:" +
                      std::to_string(m_port) + " --packages '" + root + "'" + instanceArgs + " --access-log '" +
                      m_accessLog + "' --package-rate " + std::to_string(packageRate) + " " + m_configArguments +
                      " > '" + snippet + "'"))
            return false;
        std::string conf = work + "/nginx.conf";
        WriteFile(conf, "daemon off;\nmaster_process off;\nuser root;\nworker_processes 1;\n"
                        "pid " + work + "/nginx.pid;\n"
                        "error_log " + work + "/nginx-error.log;\n"
                        "events { worker_connections 256; }\n"
                        "http {\n"
                        "  default_type application/octet-stream;\n"
                        "  sendfile on;\n"
                        "  client_body_temp_path " + work + "/nginx-body;\n"
                        "  proxy_temp_path " + work + "/nginx-proxy;\n"
                        "  fastcgi_temp_path " + work + "/nginx-fastcgi;\n"
                        "  uwsgi_temp_path " + work + "/nginx-uwsgi;\n"
                        "  scgi_temp_path " + work + "/nginx-scgi;\n"
                        "  include " + snippet + ";\n"
                        "}\n");
        if (!m_nginx.Spawn({"/usr/sbin/nginx", "-e", work + "/nginx-error.log", "-p", work, "-c", conf},
                           work + "/nginx-stderr.log"))
            return false;
        for (int i = 0; i < 250 && m_nginx.Running(); ++i) {
            if (Connectable(m_port))
                return true;
            usleep(20000);
        }
    }
    return false;
}

void Deployment::Stop()
{
    m_nginx.Stop();
    m_instances.clear();
    m_instancePorts.clear();
    m_logs.clear();
}

bool Deployment::HangUp(const std::string& text, size_t count, std::string* why)
{
    for (size_t i = 0; i < Instances(); ++i)
        if (!Instance(i).Signal(SIGHUP))
            return false;
    for (size_t i = 0; i < Instances(); ++i) {
        if (!WaitForText(InstanceLog(i), text, count, 10000)) {
            if (why)
                *why = "instance " + std::to_string(i) + ": " + ReadFile(InstanceLog(i));
            return false;
        }
    }
    return true;
}

std::vector<std::string> Deployment::AccessLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(m_accessLog));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Deployment::AccessLinesWith(const std::string& needle, size_t wanted) const
{
    std::vector<std::string> lines;
    for (int i = 0; i < 50; ++i) {
        if (i)
            usleep(100000);
        lines = AccessLines();
        if (static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(needle) != std::string::npos;
            })) >= wanted)
            break;
    }
    return lines;
}
