// The per-user registry. On Windows, HKEY_CURRENT_USER itself (values as REG_SZ). Elsewhere a
// per-user store stands in for it: each key is one file
// $XDG_CONFIG_HOME/<path below "Software\">/registry of escaped name=value lines. Writers hold an
// exclusive lock on a sibling lock file and replace the file atomically, so readers need no lock
// and never see a half-written file.
#pragma once

#include <map>
#include <string>

namespace TQ {

enum class KVRegRoot { kCurrentUser };

enum class KVRegAccess {
    kRead,       // query values
    kReadWrite,  // query, set, create
};

class KVRegFile {
public:
    // "HKCU\Software\A\B" is OpenKey(kCurrentUser, "Software\\A\\B", ...). Every component must
    // be a plain name (no "/", ".", ".." or empty component); the path must start "Software\".
    // `create` (with kReadWrite) creates the key when missing.
    bool OpenKey(KVRegRoot root, const std::string& path, KVRegAccess access, bool create);
    bool IsOpen() const { return !file_.empty(); }
    void Close() { file_.clear(); }

    // False when the key is not open or the value is absent.
    bool GetValue(const std::string& name, std::string& value) const;
    // False when the key is not open for writing or the file cannot be replaced.
    bool SetValue(const std::string& name, const std::string& value);

    // The file that backs a key path (on Windows, the full registry path
    // "HKEY_CURRENT_USER\Software\..."); empty for a path that does not map.
    static std::string KeyFilePath(KVRegRoot root, const std::string& path);

private:
    using Values = std::map<std::string, std::string>;
    static bool ReadValues(const std::string& file, Values& values);
    bool WriteValues(const Values& values) const;

    std::string file_;
    KVRegAccess access_ = KVRegAccess::kRead;
};

}  // namespace TQ
