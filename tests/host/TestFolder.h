// Test helpers: a private temporary folder removed at the end, small file read/write, env override.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "Environment.h"
#include "FileAttributes.h"
#include "FileIO.h"
#include "ScratchFolder.h"
#include "TestOs.h"

using TestFolder = ScratchFolder;

// Writes bytes to path, making the folders above it first.
inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(std::u8string(path.begin(), path.end())).parent_path());
    WriteFileBytes(path, bytes);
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
