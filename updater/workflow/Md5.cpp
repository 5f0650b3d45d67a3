// MD5 (RFC 1321) over memory and files.
#include "Md5.h"

#include "FileIO.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step of a round: a = b + ((a + fn(b, c, d) + word + constant) <<< shift).
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant, unsigned shift)
{
    a = b + RotateLeft(a + Fn(b, c, d) + word + constant, shift);
}

} // namespace

CMd5::CMd5() : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// The 64 steps written out: the loop form with its branches and computed word indexes is
// about half as fast, and a package is hashed on every download.
void CMd5::Block(const unsigned char* block)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
               uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

    Step<F>(a, b, c, d, m[0], 0xd76aa478, 7);
    Step<F>(d, a, b, c, m[1], 0xe8c7b756, 12);
    Step<F>(c, d, a, b, m[2], 0x242070db, 17);
    Step<F>(b, c, d, a, m[3], 0xc1bdceee, 22);
    Step<F>(a, b, c, d, m[4], 0xf57c0faf, 7);
    Step<F>(d, a, b, c, m[5], 0x4787c62a, 12);
    Step<F>(c, d, a, b, m[6], 0xa8304613, 17);
    Step<F>(b, c, d, a, m[7], 0xfd469501, 22);
    Step<F>(a, b, c, d, m[8], 0x698098d8, 7);
    Step<F>(d, a, b, c, m[9], 0x8b44f7af, 12);
    Step<F>(c, d, a, b, m[10], 0xffff5bb1, 17);
    Step<F>(b, c, d, a, m[11], 0x895cd7be, 22);
    Step<F>(a, b, c, d, m[12], 0x6b901122, 7);
    Step<F>(d, a, b, c, m[13], 0xfd987193, 12);
    Step<F>(c, d, a, b, m[14], 0xa679438e, 17);
    Step<F>(b, c, d, a, m[15], 0x49b40821, 22);

    Step<G>(a, b, c, d, m[1], 0xf61e2562, 5);
    Step<G>(d, a, b, c, m[6], 0xc040b340, 9);
    Step<G>(c, d, a, b, m[11], 0x265e5a51, 14);
    Step<G>(b, c, d, a, m[0], 0xe9b6c7aa, 20);
    Step<G>(a, b, c, d, m[5], 0xd62f105d, 5);
    Step<G>(d, a, b, c, m[10], 0x02441453, 9);
    Step<G>(c, d, a, b, m[15], 0xd8a1e681, 14);
    Step<G>(b, c, d, a, m[4], 0xe7d3fbc8, 20);
    Step<G>(a, b, c, d, m[9], 0x21e1cde6, 5);
    Step<G>(d, a, b, c, m[14], 0xc33707d6, 9);
    Step<G>(c, d, a, b, m[3], 0xf4d50d87, 14);
    Step<G>(b, c, d, a, m[8], 0x455a14ed, 20);
    Step<G>(a, b, c, d, m[13], 0xa9e3e905, 5);
    Step<G>(d, a, b, c, m[2], 0xfcefa3f8, 9);
    Step<G>(c, d, a, b, m[7], 0x676f02d9, 14);
    Step<G>(b, c, d, a, m[12], 0x8d2a4c8a, 20);

    Step<H>(a, b, c, d, m[5], 0xfffa3942, 4);
    Step<H>(d, a, b, c, m[8], 0x8771f681, 11);
    Step<H>(c, d, a, b, m[11], 0x6d9d6122, 16);
    Step<H>(b, c, d, a, m[14], 0xfde5380c, 23);
    Step<H>(a, b, c, d, m[1], 0xa4beea44, 4);
    Step<H>(d, a, b, c, m[4], 0x4bdecfa9, 11);
    Step<H>(c, d, a, b, m[7], 0xf6bb4b60, 16);
    Step<H>(b, c, d, a, m[10], 0xbebfbc70, 23);
    Step<H>(a, b, c, d, m[13], 0x289b7ec6, 4);
    Step<H>(d, a, b, c, m[0], 0xeaa127fa, 11);
    Step<H>(c, d, a, b, m[3], 0xd4ef3085, 16);
    Step<H>(b, c, d, a, m[6], 0x04881d05, 23);
    Step<H>(a, b, c, d, m[9], 0xd9d4d039, 4);
    Step<H>(d, a, b, c, m[12], 0xe6db99e5, 11);
    Step<H>(c, d, a, b, m[15], 0x1fa27cf8, 16);
    Step<H>(b, c, d, a, m[2], 0xc4ac5665, 23);

    Step<I>(a, b, c, d, m[0], 0xf4292244, 6);
    Step<I>(d, a, b, c, m[7], 0x432aff97, 10);
    Step<I>(c, d, a, b, m[14], 0xab9423a7, 15);
    Step<I>(b, c, d, a, m[5], 0xfc93a039, 21);
    Step<I>(a, b, c, d, m[12], 0x655b59c3, 6);
    Step<I>(d, a, b, c, m[3], 0x8f0ccc92, 10);
    Step<I>(c, d, a, b, m[10], 0xffeff47d, 15);
    Step<I>(b, c, d, a, m[1], 0x85845dd1, 21);
    Step<I>(a, b, c, d, m[8], 0x6fa87e4f, 6);
    Step<I>(d, a, b, c, m[15], 0xfe2ce6e0, 10);
    Step<I>(c, d, a, b, m[6], 0xa3014314, 15);
    Step<I>(b, c, d, a, m[13], 0x4e0811a1, 21);
    Step<I>(a, b, c, d, m[4], 0xf7537e82, 6);
    Step<I>(d, a, b, c, m[11], 0xbd3af235, 10);
    Step<I>(c, d, a, b, m[2], 0x2ad7d2bb, 15);
    Step<I>(b, c, d, a, m[9], 0xeb86d391, 21);

    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMd5::Update(const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    m_nBytes += size;
    // Complete a block begun by an earlier call first, then hash whole blocks in place.
    if (m_nBuffered > 0) {
        const size_t take = std::min(size, sizeof m_buffer - m_nBuffered);
        std::memcpy(m_buffer + m_nBuffered, p, take);
        m_nBuffered += take;
        p += take;
        size -= take;
        if (m_nBuffered < sizeof m_buffer)
            return;
        Block(m_buffer);
        m_nBuffered = 0;
    }
    for (; size >= sizeof m_buffer; p += sizeof m_buffer, size -= sizeof m_buffer)
        Block(p);
    std::memcpy(m_buffer, p, size);
    m_nBuffered = size;
}

std::string CMd5::HexDigest()
{
    const uint64_t bits = m_nBytes * 8;
    const unsigned char pad = 0x80;
    Update(&pad, 1);
    const unsigned char zero = 0;
    while (m_nBuffered != 56)
        Update(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(bits >> (8 * i));
    Update(length, sizeof length);

    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : m_state) {
        for (int i = 0; i < 4; ++i) {
            const unsigned byte = (word >> (8 * i)) & 0xFF;
            hex += digits[byte >> 4];
            hex += digits[byte & 0xF];
        }
    }
    return hex;
}

std::string Md5Hex(const std::string& data)
{
    CMd5 md5;
    md5.Update(data.data(), data.size());
    return md5.HexDigest();
}

bool Md5OfFile(const std::string& path, std::string& hex)
{
    FILE* file = OpenFileStream(path, "rb");
    if (!file)
        return false;
    CMd5 md5;
    unsigned char buffer[64 * 1024];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        md5.Update(buffer, got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    if (ok)
        hex = md5.HexDigest();
    return ok;
}

bool SameDigest(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}
