// The version-check documents: the clientinfo request and the reading of the service's answer.
#pragma once

#include <map>
#include <string>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

// Fields of the service's answer by name, ordered byte-wise. Insert keeps a value that
// is already there; lookups with operator[] read a missing key as "".
using AnswerMap = std::map<std::string, std::string>;

// Appends the clientinfo request text built from module folder + "config/local.xml".
// Always true; a missing local.xml gives empty values.
bool BuildCheckRequest(std::string& text);
// The same from a given local.xml.
bool BuildCheckRequestFrom(const std::string& localPath, std::string& text);

// Appends to parent a new element name holding one text node value, and returns it.
tinyxml2::XMLElement* AddTextChild(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* parent,
                                   const char* name, const std::string& value);

// True when the answer has an UpdateFile element and no ErrMsg element.
bool HasOffer(const std::string& answer);

// Inserts the answer's fields into map (see AnswerMap). Always true.
bool ReadAnswer(const std::string& answer, AnswerMap& map);

// What the service answered: no offer (a readable document with an ErrMsg element), an
// offer (UpdateFile and no ErrMsg), or nothing usable (empty, not XML, neither element).
enum class AnswerKind { Unreadable, NoOffer, Offer };

// Reads the answer once: its kind, and the fields of ReadAnswer into map, with the offer's
// "kitty" attribute under "kitty" (empty when missing).
AnswerKind ParseAnswer(const std::string& answer, AnswerMap& map);
