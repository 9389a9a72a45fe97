// The control service: executes the decoded requests of the control channel and keeps the
// table of connected client sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "KVMutex.h"
#include "kvdlservice.pb.h"

namespace TQ {

class KVBTSession;
class KVSeedsManager;

class KVDLService {
public:
    explicit KVDLService(std::shared_ptr<KVSeedsManager> seed_store);
    ~KVDLService();
    KVDLService(const KVDLService&) = delete;
    KVDLService& operator=(const KVDLService&) = delete;

    // Serialized KVCommand in, serialized KVCommandResult out. Throws std::runtime_error
    // ("failed") when the request does not parse or the result does not serialize.
    std::string ExecCommand(const std::string& request);
    // The same for KVTaskCommand and KVTaskCommandResult.
    std::string ExecTaskCommand(const std::string& request);

    // 0 when the token is one this process issued, else BAD_SESSION.
    int VerifyToken(const std::string& token) const;
    // A fresh session token for correctly signed credentials; false when the signature does
    // not match or the token cannot be made.
    bool CheckConnect(const ORBIVEX_NAMESPACE::KVCommand_ConnectParam& connect,
                      std::string& token) const;

    // The main loop's tick; written by the main thread only.
    void SetTick(std::uint64_t value) { tick.store(value); }
    std::uint64_t Tick() const { return tick.load(); }
    // Sessions whose last checked command came less than 15 ticks before `now`.
    int CountActiveSessions(std::uint64_t now);
    // Seeds in the store (0 without a store), read under the service lock, then the store's.
    int SeedCount();

    const std::shared_ptr<KVSeedsManager>& SeedStore() const { return seed_store; }
    // Taken before the seed store's own lock by everyone who nests the two.
    KVMutex& Lock() { return lock; }

private:
    struct SessionEntry {
        std::shared_ptr<KVBTSession> engine;
        std::uint64_t last_tick = 0;
    };

    // The check of every command that needs a session: the fields it requires, the token,
    // then the session table. 0 with the session's engine, or the result code.
    int CheckSession(bool fields_present, const std::string& token,
                     std::shared_ptr<KVBTSession>& engine);
    int TouchSession(const std::string& token, std::shared_ptr<KVBTSession>& engine);

    void PlatformInfo(ORBIVEX_NAMESPACE::KVCommandResult& result);
    void Connect(const ORBIVEX_NAMESPACE::KVCommand& request,
                 ORBIVEX_NAMESPACE::KVCommandResult& result);
    void Disconnect(const ORBIVEX_NAMESPACE::KVCommand& request,
                    ORBIVEX_NAMESPACE::KVCommandResult& result);
    void KeepAlive(const ORBIVEX_NAMESPACE::KVCommand& request,
                   ORBIVEX_NAMESPACE::KVCommandResult& result);
    void AddTask(const ORBIVEX_NAMESPACE::KVCommand& request,
                 ORBIVEX_NAMESPACE::KVCommandResult& result);
    void SetSession(const ORBIVEX_NAMESPACE::KVCommand& request,
                    ORBIVEX_NAMESPACE::KVCommandResult& result);
    void ClearTask(const ORBIVEX_NAMESPACE::KVCommand& request,
                   ORBIVEX_NAMESPACE::KVCommandResult& result);
    void HandleCommand(const ORBIVEX_NAMESPACE::KVCommand& request,
                       ORBIVEX_NAMESPACE::KVCommandResult& result);
    void HandleTaskCommand(const ORBIVEX_NAMESPACE::KVTaskCommand& request,
                           ORBIVEX_NAMESPACE::KVTaskCommandResult& result);

    std::map<std::string, SessionEntry> sessions;
    const std::shared_ptr<KVSeedsManager> seed_store;
    KVMutex lock;
    std::atomic<std::uint64_t> tick{0};
};

}  // namespace TQ
