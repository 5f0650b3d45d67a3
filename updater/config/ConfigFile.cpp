// CConfigFile: one named read (and, for local.xml keys, write) per configuration key.
#include "ConfigFile.h"

#include <cstdio>

#include "FileUtils.h"

namespace {

const char kEmptyDocument[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rootconfig></rootconfig>";
const char kRoot[] = "rootconfig";

} // namespace

CConfigFile::CConfigFile() : m_pStore(std::make_unique<CXmlStore>()) {}
CConfigFile::~CConfigFile() = default;

bool CConfigFile::Load(const std::string& path)
{
    return m_pStore->Load(path);
}

bool CConfigFile::OpenOrCreate(const std::string& path)
{
    EnsureDirectory("./config");
    FILE* file = nullptr;
    if (OpenStream(file, path, "r"))
        CloseStream(file);
    else
        StartEmpty();
    return true;
}

void CConfigFile::StartEmpty()
{
    m_pStore->Parse(kEmptyDocument);
}

bool CConfigFile::HasRoot() const
{
    return m_pStore->FindElement(kRoot) != nullptr;
}

bool CConfigFile::Save(const std::string& path)
{
    return m_pStore->Save(path);
}

std::string CConfigFile::ElementText(const char* name) const
{
    std::string value;
    m_pStore->GetText(name, value);
    return value;
}

std::string CConfigFile::AttributeText(const char* element, const char* attribute) const
{
    std::string value;
    m_pStore->GetAttribute(element, attribute, value);
    return value;
}

std::string CConfigFile::GetUrl() const { return ElementText("url"); }
std::string CConfigFile::GetDefurl() const { return ElementText("defurl"); }
std::string CConfigFile::GetDownloadPath() const { return ElementText("downloadPath"); }
std::string CConfigFile::GetUrlDetail() const { return ElementText("url_detail"); }
std::string CConfigFile::GetConnectTimeout() const { return AttributeText("http", "CONNECT_TIMEOUT"); }
std::string CConfigFile::GetLog() const { return AttributeText("http", "LOG"); }
std::string CConfigFile::GetRetryConnectTimes() const { return AttributeText("http", "RETRY_CONNECT_TIMES"); }
std::string CConfigFile::GetMot() const { return AttributeText("setting", "MOT"); }
std::vector<std::string> CConfigFile::GetPublicKeys() const { return m_pStore->GetAllTexts("publickey"); }
std::string CConfigFile::GetCafile() const { return ElementText("cafile"); }
std::string CConfigFile::GetStatement() const { return ElementText("statement"); }

#define LOCAL_KEY(Name, key)                                                                   \
    bool CConfigFile::Get##Name(std::string& value) const { return m_pStore->GetText(key, value); } \
    bool CConfigFile::Set##Name(const std::string& value) { return m_pStore->SetText(kRoot, key, value); }

LOCAL_KEY(Updatetime, "updatetime")
LOCAL_KEY(Softversion, "softversion")
LOCAL_KEY(Osversion, "osversion")
LOCAL_KEY(Macadd, "macadd")
LOCAL_KEY(Syslan, "syslan")
LOCAL_KEY(Ckset, "ckset")
LOCAL_KEY(Newver, "newver")
LOCAL_KEY(Branch, "branch")
LOCAL_KEY(Device, "device")
LOCAL_KEY(DifferSetter, "differSetter")
LOCAL_KEY(DifferSetterexe, "differSetterexe")
LOCAL_KEY(Autoset, "autoset")

#undef LOCAL_KEY

bool CConfigFile::GetMd5(std::string& value) const
{
    return m_pStore->GetText("md5", value);
}
