// Catalogue parsing, package digest and version ordering of the update service.
#include "Catalogue.h"

#include <openssl/evp.h>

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

bool ReadCatalogue(const std::string& path, ServiceOffer& offer, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the catalogue " + path;
        return false;
    }
    std::map<std::string, std::string> values;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": expected key = value";
            return false;
        }
        values[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
    }
    offer.version = values["version"];
    offer.file = values["file"];
    offer.kind = values.count("kind") ? values["kind"] : "exe";
    offer.kitty = values["kitty"];
    offer.description = values["description"];
    offer.os = values["os"];
    offer.size = values["size"];
    offer.publishedBytes = values["bytes"];
    offer.publishedMd5 = values["md5"];
    if (offer.version.empty() || offer.file.empty()) {
        error = path + ": the keys version and file are required";
        return false;
    }
    if (offer.kind != "exe" && offer.kind != "rar") {
        error = path + ": kind must be exe or rar";
        return false;
    }
    if (!IsSafeRelativePath(offer.file) || offer.file.find('/') != std::string::npos) {
        error = path + ": file must be a file name in the package root";
        return false;
    }
    return true;
}

bool CompleteOffer(const std::string& root, ServiceOffer& offer, std::string& error)
{
    std::string path = root + "/" + offer.file;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !Md5OfFile(path, offer.md5, offer.bytes)) {
        error = "cannot read the package " + path;
        return false;
    }
    if ((!offer.publishedBytes.empty() && offer.publishedBytes != std::to_string(offer.bytes)) ||
        (!offer.publishedMd5.empty() && !SameHexDigest(offer.publishedMd5, offer.md5))) {
        error = "the package " + path + " is not the one published (bytes " + std::to_string(offer.bytes) +
                ", md5 " + offer.md5 + ")";
        return false;
    }
    if (offer.size.empty()) {
        // The client reads Size as whole megabytes and takes 20 or more for a full installer,
        // so the derived value is kept on the side of the catalogue's kind.
        std::uint64_t mb = (offer.bytes + (1u << 20) - 1) >> 20;
        if (offer.kind == "exe" && mb < 20)
            mb = 20;
        if (offer.kind == "rar" && mb > 19)
            mb = 19;
        offer.size = std::to_string(mb);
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
