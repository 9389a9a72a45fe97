// The application object: start-up, main loop, exit requests and teardown of the daemon.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KVBaseEvent.h"
#include "KVDebugLine.h"
#include "KVMessagePort.h"
#include "RuntimeInfo.h"

namespace TQ {

class KVDLService;
class KVIpcServer;
class KVREReridazeMsgWnd;
class KVSeedsManager;

class KVREReridazeApp {
public:
    enum ExitCode : int {
        kExitRequested = 0,
        kExitIdle = 1,
        kExitNoRuntime = 100,
        kExitServerFailed = 101,
        kExitDescriptorFailed = 102,
        kExitEventFailed = 103,
    };
    enum ExitRequest : int { kShutdown = 1, kUninstall = 2, kUpgrade = 3 };
    enum ExitReason : uint32_t { kReasonNone = 0, kReasonUpgrade = 5, kReasonUninstall = 6 };
    // Hold-seed report statuses; upgrade and uninstall reuse the exit reasons 5 and 6.
    enum HoldSeedStatus : int {
        kHoldSeedBegin = 1,
        kHoldSeedClientBack = 2,
        kHoldSeedNoneLeft = 3,
        kHoldSeedShutdown = 4,
    };

    static constexpr uint32_t kTickMs = 1000;

    // Waits between two ticks of the main loop for the exit event: 1 when the tick passed
    // without it, anything else ends the loop. Tests pace the loop with their own.
    using TickWait = std::function<int(KVBaseEvent& exit_event)>;
    // Makes the control server for the service; tests put a server of their own in its place.
    using ServerFactory = std::function<std::shared_ptr<KVIpcServer>(KVDLService* service)>;

    KVREReridazeApp();
    ~KVREReridazeApp();  // Uninit
    KVREReridazeApp(const KVREReridazeApp&) = delete;
    KVREReridazeApp& operator=(const KVREReridazeApp&) = delete;

    // Start-up from the process's own command line; 0 or one of the codes 100 to 103.
    int Init();
    // The same with the arguments given (program name first).
    int Init(const std::vector<std::string>& args);
    // The main loop; 0 (exit requested) or 1 (idle).
    int Run();
    // Main thread only: records the reason and sets the exit event.
    void RequestExit(int request);
    // Ends the working event as soon as the main loop is over, before the statistics flush.
    void CloseWorkingEvent();
    void Uninit();
    void SetTickWait(TickWait wait) { tick_wait_ = std::move(wait); }
    // Before Init.
    void SetServerFactory(ServerFactory make) { make_server_ = std::move(make); }

    uint32_t exit_reason() const { return exit_reason_; }
    const RuntimeInfo& runtime_info() const { return runtime_; }
    uint16_t port() const { return runtime_.port; }
    // Open connections of the control server, as the main loop counts them.
    std::size_t ConnectionCount() const;

private:
    int CreateEvents();
    int StartServer();
    void PumpMessages();
    void CreateMessageWindow();

    // Places for the seed store, the control service and seeding mode.
    void CreateSeedStore(const std::string& seed_path);
    void CreateService();
    void LoadSeeds();
    int SeedCount();
    void PublishTick(uint64_t tick);
    int CountActiveSessions(uint64_t tick);
    // Seeding mode, once per tick; true when the loop must end with 0.
    bool SeedingTick(std::size_t connections, bool& idle);
    void SeedingOnIdleExit();
    void SeedingOnExitEvent();
    void SeedingOnShutdown();
    // Queues one "hold_seed.php" record; flush uploads it on this thread, otherwise the
    // reporter's worker does.
    void ReportHoldSeed(int status, int32_t time, int seed_count, bool flush);
    // Seconds since seeding mode began, low 32 bits.
    int32_t SeedingTime() const;

    std::shared_ptr<KVIpcServer> server_;
    // Only between its creation and the service's, which then holds it.
    std::shared_ptr<KVSeedsManager> seed_store_;
    std::unique_ptr<KVDLService> service_;
    KVBaseEvent working_event_;
    KVBaseEvent exit_event_;
    KVBaseEvent keep_seed_event_;
    // Declared before the window, which it must outlive.
    KVMessagePort msg_port_;
    std::unique_ptr<KVREReridazeMsgWnd> msg_wnd_;
    uint32_t exit_reason_ = kReasonNone;
    bool seeding_ = false;
    uint64_t seed_start_ = 0;
    int32_t pid_ = 0;
    RuntimeInfo runtime_;
    TickWait tick_wait_ = [](KVBaseEvent& exit_event) { return exit_event.TimeLock(kTickMs); };
    ServerFactory make_server_;
};

}  // namespace TQ
