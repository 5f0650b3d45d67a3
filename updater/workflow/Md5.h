// MD5 digests of memory and files, used to check a downloaded package against the digest the service announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CMd5 {
public:
    CMd5();
    void Update(const void* data, size_t size);
    // Finishes the digest and returns it as 32 lower-case hexadecimal digits.
    std::string HexDigest();

private:
    void Block(const unsigned char* block);

    uint32_t m_state[4];
    uint64_t m_nBytes = 0;
    unsigned char m_buffer[64];
    size_t m_nBuffered = 0;
};

std::string Md5Hex(const std::string& data);
// Digest of a whole file; false when it cannot be read.
bool Md5OfFile(const std::string& path, std::string& hex);
// True when both texts name the same digest (hexadecimal, any letter case).
bool SameDigest(const std::string& a, const std::string& b);
