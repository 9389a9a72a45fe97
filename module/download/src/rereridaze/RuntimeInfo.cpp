/*
 * Saves a RuntimeInfo as flat XML, one child element per field under a fixed root, and parses it
 * back. Writer and reader each spell out the element names, so a rename must be made in both. Text
 * fields the writer skipped come back empty.
 */
#include "RuntimeInfo.h"

#include <pugixml.hpp>
#include <utility>

#include "KVStringConvert.h"
#include "KVXmlRapidParse.h"

namespace TQ {

namespace {
constexpr char kRoot[] = "RERERIDAZE";
}  // namespace

bool WriteRuntimeDescriptor(const RuntimeInfo& info) {
    KVXmlRapidParse xml;
    KVXmlRapidParse::Node root = xml.CreateRootElement(kRoot);
    if (root == nullptr)
        return false;
    const std::pair<const char*, std::string> elements[] = {
        {"PORT", info.port > 0 ? KVStringConvert::UInt32ToString(info.port) : std::string()},
        {"PID", info.pid != 0 ? KVStringConvert::UInt64ToString(info.pid) : std::string()},
        {"PATH", info.path},
        {"EVENT", info.event},
        {"EXIT_EVENT", info.exit_event},
        {"KEEP_EVENT", info.keep_event},
        {"VER", info.ver},
    };
    for (const auto& [name, value] : elements) {
        if (value.empty())
            continue;
        KVXmlRapidParse::Node child = xml.AddChildElement(root, name);
        // A child that cannot be created is dropped and the write goes on, so the result does not
        // reveal it.
        if (child == nullptr)
            continue;
        xml.AddElementValue(child, value);
    }
    return xml.SaveFile(info.file);
}

bool ReadRuntimeDescriptor(const std::string& path, RuntimeInfo& info) {
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()))
        return false;
    pugi::xml_node root = doc.child(kRoot);
    if (!root)
        return false;
    RuntimeInfo out;
    out.file = path;
    uint64_t n = 0;
    // The range check precedes the narrowing cast: 70000 leaves the port at 0 instead of wrapping
    // to 4464.
    if (KVStringConvert::StringToUInt64(root.child("PORT").text().get(), n) && n <= 65535) {
        out.port = static_cast<uint16_t>(n);
    }
    if (KVStringConvert::StringToUInt64(root.child("PID").text().get(), n))
        out.pid = n;
    out.path = root.child("PATH").text().get();
    out.event = root.child("EVENT").text().get();
    out.exit_event = root.child("EXIT_EVENT").text().get();
    out.keep_event = root.child("KEEP_EVENT").text().get();
    out.ver = root.child("VER").text().get();
    // Replaces the whole struct, so no old field survives; the failure returns above leave info
    // untouched.
    info = std::move(out);
    return true;
}

}  // namespace TQ
