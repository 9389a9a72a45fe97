// clang-format off
#include <windows.h>
// clang-format on

#include <cwchar>
#include <stdexcept>
#include <vector>

#include "ChildProcess.h"
#include "KVWideString_win.h"

namespace TQ::testing {

namespace {

using KVWide::FromUtf8;

// Quoted so that the C runtime and CommandLineToArgvW read the same argument back.
std::wstring Quote(const std::wstring& arg) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    // Each round takes a run of backslashes and the character after it. The only way out is the
    // break at the end of the argument.
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            // The closing quote follows this run, so it is doubled to keep that quote from being
            // escaped: a path ending in one backslash gets two.
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // Before a quote the run is doubled and one more backslash escapes the quote itself:
            // one backslash and a quote become three backslashes and a quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            // Anywhere else backslashes are literal and stay as they are.
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

// Windows ignores case in variable names. With this order an override for "PATH" replaces an
// inherited "Path" instead of adding a second entry.
struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    }
};

// The inherited environment with the overrides, as the sorted block CreateProcessW takes.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& extra) {
    std::map<std::wstring, std::wstring, NoCase> env;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a row of strings, each ended by a null, with an empty string after the last.
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
        // the names of the per-drive folders start with '='
        const wchar_t* eq = std::wcschr(e + 1, L'=');
        // As the search began one character in, "=C:=C:\dir" splits at its second '=' into the
        // name "=C:" and the value "C:\dir".
        if (eq != nullptr)
            env[std::wstring(e, eq)] = eq + 1;
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [k, v] : extra) {
        if (v == kUnset)
            env.erase(FromUtf8(k));
        else
            env[FromUtf8(k)] = FromUtf8(v);
    }
    std::wstring out;
    for (const auto& [k, v] : env) {
        out += k;
        out += L'=';
        out += v;
        out.push_back(L'\0');
    }
    // This second null in a row ends the block.
    out.push_back(L'\0');
    return out;
}

HANDLE OpenInheritable(const std::string& path, DWORD access, DWORD disposition) {
    // TRUE makes the handle inheritable; without it the child could not use it as a standard
    // stream. The share flags below let a test read a log while the child still writes it.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE h = CreateFileW(FromUtf8(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path);
    return h;
}

// Closes the handles it holds unless released.
struct Handles {
    // Start returns or throws in several places, and its own copies are closed on each of those
    // ways out. The child keeps the ones it inherited.
    std::vector<HANDLE> held;
    ~Handles() {
        for (HANDLE h : held) {
            if (h != nullptr && h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
    }
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
    const std::string& log_path, const std::string& err_path) {
    if (argv.empty())
        throw std::invalid_argument("empty argv");
    // CreateProcessW takes one string instead of an argument list, so every argument is quoted to
    // be split again in the same places.
    std::wstring command;
    for (const auto& a : argv) {
        if (!command.empty())
            command += L' ';
        command += Quote(FromUtf8(a));
    }
    std::wstring env = EnvironmentBlock(extra_env);

    Handles handles;
    HANDLE in = OpenInheritable(kNullDevice, GENERIC_READ, OPEN_EXISTING);
    handles.held.push_back(in);
    // With append access alone each write goes to the end of the file, and OPEN_ALWAYS keeps what
    // is already there.
    HANDLE out = OpenInheritable(log_path, FILE_APPEND_DATA, OPEN_ALWAYS);
    handles.held.push_back(out);
    // When both streams share the log this is the same handle, and it is not added to held again,
    // so it is closed once.
    HANDLE err = out;
    if (!err_path.empty()) {
        err = OpenInheritable(err_path, FILE_APPEND_DATA, OPEN_ALWAYS);
        handles.held.push_back(err);
    }

    // Whatever the child starts is in the job too, and the job ends with its last handle: ours.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    // The job is optional: if it cannot be made, the child is started without one and job stays
    // null.
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // The command goes in as a writable buffer because CreateProcessW may modify it. The child
    // starts suspended so that it cannot launch anything before it is in the job, and the Unicode
    // flag matches the wide environment block.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                        env.data(), nullptr, &si, &pi)) {
        if (job != nullptr)
            CloseHandle(job);
        throw std::runtime_error("cannot start " + argv[0] + ": error " +
                                 std::to_string(GetLastError()));
    }
    // If the child cannot join, the empty job is dropped and the child runs on its own; the
    // destructor then has only the process to end.
    if (job != nullptr && !AssignProcessToJobObject(job, pi.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    std::unique_ptr<ChildProcess> child(
        new ChildProcess(static_cast<pid_t>(pi.dwProcessId), log_path));
    // From here the object owns both handles and closes them in its destructor.
    child->process_ = pi.hProcess;
    child->job_ = job;
    return child;
}

bool ChildProcess::Reap(bool block) {
    if (exited_)
        return true;
    // A wait of 0 only asks for the current state. The exit code is read after the process has
    // ended, since a running one reports a placeholder code.
    if (WaitForSingleObject(process_, block ? INFINITE : 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    code_ = static_cast<int>(code);
    exited_ = true;
    return true;
}

bool ChildProcess::Running() {
    return !Reap(false);
}

bool ChildProcess::WaitExit(int& code, std::chrono::milliseconds timeout) {
    if (!exited_) {
        const auto ms = static_cast<DWORD>(timeout.count());
        if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0)
            return false;
        // The handle is already signalled, so this does not block; it stores the code and sets
        // exited_.
        Reap(true);
    }
    code = code_;
    return true;
}

void ChildProcess::Signal(int sig) {
    // Signal 9 gives exit code 137. Only this process is ended, not others in its job.
    if (!exited_)
        TerminateProcess(process_, static_cast<UINT>(128 + sig));
}

ChildProcess::~ChildProcess() {
    if (!exited_) {
        // Ending the job takes everything the child started with it. The TerminateProcess below
        // covers a child without a job, and as termination is asynchronous, Reap waits for it to
        // finish.
        if (job_ != nullptr)
            TerminateJobObject(job_, 137);
        TerminateProcess(process_, 137);
        Reap(true);
    }
    // Done even when the child ended by itself: closing the last handle ends whatever it left
    // running in the job.
    if (job_ != nullptr)
        CloseHandle(job_);
    CloseHandle(process_);
}

}  // namespace TQ::testing
