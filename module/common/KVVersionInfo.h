// A four-part module version and the build's date texts.
#pragma once

#include <cstdint>
#include <string>

namespace TQ {

class KVVersionInfo {
public:
    KVVersionInfo() = default;
    KVVersionInfo(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision)
        : major_(major), minor_(minor), build_(build), revision_(revision) {}

    // The version compiled into this program.
    void InitLocalVersion();
    void SetVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision);
    // "major.minor.build.revision"
    std::string Format() const;

    uint32_t Major() const { return major_; }
    uint32_t Minor() const { return minor_; }
    uint32_t Build() const { return build_; }
    uint32_t Revision() const { return revision_; }

    // Build date, 11 characters: "Jan  6 2025".
    static std::string BuildDate();
    // Build stamp: "Fri Nov  8 14:36:39 2024".
    static std::string BuildStamp();
    // What `program --version` prints: "program 1.1.1.117" and the build stamp, one a line.
    static std::string VersionText(const std::string& program);

private:
    uint32_t major_ = 0;
    uint32_t minor_ = 0;
    uint32_t build_ = 0;
    uint32_t revision_ = 0;
};

}  // namespace TQ
