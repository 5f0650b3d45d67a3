// Command-line driver of HttpClient::DownloadFile for the download benchmark: download URL TARGET.
#include <cstdio>
#include <fstream>
#include <string>

#include "FileUtils.h"
#include "HttpClient.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL TARGET (settings from ./config.xml when present)\n", argv[0]);
        return 2;
    }
    HttpClient client;
    client.SetSettingsPath("./config.xml");
    std::wstring module = ToWide("./");
    client.Init(module.c_str());
    std::string end;
    client.SetEventCallback([&end](unsigned kind, const char* text) {
        if (kind != 0)
            end = text;
    });
    bool ok = client.DownloadFile(argv[1], argv[2]);
    std::printf("%s\n", end.c_str());
    return ok ? 0 : 1;
}
