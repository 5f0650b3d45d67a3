// Builds the clientinfo request from local.xml and reads the offer out of the service's answer.
#include "CheckDocuments.h"

#include <tinyxml2.h>

#include "ConfigFile.h"
#include "FileUtils.h"
#include "XmlStore.h"

bool BuildCheckRequest(std::string& text)
{
    return BuildCheckRequestFrom(ToNarrow(GetModuleFolder()) + "config/local.xml", text);
}

bool BuildCheckRequestFrom(const std::string& localPath, std::string& text)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* root = doc.NewElement("clientinfo");

    std::string macadd, osversion, softversion, syslan, branch, device;
    {
        CConfigFile local;
        local.Load(localPath);
        local.GetMacadd(macadd);
        local.GetOsversion(osversion);
        local.GetSoftversion(softversion);
        local.GetSyslan(syslan);
        local.GetBranch(branch);
        local.GetDevice(device);
    }

    AddTextChild(doc, root, "operatingsystem", osversion);
    AddTextChild(doc, root, "device", device);
    AddTextChild(doc, root, "softwareversion", softversion);
    AddTextChild(doc, root, "unsignedid", macadd);
    AddTextChild(doc, root, "clientgroup", "95002");
    AddTextChild(doc, root, "language", syslan);
    AddTextChild(doc, root, "Architecture", "x86");
    AddTextChild(doc, root, "OSCalSize", "32bit");
    AddTextChild(doc, root, "whetherauto", "1");
    AddTextChild(doc, root, "extendParam", branch);
    AddTextChild(doc, root, "firmwareversion", "");
    AddTextChild(doc, root, "auth", "");
    AddTextChild(doc, root, "WinInISOVersion", "");
    AddTextChild(doc, root, "MacInISOVersion", "");
    AddTextChild(doc, root, "LinInISOVersion", "");
    AddTextChild(doc, root, "OSLanguage", "2052");
    AddTextChild(doc, root, "Generation", softversion);
    doc.InsertEndChild(root);

    tinyxml2::XMLPrinter printer(nullptr, false, 0);
    doc.Print(&printer);
    text += printer.CStr();
    return true;
}

tinyxml2::XMLElement* AddTextChild(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* parent,
                                   const char* name, const std::string& value)
{
    tinyxml2::XMLElement* element = doc.NewElement(name);
    element->InsertEndChild(doc.NewText(value.c_str()));
    parent->InsertEndChild(element);
    return element;
}

bool HasOffer(const std::string& answer)
{
    CXmlStore store;
    store.Parse(answer);
    if (store.FindElement("ErrMsg"))
        return false;
    return store.FindElement("UpdateFile") != nullptr;
}

namespace {

void FillAnswer(const CXmlStore& store, AnswerMap& map)
{
    std::string value;
    if (store.GetText("Description", value))
        map.insert({"Description", value});
    value.clear();
    if (store.GetText("URL", value))
        map.insert({"URL", value});
    if (store.FindElement("UpdateFile")) {
        static const char* const kFields[][2] = {
            {"Filename", "FileName"}, {"Description", "Description"}, {"Size", "Size"},
            {"OperatingSystem", "OperatingSystem"}, {"Version", "Version"}, {"MD5", "MD5"},
            {"URL", "FilePath"},
        };
        for (const auto& field : kFields) {
            value.clear();
            store.GetAttribute("UpdateFile", field[0], value);
            map.insert({field[1], value});
        }
    }
}

} // namespace

bool ReadAnswer(const std::string& answer, AnswerMap& map)
{
    CXmlStore store;
    store.Parse(answer);
    FillAnswer(store, map);
    return true;
}

AnswerKind ParseAnswer(const std::string& answer, AnswerMap& map)
{
    CXmlStore store;
    if (answer.empty() || !store.Parse(answer))
        return AnswerKind::Unreadable;
    FillAnswer(store, map);
    std::string kitty;
    store.GetAttribute("UpdateFile", "kitty", kitty);
    map.insert({"kitty", kitty});
    if (store.FindElement("ErrMsg"))
        return AnswerKind::NoOffer;
    return store.FindElement("UpdateFile") ? AnswerKind::Offer : AnswerKind::Unreadable;
}
