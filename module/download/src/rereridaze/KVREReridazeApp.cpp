/*
 * Runs the daemon from start-up to teardown. Init creates the named events, the seed store, the
 * service and the server, in that order, and publishes the port and event names in the runtime
 * descriptor. Run then ticks, pumping messages, following seeding mode and checking for idleness,
 * until the exit event, a keep-seed signal with an empty store, or idleness ends it. Exit requests
 * do not stop the loop directly: they set the exit event, which the loop's next wait sees.
 */
#include "KVREReridazeApp.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "IdleClock.h"
#include "KVCmdLineParser.h"
#include "KVDLService.h"
#include "KVFileName.h"
#include "KVFrameWorkStat.h"
#include "KVIpcServer.h"
#include "KVProcess.h"
#include "KVProductSettings.h"
#include "KVREReridazeMsgWnd.h"
#include "KVSeedsManager.h"
#include "KVSharedLibrary.h"
#include "KVShellUtils.h"
#include "KVStringConvert.h"
#include "KVStringUtils.h"
#include "KVTimeUtils.h"
#include "KVVersionInfo.h"

namespace TQ {

namespace {

constexpr char kEventPrefix[] = "TQRERERIDAZE_EVENT";
constexpr char kListenIp[] = "127.0.0.1";
constexpr char kHoldSeedPath[] = "hold_seed.php";

// Role EXIT in process 1234 gives TQRERERIDAZE_EVENT_EXIT_1234; the process id keeps two running
// instances apart.
std::string EventName(const char* role, int32_t pid) {
    return KVStringUtils::FormatResult("%s_%s_%d", kEventPrefix, role, pid);
}

}  // namespace

KVREReridazeApp::KVREReridazeApp() : pid_(static_cast<int32_t>(KVProcess::CurrentId())) {}

KVREReridazeApp::~KVREReridazeApp() {
    Uninit();
}

int KVREReridazeApp::Init() {
    return Init(KVShellUtils::GetProcessCommandLine());
}

int KVREReridazeApp::Init(const std::vector<std::string>& args) {
    KVCmdLineParser cmd(args, false);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // An empty value names no file: the same as no key.
    if (!cmd.HasKey("-runtime") || cmd.GetValue("-runtime").empty())
        return kExitNoRuntime;
    runtime_.file = cmd.GetValue("-runtime");

    runtime_.port = 0;
    runtime_.path = KVSharedLibrary::GetModuleFullName(nullptr);
    runtime_.ver = KVVersionInfo::BuildDate();
    runtime_.pid = static_cast<uint64_t>(pid_);

    if (int r = CreateEvents(); r != 0)
        return r;
    // Written once with port 0, then again below when the server has its real port. The working
    // event is set only after the second write and the seed load, so whoever waits on it finds the
    // port filled in.
    if (!WriteRuntimeDescriptor(runtime_))
        return kExitDescriptorFailed;

    // The seeds lie beside the runtime file: /a/b/rt.dat gives /a/b/seeds.pb.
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
    // WORKING and EXIT stay signalled once set. KEEP_SEED resets itself when a wait succeeds, so
    // one signal starts seeding mode once.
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
    // A null server from the factory, a failed Start and a standard exception all come out as 101.
    try {
        server_ = make_server_ ? make_server_(service_.get())
                               : std::make_shared<KVIpcServer>(service_.get());
        if (!server_)
            return kExitServerFailed;
        server_->Init(1);
        server_->SetThreadName("rrz-ipc");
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
        // Draining goes on after the exit event is set, so messages queued behind the interrupt
        // are still dispatched before the loop ends. No exit reason is recorded on this path.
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
        // Pumped before the wait, so an interrupt taken here ends the loop in this same round.
        PumpMessages();
        // Signalled or failed: both end the loop normally.
        if (tick_wait_(exit_event_) != 1) {
            SeedingOnExitEvent();
            return kExitRequested;
        }
        const std::size_t connections = server_->GetConnectionsCount();
        bool idle = clock.Tick(connections);
        // Runs before the idle check because it can clear idle while seeds are being held.
        if (SeedingTick(connections, idle))
            return kExitRequested;
        PublishTick(clock.tick());
        if (!clock.IsCheckTick())
            continue;
        // Two recent sessions and a store of seven seeds make 3: however many seeds there are,
        // they add one. A single seed is therefore enough to keep the process from leaving as
        // idle.
        const int active = CountActiveSessions(clock.tick()) + (SeedCount() > 0 ? 1 : 0);
        if (active > 0 || !idle)
            continue;
        SeedingOnIdleExit();
        DebugLine("长期无连接，下载平台程序主动退出...");
        return kExitIdle;
    }
}

std::size_t KVREReridazeApp::ConnectionCount() const {
    return server_ ? server_->GetConnectionsCount() : 0;
}

// A shutdown reports its seeding state here and leaves the reason alone; while that is still none,
// SeedingOnExitEvent adds no second report. Uninstall and upgrade only record the reason, which
// the loop turns into a report once it sees the event. An unknown request still ends the loop.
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

// The server's destructor stops it, but it runs here only if nobody else, such as the factory,
// kept a shared pointer to it.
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

// Needs CreateSeedStore first. The move leaves seed_store_ null, so later code reaches the store
// through the service.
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

bool KVREReridazeApp::SeedingTick(std::size_t connections, bool& idle) {
    // A returning client ends seeding mode. The report comes before the reset, because SeedingTime
    // needs seed_start_.
    if (seeding_ && connections > 0) {
        ReportHoldSeed(kHoldSeedClientBack, SeedingTime(), SeedCount(), false);
        seed_start_ = 0;
        seeding_ = false;
    }
    // Polled again in the tick in which a client ended seeding mode.
    if (!seeding_ && keep_seed_event_.IsCreated() && keep_seed_event_.TimeLock(0) == 0) {
        // The signal is used up by now. With nothing to seed, true makes Run end with 0 at once.
        const int count = SeedCount();
        if (count == 0)
            return true;
        seeding_ = true;
        seed_start_ = KVTimeUtils::GetTimestamp();
        ReportHoldSeed(kHoldSeedBegin, 0, count, false);
    }
    // Changes only Run's local verdict for this tick, not the clock.
    if (seeding_ && SeedCount() > 0)
        idle = false;
    return false;
}

// Run gets here only after it has found no seeds in the store, hence the status kHoldSeedNoneLeft.
void KVREReridazeApp::SeedingOnIdleExit() {
    if (!seeding_)
        return;
    DebugLine("发送所有做种任务结束统计...");
    ReportHoldSeed(kHoldSeedNoneLeft, SeedingTime(), SeedCount(), false);
    seed_start_ = 0;
}

void KVREReridazeApp::SeedingOnExitEvent() {
    // Queued only: the flush at process end uploads it.
    if (seeding_ && exit_reason_ != kReasonNone)
        ReportHoldSeed(static_cast<int>(exit_reason_), SeedingTime(), SeedCount(), false);
}

void KVREReridazeApp::SeedingOnShutdown() {
    // The system may not wait for the final flush, so this one goes out before the exit.
    if (seeding_)
        ReportHoldSeed(kHoldSeedShutdown, SeedingTime(), SeedCount(), true);
}

// Meaningful only between the start of seeding mode and the reset of seed_start_. A start at 1000
// and a clock at 1090 give 90.
int32_t KVREReridazeApp::SeedingTime() const {
    return static_cast<int32_t>(static_cast<uint32_t>(KVTimeUtils::GetTimestamp() - seed_start_));
}

void KVREReridazeApp::ReportHoldSeed(int status, int32_t time, int seed_count, bool flush) {
    const std::shared_ptr<KVSeedsManager> store = service_ ? service_->SeedStore() : nullptr;
    int64_t upload = 0;
    int32_t joined = 0;
    // The begin record starts the upload tracking and reports zeros; later records must collect
    // before they read the totals. An end record may read
    // status=2&time=90&seed=3&upload_byte=4096&join_seed=1.
    if (store && status == kHoldSeedBegin) {
        store->BeginUploadTracking();
    } else if (store) {
        store->CollectUploadTotals();
        upload = store->UploadTotal();
        joined = store->JoinCount();
    }
    const std::string query = KVStringUtils::FormatResult(
        "status=%d&time=%d&seed=%d&upload_byte=%" PRId64 "&join_seed=%d", status, time, seed_count,
        upload, joined);
    KVFrameWorkStat& stat = KVFrameWorkStat::GetInstance();
    stat.AddRequest(kHoldSeedPath, query, "");
    if (flush) {
        stat.UploadNow();
    } else {
        stat.UploadInBackground();
    }
}

}  // namespace TQ
