/*
 * Gathers machine facts and the values stored under the product's per-user key into one ordered
 * map, then joins the map into a single parameter string. Build asks for the identifier before it
 * reads the install time, because creating the identifier may store that time first. The plain
 * readers open the key read-only and fall back to an empty string or the all-zero time;
 * GetOrCreateUuid opens it for writing. The map's comparator decodes UTF-8 on the fly, so the
 * order of the joined keys does not follow their raw bytes.
 */
#include "KVCommonParams.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "KVBase64.h"
#include "KVBlowFish.h"
#include "KVFileTime.h"
#include "KVProductSettings.h"
#include "KVRegFile.h"

namespace TQ {
namespace {

constexpr const char* kCommonKeys[] = {
    "soft",    "softinstalltime", "systeminstalltime", "mac",   "diskid",
    "channel", "subchannel",      "osversion",         "osbit", "uuid",
    "env"};

// Decodes one code point; a byte that does not start a valid sequence stands for itself, so
// malformed text still orders consistently.
std::uint32_t NextCodePoint(const std::string& s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    // Length 0 marks a stray continuation byte or an invalid lead byte. It advances by one byte
    // like ASCII, and so does a sequence cut short by the end of the string, so the index always
    // moves on.
    if (len <= 1 || i + len > s.size()) {
        ++i;
        return c;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded
            // afresh by the next call.
            ++i;
            return c;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += len;
    return cp;
}

// In UTF-16 the supplementary planes are surrogates (0xD800..0xDFFF), below U+E000..U+FFFF.
std::uint32_t Utf16Rank(std::uint32_t cp) {
    // Four bytes decode to at most 0x1FFFFF, so the offset lifts this range above everything else:
    // U+FF5E ranks as 0x20FF5E, after U+1F600.
    return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x200000 : cp;
}

std::string Trim(const std::string& s) {
    const char* space = " \r\t\n";
    auto first = s.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

bool KVUtf16Less::operator()(const std::string& a, const std::string& b) const {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        std::uint32_t x = Utf16Rank(NextCodePoint(a, i));
        std::uint32_t y = Utf16Rank(NextCodePoint(b, j));
        if (x != y)
            return x < y;
    }
    // A proper prefix sorts first, and equal strings give false, as std::map requires of its
    // ordering.
    return i == a.size() && j < b.size();
}

KVCommonParams::KVCommonParams(std::string product_key, std::unique_ptr<KVMachineFacts> facts)
    : product_key_(std::move(product_key)), facts_(std::move(facts)) {}

bool KVCommonParams::IsCommonKey(const std::string& key) {
    for (const char* common : kCommonKeys) {
        if (key == common)
            return true;
    }
    return false;
}

std::string KVCommonParams::Build(const Params& ext) {
    std::string mac = facts_->MacAddress();
    std::string system_install_time = facts_->SystemInstallTime();
    std::string disk_id = Trim(facts_->DiskId());
    std::string uuid = GetOrCreateUuid();
    // After the identifier, which may just have written "Time".
    std::string install_time = ReadInstallTime();
    if (disk_id.empty())
        disk_id = ReadDiskFallback();
    std::string sub_channel = ReadSubChannel();
    std::int16_t os_version = facts_->OsVersion();
    std::int8_t os_bit = facts_->OsBit();
    bool net_bar = facts_->IsNetBar();

    Params params{
        {"soft", kSoftVersion},
        {"softinstalltime", install_time},
        {"systeminstalltime", system_install_time},
        {"mac", mac},
        {"diskid", disk_id},
        {"channel", std::to_string(ProductSettings::Channel())},
        {"subchannel", sub_channel},
        {"osversion", std::to_string(os_version)},
        {"osbit", std::to_string(os_bit)},
        {"uuid", uuid},
        {"env", net_bar ? "1" : "0"},
    };
    for (const auto& [key, value] : ext)
        params[key] = value;

    std::string joined;
    for (const auto& [key, value] : params) {
        // The text is empty only before the first pair, since each pair adds at least its equals
        // sign.
        if (!joined.empty())
            joined += '&';
        joined += key;
        joined += '=';
        joined += value;
    }
    return joined;
}

std::string KVCommonParams::GetOrCreateUuid() {
    KVRegFile key;
    bool opened = key.OpenKey(KVRegRoot::kCurrentUser, KeyPath(), KVRegAccess::kReadWrite, true);
    std::string uuid;
    if (opened && key.GetValue("UUID", uuid) && !uuid.empty())
        return uuid;

    std::string install_time = ReadInstallTime();
    // ReadInstallTime reports a missing, malformed or unconvertible time as the all-zero text, so
    // that value also calls for a new time.
    bool fresh_time = install_time.empty() || install_time == kNoInstallTime;
    std::uint64_t now = 0;
    if (fresh_time) {
        now = FileTime::Now();
        // The store gets the 20-digit FILETIME form, while the identifier below is computed from
        // the local-time text of the same moment.
        if (opened)
            key.SetValue("Time", FileTime::ToText20(now));
    }

    // strtoull reads the leading digits and gives 0 when there are none, so an empty system
    // install time simply adds nothing.
    std::uint64_t system_time = std::strtoull(facts_->SystemInstallTime().c_str(), nullptr, 10);
    std::string soft_time = install_time;
    // Leaving here happens before "UUID" is written, so a later call tries again instead of
    // finding a bad identifier.
    if (fresh_time && !FileTime::ToLocalText(now, soft_time))
        return {};

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // The identifier's low digits were made for a 15-bit generator (0..32 here).
    std::uint64_t r = static_cast<std::uint64_t>(std::rand() & 0x7FFF) / 999;
    // The two times are added as decimal numbers: 20200101000000 and 20210101000000 give
    // 40410202000000, and with r = 7 the identifier is 40410202000000008. The last three digits
    // run from 001 to 033.
    std::uint64_t id = (system_time + std::strtoull(soft_time.c_str(), nullptr, 10)) * 1000 + r + 1;
    uuid = std::to_string(id);
    // If the key could not be opened, the identifier is still returned but not kept.
    if (opened)
        key.SetValue("UUID", uuid);
    return uuid;
}

std::string KVCommonParams::ReadInstallTime() const {
    KVRegFile key;
    std::string stored;
    std::uint64_t filetime = 0;
    std::string text;
    // The steps depend on each other from left to right, and a failure at any of them leads to the
    // all-zero time.
    if (key.OpenKey(KVRegRoot::kCurrentUser, KeyPath(), KVRegAccess::kRead, false) &&
        key.GetValue("Time", stored) && FileTime::FromText20(stored, filetime) &&
        FileTime::ToLocalText(filetime, text)) {
        return text;
    }
    return kNoInstallTime;
}

std::string KVCommonParams::ReadSubChannel() const {
    KVRegFile key;
    if (!key.OpenKey(KVRegRoot::kCurrentUser, KeyPath(), KVRegAccess::kRead, false))
        return {};
    std::string stored;
    if (!key.GetValue("SubChannel", stored) || stored.empty())
        return {};
    std::string cipher;
    // The stored text is undone in the reverse order of its layers: the KVBase64 step yields the
    // cipher bytes, which Blowfish then decodes.
    if (!KVBase64::Decrypt(stored, cipher))
        return {};
    KVBlowFish fish;
    if (!fish.Initialize(ProductSettings::SubChannelKey()))
        return {};
    // The additional zero byte ends the text for the conversion below, which stops at the first
    // zero byte.
    std::vector<unsigned char> plain(KVBlowFish::GetOutputLength(cipher.size()) + 1, 0);
    fish.Decode(reinterpret_cast<const unsigned char*>(cipher.data()), plain.data(), cipher.size());
    return std::string(reinterpret_cast<const char*>(plain.data()));
}

std::string KVCommonParams::ReadDiskFallback() const {
    KVRegFile key;
    std::string disk;
    if (key.OpenKey(KVRegRoot::kCurrentUser, KeyPath(), KVRegAccess::kRead, false)) {
        key.GetValue("Disk", disk);
    }
    return disk;
}

}  // namespace TQ
