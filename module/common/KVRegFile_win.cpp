/*
 * Works on the real registry under HKEY_CURRENT_USER through calls that each name the key. OpenKey
 * checks that the key can be opened with the wanted access, creating it if asked, and then keeps
 * only the full path in `file_`. GetValue and SetValue strip the root name off again and convert
 * text between UTF-8 and wide characters.
 */
#include <windows.h>

#include <vector>

#include "KVRegFile.h"
#include "KVWideString_win.h"

namespace TQ {
namespace {

constexpr char kRootKey[] = "Software";
constexpr char kRootName[] = "HKEY_CURRENT_USER\\";

// The sub-key of HKEY_CURRENT_USER that `file_` names.
std::wstring SubKey(const std::string& file) {
    // The path begins with the 18 characters of kRootName, which sizeof counts as 19 with the
    // terminator; what follows them, such as "Software\A", is the name the registry calls expect
    // below the root.
    return KVWide::FromUtf8(file.substr(sizeof(kRootName) - 1));
}

}  // namespace

// The registry path; the same plain-name rules as on other platforms keep the key inside
// Software.
std::string KVRegFile::KeyFilePath(KVRegRoot root, const std::string& path) {
    if (root != KVRegRoot::kCurrentUser)
        return {};
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto sep = path.find('\\', start);
        parts.push_back(path.substr(start, sep == std::string::npos ? sep : sep - start));
        if (sep == std::string::npos)
            break;
        start = sep + 1;
    }
    if (parts.size() < 2 || parts[0] != kRootKey)
        return {};
    for (const std::string& part : parts) {
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
            part.find('\0') != std::string::npos) {
            return {};
        }
    }
    return kRootName + path;
}

bool KVRegFile::OpenKey(KVRegRoot root, const std::string& path, KVRegAccess access, bool create) {
    Close();
    const std::string file = KeyFilePath(root, path);
    if (file.empty())
        return false;
    HKEY key = nullptr;
    LSTATUS rc =
        RegOpenKeyExW(HKEY_CURRENT_USER, SubKey(file).c_str(), 0,
                      access == KVRegAccess::kReadWrite ? KEY_READ | KEY_WRITE : KEY_READ, &key);
    // Only a missing key is created; other failures, such as denied access, make the call return
    // false.
    if (rc == ERROR_FILE_NOT_FOUND && create && access == KVRegAccess::kReadWrite) {
        rc = RegCreateKeyExW(HKEY_CURRENT_USER, SubKey(file).c_str(), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    }
    if (rc != ERROR_SUCCESS)
        return false;
    // Each call opens the key by name again, so no handle outlives a call.
    RegCloseKey(key);
    file_ = file;
    access_ = access;
    return true;
}

bool KVRegFile::GetValue(const std::string& name, std::string& value) const {
    if (!IsOpen())
        return false;
    const std::wstring sub = SubKey(file_);
    const std::wstring wname = KVWide::FromUtf8(name);
    for (int tries = 0; tries < 4; ++tries) {
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, sub.c_str(), wname.c_str(), RRF_RT_REG_SZ, nullptr,
                         nullptr, &size) != ERROR_SUCCESS) {
            return false;
        }
        // The first call gave the size in bytes. A reported 8 bytes makes a buffer of 8 / 2 + 1 =
        // 5 characters, and `size` is then reset to the buffer's 10 bytes, because the second call
        // takes it as the room available.
        std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
        size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        const LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, sub.c_str(), wname.c_str(),
                                        RRF_RT_REG_SZ, nullptr, buf.data(), &size);
        if (rc == ERROR_MORE_DATA)
            continue;  // written meanwhile
        if (rc != ERROR_SUCCESS)
            return false;
        value = KVWide::ToUtf8(buf.data());
        return true;
    }
    return false;
}

bool KVRegFile::SetValue(const std::string& name, const std::string& value) {
    // The mode is checked here since no open handle carries it.
    if (!IsOpen() || access_ != KVRegAccess::kReadWrite)
        return false;
    const std::wstring data = KVWide::FromUtf8(value);
    // The byte count includes the terminating null that REG_SZ data should have: "ab" is passed as
    // (2 + 1) * 2 = 6 bytes.
    return RegSetKeyValueW(HKEY_CURRENT_USER, SubKey(file_).c_str(), KVWide::FromUtf8(name).c_str(),
                           REG_SZ, data.c_str(),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

}  // namespace TQ
