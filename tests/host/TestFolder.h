// Test helpers: a private temporary folder removed at the end, small file read/write, env override.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "Environment.h"
#include "FileAttributes.h"
#include "FileIO.h"
#include "TempDir.h"
#include "TestOs.h"

// A fresh folder under the test temp directory; everything in it goes away with it.
class TestFolder {
public:
    TestFolder()
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            std::string candidate = GetTempFolder() + "orvane-" + std::to_string(random());
            if (CreateFolder(candidate, 0700))
                m_path = candidate;
        }
        if (m_path.empty())
            throw std::runtime_error("no test folder");
    }
    // Read-only files and folders left by a test do not stop the removal.
    ~TestFolder() { RemoveFolderTree(m_path); }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(std::u8string(path.begin(), path.end())).parent_path());
    FILE* out = OpenFileStream(path, "wb");
    if (!out)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

inline std::string ReadBytes(const std::string& path)
{
    std::string bytes;
    FILE* in = OpenFileStream(path, "rb");
    if (!in)
        return bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        bytes.append(buffer, n);
    std::fclose(in);
    return bytes;
}

inline unsigned ModeOf(const std::string& path)
{
    return StatusOf(path).mode;
}

// Sets (or, with nullopt, removes) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        std::string old;
        if (GetEnvironmentValue(name, old))
            m_old = old;
        SetEnvironment(m_name, value);
    }
    ~ScopedEnv() { SetEnvironment(m_name, m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};
