/*
 * Builds an XML document in memory with pugixml and writes it out as indented UTF-8 text.
 * CreateRootElement comes first, and its node is the starting point for AddChildElement and
 * AddElementValue. Nodes are handles into the document, so they end with this object or when a new
 * root replaces the old one. A refused name gives a null node, which the later calls refuse in
 * turn.
 */
#include "KVXmlRapidParse.h"

#include <pugixml.hpp>
#include <sstream>

#include "KVFileSystemUtils.h"

namespace TQ {

struct KVXmlRapidParse::Doc {
    pugi::xml_document doc;
};

namespace {

// XML names: a letter, '_' or ':' first, then also digits, '-' and '.'. Non-ASCII is allowed.
bool IsValidName(const std::string& name) {
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool alpha =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        // Digits, '-' and '.' fail only in first place: "a1" passes, "1a" does not.
        if (!(alpha || (i > 0 && other)))
            return false;
    }
    return true;
}

}  // namespace

KVXmlRapidParse::KVXmlRapidParse() : doc_(std::make_unique<Doc>()) {}
// Defaulted here and not earlier, since unique_ptr needs the complete Doc to delete it.
KVXmlRapidParse::~KVXmlRapidParse() = default;

KVXmlRapidParse::Node KVXmlRapidParse::CreateRootElement(const std::string& name) {
    // Checked before the reset, so a bad name leaves the present document whole.
    if (!IsValidName(name))
        return nullptr;
    doc_->doc.reset();
    auto decl = doc_->doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    return doc_->doc.append_child(name.c_str()).internal_object();
}

KVXmlRapidParse::Node KVXmlRapidParse::AddChildElement(Node parent, const std::string& name) {
    if (parent == nullptr || !IsValidName(name))
        return nullptr;
    return pugi::xml_node(parent).append_child(name.c_str()).internal_object();
}

bool KVXmlRapidParse::AddElementValue(Node element, const std::string& value) {
    if (element == nullptr)
        return false;
    // Handed over as a C string, so the value ends at its first NUL.
    return pugi::xml_node(element).text().set(value.c_str());
}

std::string KVXmlRapidParse::ToString() const {
    std::ostringstream ss;
    doc_->doc.save(ss, "  ", pugi::format_default, pugi::encoding_utf8);
    return ss.str();
}

bool KVXmlRapidParse::SaveFile(const std::string& path) const {
    // Without a root element nothing is written, so a file already at path keeps its content.
    if (!doc_->doc.document_element())
        return false;
    return KVFileSystemUtils::WriteFileAtomic(path, ToString());
}

}  // namespace TQ
