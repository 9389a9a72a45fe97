#include "KVREReridazeApp.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "IdleClock.h"
#include "KVCmdLineParser.h"
#include "KVDLService.h"
#include "KVFileName.h"
#include "KVIpcServer.h"
#include "KVProductSettings.h"
#include "KVREReridazeMsgWnd.h"
#include "KVSeedsManager.h"
#include "KVSharedLibrary.h"
#include "KVShellUtils.h"
#include "KVStringConvert.h"
#include "KVStringUtils.h"
#include "KVVersionInfo.h"

namespace TQ {

namespace {

constexpr char kEventPrefix[] = "TQRERERIDAZE_EVENT";
constexpr char kListenIp[] = "127.0.0.1";

std::string EventName(const char* role, int32_t pid) {
    return KVStringUtils::FormatResult("%s_%s_%d", kEventPrefix, role, pid);
}

}  // namespace

void DebugLine(const std::string& text) {
    std::fprintf(stderr, "KVREReridazeApp: %s\n", text.c_str());
    std::fflush(stderr);
}

KVREReridazeApp::KVREReridazeApp() : pid_(static_cast<int32_t>(getpid())) {}

KVREReridazeApp::~KVREReridazeApp() {
    Uninit();
}

int KVREReridazeApp::Init() {
    return Init(KVShellUtils::GetProcessCommandLine());
}

int KVREReridazeApp::Init(const std::vector<std::string>& args) {
    KVCmdLineParser cmd(args, false);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (!cmd.HasKey("-runtime"))
        return kExitNoRuntime;
    runtime_.file = cmd.GetValue("-runtime");

    runtime_.port = 0;
    runtime_.path = KVSharedLibrary::GetModuleFullName(nullptr);
    runtime_.ver = KVVersionInfo::BuildDate();
    runtime_.pid = static_cast<uint64_t>(pid_);

    if (int r = CreateEvents(); r != 0)
        return r;
    if (!WriteRuntimeDescriptor(runtime_))
        return kExitDescriptorFailed;

    const std::string seed_path = KVStringConvert::KVStringToKVStringA(
        KVFileName::JoinFileName(KVFileName::GetDirectory(runtime_.file), "seeds.pb"));
    CreateSeedStore(seed_path);
    CreateService();

    if (int r = StartServer(); r != 0)
        return r;
    runtime_.port = server_->GetPort();
    if (!WriteRuntimeDescriptor(runtime_))
        return kExitDescriptorFailed;

    LoadSeeds();
    working_event_.Set();
    CreateMessageWindow();
    return 0;
}

int KVREReridazeApp::CreateEvents() {
    const struct {
        KVBaseEvent& event;
        const char* role;
        bool manual_reset;
        std::string& name;
    } events[] = {
        {working_event_, "WORKING", true, runtime_.event},
        {exit_event_, "EXIT", true, runtime_.exit_event},
        {keep_seed_event_, "KEEP_SEED", false, runtime_.keep_event},
    };
    for (const auto& e : events) {
        if (e.event.Create(e.manual_reset, false, EventName(e.role, pid_), nullptr) != 0) {
            return kExitEventFailed;
        }
        e.name = e.event.Name();
    }
    return 0;
}

int KVREReridazeApp::StartServer() {
    try {
        server_ = std::make_shared<KVIpcServer>(service_.get());
        server_->Init(1);
        server_->SetListenIp(kListenIp);
        const auto [first, last] = ProductSettings::PortRange();
        if (!server_->Start(first, last))
            return kExitServerFailed;
    } catch (const std::exception&) {
        return kExitServerFailed;
    }
    return 0;
}

void KVREReridazeApp::CreateMessageWindow() {
    msg_wnd_ = std::make_unique<KVREReridazeMsgWnd>(this);
    msg_wnd_->Create(msg_port_);
    DebugLine(KVStringUtils::FormatResult("message handle:0x%x",
                                          static_cast<unsigned>(msg_wnd_->GetHWND())));
    for (uint32_t msg : {0x4Au, 0x10u, 0x11u, 0x16u})
        KVShellUtils::AllowMeesageForNT6(true, msg);
}

void KVREReridazeApp::PumpMessages() {
    KVMessage msg;
    while (msg_port_.PeekMessage(msg)) {
        if (msg.message == KVMessagePort::kMsgInterrupt) {
            exit_event_.Set();
            continue;
        }
        msg_port_.DispatchMessage(msg);
    }
}

int KVREReridazeApp::Run() {
    IdleClock clock;
    for (;;) {
        PumpMessages();
        // Signalled or failed: both end the loop normally.
        if (exit_event_.TimeLock(kTickMs) != 1) {
            SeedingOnExitEvent();
            return kExitRequested;
        }
        const std::size_t connections = server_->GetConnectionsCount();
        bool idle = clock.Tick(connections);
        if (SeedingTick(connections, idle))
            return kExitRequested;
        PublishTick(clock.tick());
        if (!clock.IsCheckTick())
            continue;
        const int active = CountActiveSessions(clock.tick()) + (SeedCount() > 0 ? 1 : 0);
        if (active > 0 || !idle)
            continue;
        SeedingOnIdleExit();
        DebugLine("长期无连接，下载平台程序主动退出...");
        return kExitIdle;
    }
}

void KVREReridazeApp::RequestExit(int request) {
    switch (request) {
        case kShutdown:
            DebugLine("关机，下载平台程序主动退出...");
            SeedingOnShutdown();
            break;
        case kUninstall:
            exit_reason_ = kReasonUninstall;
            DebugLine("卸载，下载平台程序主动退出...");
            break;
        case kUpgrade:
            exit_reason_ = kReasonUpgrade;
            DebugLine("升级，下载平台程序主动退出...");
            break;
        default:
            break;
    }
    exit_event_.Set();
}

void KVREReridazeApp::CloseWorkingEvent() {
    working_event_.Close();
}

void KVREReridazeApp::Uninit() {
    // The server first: its threads call into the service.
    server_.reset();
    service_.reset();
    msg_wnd_.reset();
    keep_seed_event_.Close();
    exit_event_.Close();
    working_event_.Close();
}

// --- places filled by the seed store, the control service and seeding mode ---

void KVREReridazeApp::CreateSeedStore(const std::string& seed_path) {
    seed_store_ = std::make_shared<KVSeedsManager>(seed_path);
}

void KVREReridazeApp::CreateService() {
    // From here on the service holds the store.
    service_ = std::make_unique<KVDLService>(std::move(seed_store_));
}

void KVREReridazeApp::LoadSeeds() {
    service_->SeedStore()->Load();
}

int KVREReridazeApp::SeedCount() {
    return service_ ? service_->SeedCount() : 0;
}

void KVREReridazeApp::PublishTick(uint64_t tick) {
    service_->SetTick(tick);
}

int KVREReridazeApp::CountActiveSessions(uint64_t tick) {
    return service_->CountActiveSessions(tick);
}

bool KVREReridazeApp::SeedingTick(std::size_t /*connections*/, bool& /*idle*/) {
    // Client returning while seeding (hold-seed report 2) goes first.
    // Keep-seed request: with an empty store the process ends at once; otherwise seeding
    // mode starts (hold-seed report 1).
    if (!seeding_ && keep_seed_event_.IsCreated() && keep_seed_event_.TimeLock(0) == 0) {
        if (SeedCount() == 0)
            return true;
    }
    // While seeding, a non-empty store clears the idle flag.
    return false;
}

void KVREReridazeApp::SeedingOnIdleExit() {
    // Seeding mode: debug line and hold-seed report 3.
}

void KVREReridazeApp::SeedingOnExitEvent() {
    // Seeding mode: hold-seed report with exit_reason_ when it is not 0.
}

void KVREReridazeApp::SeedingOnShutdown() {
    // Seeding mode: synchronous hold-seed report 4.
}

}  // namespace TQ
