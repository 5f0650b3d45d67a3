// CXmlStore: name-based search, reading and writing over one tinyxml2 document.
#include "XmlStore.h"

#include <tinyxml2.h>

#include <cstdio>

#include "FileIO.h"
#include "FileSystem.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

std::unique_ptr<XMLDocument> NewDocument()
{
    return std::make_unique<XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
}

} // namespace

CXmlStore::CXmlStore() = default;
CXmlStore::~CXmlStore() = default;

bool CXmlStore::Load(const std::string& path)
{
    if (path.empty())
        return false;
    m_pDocument = NewDocument();
    FILE* file = OpenFileStream(path, "rb");
    if (!file)
        return false;
    const bool ok = m_pDocument->LoadFile(file) == tinyxml2::XML_SUCCESS;
    std::fclose(file);
    return ok;
}

bool CXmlStore::Parse(const std::string& text)
{
    if (text.empty())
        return false;
    m_pDocument = NewDocument();
    // Parsed up to the first zero byte, as a C string would be.
    return m_pDocument->Parse(text.c_str()) == tinyxml2::XML_SUCCESS;
}

std::string CXmlStore::Print() const
{
    if (!m_pDocument)
        return std::string();
    tinyxml2::XMLPrinter printer(nullptr, false);
    m_pDocument->Print(&printer);
    std::string printed(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
    // Every line break is stored as CR LF, the same bytes on every platform.
    std::string out;
    out.reserve(printed.size() + printed.size() / 16);
    for (char c : printed) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool CXmlStore::Save(const std::string& path) const
{
    if (!m_pDocument)
        return true;
    return ReplaceFileAtomically(path, Print());
}

namespace {

// Next element after node in a pre-order walk below root: down to the first child, else on
// to the next sibling of the nearest ancestor that has one, never above the root. Null at the end.
XMLElement* NextInOrder(XMLElement* node, XMLElement* root)
{
    if (XMLElement* child = node->FirstChildElement())
        return child;
    while (node != root && !node->NextSiblingElement())
        node = node->Parent()->ToElement();
    return node == root ? nullptr : node->NextSiblingElement();
}

} // namespace

XMLElement* CXmlStore::FindElement(const std::string& name) const
{
    if (!m_pDocument)
        return nullptr;
    XMLElement* root = m_pDocument->FirstChildElement();
    for (XMLElement* node = root; node; node = NextInOrder(node, root))
        if (name == node->Name())
            return node;
    return nullptr;
}

std::vector<std::string> CXmlStore::GetAllTexts(const std::string& name) const
{
    std::vector<std::string> texts;
    if (!m_pDocument)
        return texts;
    XMLElement* root = m_pDocument->FirstChildElement();
    for (XMLElement* node = root; node; node = NextInOrder(node, root))
        if (name == node->Name())
            texts.push_back(node->GetText() ? node->GetText() : "");
    return texts;
}

bool CXmlStore::GetText(const std::string& name, std::string& text) const
{
    XMLElement* element = FindElement(name);
    if (!element)
        return false;
    if (const char* value = element->GetText())
        text += value;
    return true;
}

bool CXmlStore::GetAttribute(const std::string& element, const std::string& attribute, std::string& text) const
{
    XMLElement* found = FindElement(element);
    if (!found)
        return false;
    if (const char* value = found->Attribute(attribute.c_str()))
        text += value;
    return true;
}

bool CXmlStore::SetText(const std::string& parent, const std::string& name, const std::string& value)
{
    if (XMLElement* element = FindElement(name)) {
        element->DeleteChildren();
        element->InsertEndChild(m_pDocument->NewText(value.c_str()));
        return true;
    }
    XMLElement* owner = FindElement(parent);
    if (!owner)
        return false;
    XMLElement* element = m_pDocument->NewElement(name.c_str());
    element->InsertEndChild(m_pDocument->NewText(value.c_str()));
    owner->InsertEndChild(element);
    return true;
}
