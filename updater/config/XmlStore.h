// One parsed XML document with search by element name, reading and writing of element text.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

class CXmlStore {
public:
    CXmlStore();
    ~CXmlStore();
    CXmlStore(const CXmlStore&) = delete;
    CXmlStore& operator=(const CXmlStore&) = delete;

    // Replaces the held document by the file's content; false for an empty path (the
    // held document stays) or when the file cannot be read or parsed.
    bool Load(const std::string& path);
    // The same for a text; false for an empty text (the held document stays).
    bool Parse(const std::string& text);
    // Writes the held document: declaration, four-space indentation, CR LF line breaks,
    // a byte-order mark when the loaded file had one. The file is replaced at once
    // (never left half written); a read-only file is not replaced and gives false.
    // True when there is no document.
    bool Save(const std::string& path) const;
    // The bytes Save would write; empty when there is no document.
    std::string Print() const;

    // First element of that name (byte-wise) in document order within the root.
    tinyxml2::XMLElement* FindElement(const std::string& name) const;
    // The texts of every element of that name, in document order ("" for one without text).
    std::vector<std::string> GetAllTexts(const std::string& name) const;
    // True when the element exists; its text, if any, is appended to text.
    bool GetText(const std::string& name, std::string& text) const;
    // True when the element exists; the attribute's value, if present, is appended.
    bool GetAttribute(const std::string& element, const std::string& attribute, std::string& text) const;
    // Replaces the text of element name; when there is none, appends a new element of
    // that name to element parent. False when neither exists.
    bool SetText(const std::string& parent, const std::string& name, const std::string& value);

    bool HasDocument() const { return m_pDocument != nullptr; }
    tinyxml2::XMLDocument* Document() const { return m_pDocument.get(); }

private:
    std::unique_ptr<tinyxml2::XMLDocument> m_pDocument;
};
