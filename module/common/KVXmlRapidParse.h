// Builds a small XML document element by element and saves it.
#pragma once

#include <memory>
#include <string>

namespace pugi {
struct xml_node_struct;
}

namespace TQ {

class KVXmlRapidParse {
public:
    // An element of the document being built; nullptr means "no element".
    using Node = pugi::xml_node_struct*;

    KVXmlRapidParse();
    ~KVXmlRapidParse();
    KVXmlRapidParse(const KVXmlRapidParse&) = delete;
    KVXmlRapidParse& operator=(const KVXmlRapidParse&) = delete;

    // Starts a new document with this root; nullptr when the name is not a valid element name.
    Node CreateRootElement(const std::string& name);
    Node AddChildElement(Node parent, const std::string& name);
    // Sets the element's text; false for a null element.
    bool AddElementValue(Node element, const std::string& value);
    // Writes the document (UTF-8, with declaration, indented) to path, replacing the file as a
    // whole so that a reader never sees half of it. False when there is no root or the file
    // cannot be written.
    bool SaveFile(const std::string& path) const;
    // The document as text.
    std::string ToString() const;

private:
    struct Doc;
    std::unique_ptr<Doc> doc_;
};

}  // namespace TQ
