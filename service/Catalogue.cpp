// Catalogue parsing and package digests of the update service.
#include "Catalogue.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace {

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool Md5OfFile(const std::string& path, std::string& hex, std::uint64_t& bytes)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return false;
    std::string buf(1 << 16, '\0');
    bytes = 0;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) {
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
        bytes += n;
    }
    if (std::ferror(f.get()))
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static const char* digits = "0123456789abcdef";
    hex.clear();
    for (unsigned i = 0; i < len; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return true;
}

bool SameHexDigest(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

namespace {

bool ParseInt(const std::string& text, int low, int high, int& out)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stoi(text);
    return out >= low && out <= high;
}

// One release's keys as read, before they are checked.
struct Section {
    int line = 0;
    std::map<std::string, std::string> values;
};

const char* const kKeys[] = {"version", "file",     "branch", "kind",      "kitty",     "description", "os",
                             "size",    "bytes",    "md5",    "rollout",   "ramp-days", "published",   "halted"};

bool MakeRelease(const std::string& path, const Section& s, Release& r, std::string& error)
{
    auto value = [&s](const char* key, const char* fallback = "") {
        auto it = s.values.find(key);
        return it == s.values.end() ? std::string(fallback) : it->second;
    };
    const std::string where = path + ":" + std::to_string(s.line) + ": ";
    r.line = s.line;
    r.version = value("version");
    r.file = value("file");
    r.branch = value("branch");
    r.kind = value("kind", "exe");
    r.kitty = value("kitty");
    r.description = value("description");
    r.os = value("os");
    r.size = value("size");
    r.publishedBytes = value("bytes");
    r.publishedMd5 = value("md5");
    if (r.version.empty() || r.file.empty()) {
        error = where + "a release needs the keys version and file";
        return false;
    }
    if (r.kind != "exe" && r.kind != "rar") {
        error = where + "kind must be exe or rar";
        return false;
    }
    if (!IsSafeRelativePath(r.file) || r.file.find('/') != std::string::npos) {
        error = where + "file must be a file name in the package root";
        return false;
    }
    if (s.values.count("rollout") && !ParseInt(value("rollout"), 0, 100, r.rollout)) {
        error = where + "rollout must be a whole number of percent, 0 to 100";
        return false;
    }
    if (s.values.count("ramp-days") && !ParseInt(value("ramp-days"), 0, 3650, r.rampDays)) {
        error = where + "ramp-days must be a whole number of days, 0 to 3650";
        return false;
    }
    for (auto [key, field] : {std::pair{"published", &r.published}, std::pair{"halted", &r.halted}}) {
        if (s.values.count(key) && !ParseUtcTime(value(key), *field)) {
            error = where + key + " must be a UTC time as YYYY-MM-DDTHH:MM:SSZ";
            return false;
        }
    }
    if (r.rampDays > 0 && r.published == 0) {
        error = where + "a ramp needs the time it starts (published)";
        return false;
    }
    return true;
}

} // namespace

bool ReadCatalogue(const std::string& path, Catalogue& catalogue, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the catalogue " + path;
        return false;
    }
    std::vector<Section> sections(1);  // the first: keys before any [release] line
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (t[0] == '[') {
            if (t != "[release]") {
                error = where + "expected [release]";
                return false;
            }
            sections.push_back(Section{number, {}});
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            error = where + "expected key = value";
            return false;
        }
        std::string key = Trim(t.substr(0, eq));
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
            error = where + "unknown key " + key;
            return false;
        }
        Section& s = sections.back();
        if (s.values.empty() && s.line == 0)
            s.line = number;
        if (!s.values.emplace(key, Trim(t.substr(eq + 1))).second) {
            error = where + key + " given twice for one release";
            return false;
        }
    }
    catalogue.releases.clear();
    for (const Section& s : sections) {
        if (s.values.empty() && &s == &sections.front())
            continue;  // nothing before the first [release] line
        Release r;
        if (!MakeRelease(path, s, r, error))
            return false;
        for (const Release& other : catalogue.releases) {
            if (other.branch == r.branch && CompareVersions(other.version, r.version) == 0) {
                error = path + ":" + std::to_string(r.line) + ": version " + r.version + " is given twice" +
                        (r.branch.empty() ? std::string() : " for branch " + r.branch) + " (line " +
                        std::to_string(other.line) + ")";
                return false;
            }
        }
        catalogue.releases.push_back(std::move(r));
    }
    return true;
}

const DigestCache::Entry* DigestCache::Find(const std::string& path) const
{
    auto it = m_entries.find(path);
    return it == m_entries.end() ? nullptr : &it->second;
}

bool CompleteRelease(const std::string& root, Release& release, std::string& error, DigestCache* cache)
{
    std::string path = root + "/" + release.file;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot read the package " + path;
        return false;
    }
    DigestCache::Entry seen{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                            static_cast<std::uint64_t>(st.st_size),
                            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, ""};
    const DigestCache::Entry* known = cache ? cache->Find(path) : nullptr;
    if (known && known->device == seen.device && known->inode == seen.inode && known->bytes == seen.bytes &&
        known->modifiedNs == seen.modifiedNs) {
        release.md5 = known->md5;
        release.bytes = known->bytes;
    } else {
        if (!Md5OfFile(path, release.md5, release.bytes)) {
            error = "cannot read the package " + path;
            return false;
        }
        if (cache && release.bytes == seen.bytes) {
            seen.md5 = release.md5;
            cache->Put(path, seen);
        }
    }
    if ((!release.publishedBytes.empty() && release.publishedBytes != std::to_string(release.bytes)) ||
        (!release.publishedMd5.empty() && !SameHexDigest(release.publishedMd5, release.md5))) {
        error = "the package " + path + " is not the one published (bytes " + std::to_string(release.bytes) +
                ", md5 " + release.md5 + ")";
        return false;
    }
    if (release.size.empty()) {
        // The client reads Size as whole megabytes and takes 20 or more for a full installer,
        // so the derived value is kept on the side of the catalogue's kind.
        std::uint64_t mb = (release.bytes + (1u << 20) - 1) >> 20;
        if (release.kind == "exe" && mb < 20)
            mb = 20;
        if (release.kind == "rar" && mb > 19)
            mb = 19;
        release.size = std::to_string(mb);
    }
    return true;
}

bool IsSafeRelativePath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..")
            return false;
        start = end + 1;
    }
    return path.find('\0') == std::string::npos && path.find('\\') == std::string::npos;
}
