// What both Windows programs tell the system about themselves: the application manifest (resource 24, id 1) and the version block.
#include <gtest/gtest.h>

#include <windows.h>

#include <tinyxml2.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "WideText.h"

namespace {

struct ProgramCase {
    const char* name;
    const char* path;
    const char* fileName;  // the name it is shipped under
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

std::wstring WindowsPath(const char* path)
{
    return L"Z:" + LocaleToWide(path);
}

// The manifest as the loader finds it: resource type 24 (RT_MANIFEST), id 1.
std::string Manifest(const char* path)
{
    HMODULE image = LoadLibraryExW(WindowsPath(path).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image)
        return std::string();
    std::string text;
    if (HRSRC info = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (HGLOBAL data = LoadResource(image, info))
            text.assign(static_cast<const char*>(LockResource(data)), SizeofResource(image, info));
    }
    FreeLibrary(image);
    return text;
}

// The element's namespace: its own xmlns, else its nearest ancestor's.
std::string Namespace(const tinyxml2::XMLElement* element)
{
    for (const tinyxml2::XMLNode* node = element; node; node = node->Parent()) {
        if (const auto* e = node->ToElement()) {
            if (const char* ns = e->Attribute("xmlns"))
                return ns;
        }
    }
    return std::string();
}

void Collect(const tinyxml2::XMLElement* element, const char* name, std::vector<const tinyxml2::XMLElement*>& out)
{
    for (; element; element = element->NextSiblingElement()) {
        if (std::string(element->Name()) == name)
            out.push_back(element);
        Collect(element->FirstChildElement(), name, out);
    }
}

std::vector<const tinyxml2::XMLElement*> All(const tinyxml2::XMLDocument& document, const char* name)
{
    std::vector<const tinyxml2::XMLElement*> out;
    Collect(document.FirstChildElement(), name, out);
    return out;
}

std::string Text(const tinyxml2::XMLElement* element)
{
    return element && element->GetText() ? element->GetText() : "";
}

// One value of the version block's string table (Chinese (PRC), code page 936).
std::wstring VersionString(const std::vector<unsigned char>& block, const wchar_t* key)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\080403a8\\") + key;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value)
        return std::wstring();
    return std::wstring(static_cast<const wchar_t*>(value));
}

class ProgramImage : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramImage, ManifestRunsAsInvokerOnEverySystemDpiAwareWithCurrentControls)
{
    const std::string text = Manifest(GetParam().path);
    ASSERT_FALSE(text.empty()) << "no manifest resource (type 24, id 1)";
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS) << text;

    // No elevation prompt, and no guessing from the name that it is an installer.
    const auto levels = All(document, "requestedExecutionLevel");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_STREQ(levels[0]->Attribute("level"), "asInvoker");
    EXPECT_STREQ(levels[0]->Attribute("uiAccess"), "false");
    EXPECT_EQ(Namespace(levels[0]), "urn:schemas-microsoft-com:asm.v3");

    // Vista, 7, 8, 8.1 and 10/11.
    std::set<std::string> systems;
    for (const auto* system : All(document, "supportedOS")) {
        systems.insert(system->Attribute("Id"));
        EXPECT_EQ(Namespace(system), "urn:schemas-microsoft-com:compatibility.v1");
    }
    EXPECT_EQ(systems, (std::set<std::string>{"{e2011457-1546-43c5-a5fe-008deee3d3f0}",
                                              "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                                              "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                                              "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                              "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}));

    // Per-monitor (v2) DPI where the system knows it, the system's DPI before; a setting in
    // the wrong namespace is silently ignored by Windows, so the namespaces count too.
    const auto dpiAware = All(document, "dpiAware");
    const auto dpiAwareness = All(document, "dpiAwareness");
    const auto longPaths = All(document, "longPathAware");
    ASSERT_EQ(dpiAware.size(), 1u);
    ASSERT_EQ(dpiAwareness.size(), 1u);
    ASSERT_EQ(longPaths.size(), 1u);
    EXPECT_EQ(Text(dpiAware[0]), "true");
    EXPECT_EQ(Namespace(dpiAware[0]), "http://schemas.microsoft.com/SMI/2005/WindowsSettings");
    std::string modes = Text(dpiAwareness[0]);
    modes.erase(std::remove(modes.begin(), modes.end(), ' '), modes.end());
    std::transform(modes.begin(), modes.end(), modes.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(modes, "permonitorv2,system");
    EXPECT_EQ(Namespace(dpiAwareness[0]), "http://schemas.microsoft.com/SMI/2016/WindowsSettings");
    EXPECT_EQ(Text(longPaths[0]), "true");
    EXPECT_EQ(Namespace(longPaths[0]), "http://schemas.microsoft.com/SMI/2016/WindowsSettings");

    // Common Controls 6.
    bool commonControls = false;
    for (const auto* dependency : All(document, "dependentAssembly")) {
        const auto* identity = dependency->FirstChildElement("assemblyIdentity");
        commonControls = commonControls || (identity && std::string(identity->Attribute("name")) ==
                                                            "Microsoft.Windows.Common-Controls" &&
                                            std::string(identity->Attribute("version")) == "6.0.0.0" &&
                                            std::string(identity->Attribute("publicKeyToken")) == "6595b64144ccf1df");
    }
    EXPECT_TRUE(commonControls) << text;
}

TEST_P(ProgramImage, VersionBlockCarriesTheProductVersionAndSaysWhatTheProgramIs)
{
    const std::wstring path = WindowsPath(GetParam().path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version block";
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    const std::wstring version = LocaleToWide(ORVANE_PRODUCT_VERSION);
    EXPECT_EQ(VersionString(block, L"FileVersion"), version);
    EXPECT_EQ(VersionString(block, L"ProductVersion"), version);
    EXPECT_EQ(VersionString(block, L"OriginalFilename"), LocaleToWide(GetParam().fileName));
    const std::wstring description = VersionString(block, L"FileDescription");
    EXPECT_NE(description.find(L"Orvane Upgrade"), std::wstring::npos) << WideToLocale(description);
    // The numbers the system shows in the file's properties.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, version);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramImage,
                         testing::Values(ProgramCase{"launcher", ORVANE_LAUNCHER_EXE, "launcher.exe"},
                                         ProgramCase{"updater", ORVANE_UPDATER_EXE, "OrvaneUpdater.exe"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
