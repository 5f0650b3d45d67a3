// A private scratch folder for a test and whole-file reads and writes, through the platform layer on both systems.
#pragma once

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include "FileAttributes.h"
#include "FileIO.h"
#include "TempDir.h"

// A fresh owner-only folder under the temporary directory, named prefix + a random number;
// removed with everything in it (read-only files too) at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "orv-test-")
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            std::string candidate = GetTempFolder() + prefix + std::to_string(random());
            if (CreateFolder(candidate, 0700))
                m_path = candidate;
        }
        if (m_path.empty())
            throw std::runtime_error("no scratch folder below " + GetTempFolder());
    }
    ~ScratchFolder() { RemoveFolderTree(m_path); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    FILE* out = OpenFileStream(path, "wb");
    if (!out)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

inline std::string ReadFileBytes(const std::string& path)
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
