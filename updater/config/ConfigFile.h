// Named accessors over config.xml (settings, read only) and local.xml (client state).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "XmlStore.h"

class CConfigFile {
public:
    CConfigFile();
    ~CConfigFile();
    CConfigFile(const CConfigFile&) = delete;
    CConfigFile& operator=(const CConfigFile&) = delete;

    bool Load(const std::string& path);
    // Makes sure "./config" exists and, when path cannot be opened, starts from an
    // empty "rootconfig" document. Writes nothing; always true.
    bool OpenOrCreate(const std::string& path);
    // Replaces the held document by the empty "rootconfig" document.
    void StartEmpty();
    // True when the held document has a "rootconfig" element to write keys into.
    bool HasRoot() const;
    bool Save(const std::string& path);

    CXmlStore& Store() { return *m_pStore; }

    // config.xml: the value, empty when missing.
    std::string GetUrl() const;
    std::string GetDefurl() const;
    std::string GetDownloadPath() const;
    std::string GetUrlDetail() const;
    std::string GetConnectTimeout() const;    // attribute CONNECT_TIMEOUT of http
    std::string GetLog() const;               // attribute LOG of http
    std::string GetRetryConnectTimes() const; // attribute RETRY_CONNECT_TIMES of http
    std::string GetMot() const;               // attribute MOT of setting
    // Publisher keys (one minisign public key line each), in document order.
    std::vector<std::string> GetPublicKeys() const;
    // PEM bundle of a private certificate authority, relative to the program folder.
    std::string GetCafile() const;
    // Address of the publisher's signed release statement (its signature: the address +
    // ".minisig"); empty when none is configured.
    std::string GetStatement() const;

    // local.xml: true when the element exists; its text is appended to value.
    // Writers replace the text or append the element to "rootconfig".
    bool GetUpdatetime(std::string& value) const;
    bool SetUpdatetime(const std::string& value);
    bool GetSoftversion(std::string& value) const;
    bool SetSoftversion(const std::string& value);
    bool GetOsversion(std::string& value) const;
    bool SetOsversion(const std::string& value);
    bool GetMacadd(std::string& value) const;
    bool SetMacadd(const std::string& value);
    bool GetSyslan(std::string& value) const;
    bool SetSyslan(const std::string& value);
    bool GetCkset(std::string& value) const;
    bool SetCkset(const std::string& value);
    bool GetNewver(std::string& value) const;
    bool SetNewver(const std::string& value);
    bool GetBranch(std::string& value) const;
    bool SetBranch(const std::string& value);
    bool GetDevice(std::string& value) const;
    bool SetDevice(const std::string& value);
    bool GetDifferSetter(std::string& value) const;
    bool SetDifferSetter(const std::string& value);
    bool GetDifferSetterexe(std::string& value) const;
    bool SetDifferSetterexe(const std::string& value);
    bool GetAutoset(std::string& value) const;
    bool SetAutoset(const std::string& value);
    bool GetMd5(std::string& value) const;

private:
    std::string ElementText(const char* name) const;
    std::string AttributeText(const char* element, const char* attribute) const;

    std::unique_ptr<CXmlStore> m_pStore;
};
