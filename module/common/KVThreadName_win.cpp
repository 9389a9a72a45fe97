#include <windows.h>

#include "KVThread.h"
#include "KVWideString_win.h"

namespace TQ {

namespace {
// Same length as elsewhere, so that a name reads the same in every tool.
constexpr std::size_t kMaxNameLength = 15;
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 and later; older systems (and some wine versions) lack it.
SetThreadDescriptionFn LookUp() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return nullptr;
    return reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
}
}  // namespace

void KVThread::NameCurrent(const std::string& name) {
    static const SetThreadDescriptionFn set = LookUp();
    if (!name.empty() && set != nullptr)
        set(GetCurrentThread(), KVWide::FromUtf8(name.substr(0, kMaxNameLength)).c_str());
}

}  // namespace TQ
