/*
 * Answers serialized protobuf commands: one entry point takes service commands, the other commands
 * on a single task. Connecting checks a signature and hands out a token; commands on tasks and
 * settings must carry it, and it is decoded, then looked up in the session map, which yields the
 * engine and stamps the activity time. The lock guards that map and the adding and removing of
 * seeds; engine calls run outside it, on a shared pointer copied out first. A refused command is
 * reported as a result code, while bytes that cannot be parsed or written raise an exception.
 */
#include "KVDLService.h"

#include <openssl/crypto.h>

#include <stdexcept>
#include <vector>

#include "KVBTSession.h"
#include "KVMD5Utils.h"
#include "KVProductSettings.h"
#include "KVSecretDownload.h"
#include "KVSeedsManager.h"
#include "KVSharedLibrary.h"
#include "KVVersionInfo.h"

namespace TQ {

namespace pb = ORBIVEX_NAMESPACE;

namespace {

// Sessions whose last checked command is this many ticks old stop counting as activity.
constexpr std::uint64_t kActiveTicks = 15;

template <typename Result>
void SetCode(Result& result, int code) {
    // Codes also come from the engine as plain ints, and a protobuf enum field must not be given a
    // number outside its enum, so those become FAILED.
    result.set_code(pb::ResultCode_IsValid(code) ? static_cast<pb::ResultCode>(code) : pb::FAILED);
}

// Engine web-seed kind of the control schema's kind.
int EngineSeedKind(pb::WebSeedKind kind) {
    // The numbers match kExternalSeed, kVipSeed and kSvipSeed in web_arbitration.h and have to
    // change together with them. Without a default label, a compiler can warn when the schema
    // gains a kind.
    switch (kind) {
        case pb::EXTERNAL_SEED:
            return 2;
        case pb::VIP_SEED:
            return 3;
        case pb::SVIP_SEED:
            return 4;
        case pb::URL_SEED:
            break;
    }
    return 0;
}

std::int32_t Low32(std::int64_t value) {
    // Keeps the low 32 bits instead of clamping: 4294967297 becomes 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

template <typename Request, typename Result, typename Handle>
std::string Exec(const std::string& bytes, Handle handle) {
    Request request;
    // Parsing fails on missing required fields as well as on malformed bytes. It throws before the
    // handler runs, so nothing has changed by then; a failure to serialize comes after the command
    // has taken effect.
    if (!request.ParseFromString(bytes))
        throw std::runtime_error("failed");
    Result result;
    handle(request, result);
    // A command without handling answers with nothing present, so the writer must not insist
    // on the required code.
    std::string out;
    if (!result.SerializePartialToString(&out))
        throw std::runtime_error("failed");
    return out;
}

}  // namespace

KVDLService::KVDLService(std::shared_ptr<KVSeedsManager> seed_store)
    : seed_store(std::move(seed_store)) {}

KVDLService::~KVDLService() = default;

std::string KVDLService::ExecCommand(const std::string& request) {
    return Exec<pb::KVCommand, pb::KVCommandResult>(
        request,
        [this](const pb::KVCommand& req, pb::KVCommandResult& res) { HandleCommand(req, res); });
}

std::string KVDLService::ExecTaskCommand(const std::string& request) {
    return Exec<pb::KVTaskCommand, pb::KVTaskCommandResult>(
        request, [this](const pb::KVTaskCommand& req, pb::KVTaskCommandResult& res) {
            HandleTaskCommand(req, res);
        });
}

// Looks only at the token itself, not at the session map, so the token of a disconnected session
// still passes here and is turned down later by TouchSession. A token holding the marker and
// nothing after it is refused.
int KVDLService::VerifyToken(const std::string& token) const {
    std::string plain;
    if (!KVSecretDownload::DecodeData(KVKeyTypes::kToken, token, plain))
        return pb::BAD_SESSION;
    const std::string marker = ProductSettings::TokenMarker();
    if (plain.size() <= marker.size())
        return pb::BAD_SESSION;
    if (plain.compare(0, marker.size(), marker) != 0)
        return pb::BAD_SESSION;
    return pb::OK;
}

bool KVDLService::CheckConnect(const pb::KVCommand_ConnectParam& connect,
                               std::string& token) const {
    // The client has to join the same four parts in this order, or the digests differ.
    const std::string expected =
        KVMD5Utils::GetMD5String(connect.client_id() + ProductSettings::SigningConstant() +
                                 connect.client_tag() + connect.nonce());
    const std::string& given = connect.signature();
    // The sizes are compared first because CRYPTO_memcmp reads the expected length from both
    // buffers. Its running time does not depend on where the first difference is.
    if (given.size() != expected.size() ||
        CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
        return false;
    }
    std::string text;
    // The marker goes in front because VerifyToken looks for it at the start. The caller's token
    // is written only on success.
    if (!KVSecretDownload::EncodeData(
            KVKeyTypes::kToken,
            ProductSettings::TokenMarker() + connect.client_id() + connect.client_tag(), text)) {
        return false;
    }
    token = std::move(text);
    return true;
}

int KVDLService::CountActiveSessions(std::uint64_t now) {
    KVMutexLock guard(lock);
    int active = 0;
    for (const auto& entry : sessions) {
        // At tick 100 a session stamped at 86 still counts and one stamped at 85 does not. Stamps
        // come from TouchSession; connecting does not set one.
        if (now - entry.second.last_tick < kActiveTicks)
            ++active;
    }
    return active;
}

int KVDLService::SeedCount() {
    KVMutexLock guard(lock);
    return seed_store ? seed_store->SeedCount() : 0;
}

// The order of the checks settles which code a client sees: missing field, then bad token, then
// not connected. The engine is filled in only when the result is OK.
int KVDLService::CheckSession(bool fields_present, const std::string& token,
                              std::shared_ptr<KVBTSession>& engine) {
    if (!fields_present)
        return pb::MISSING_FIELD;
    int code = VerifyToken(token);
    if (code != pb::OK)
        return code;
    return TouchSession(token, engine);
}

int KVDLService::TouchSession(const std::string& token, std::shared_ptr<KVBTSession>& engine) {
    KVMutexLock guard(lock);
    auto it = sessions.find(token);
    if (it == sessions.end())
        return pb::NOT_CONNECTED;
    it->second.last_tick = tick.load();
    // Copying the shared pointer under the lock keeps the engine alive for the caller even if
    // another thread disconnects this session meanwhile.
    engine = it->second.engine;
    return pb::OK;
}

void KVDLService::HandleCommand(const pb::KVCommand& request, pb::KVCommandResult& result) {
    // A type without a case leaves the result empty, which is why Exec serializes without
    // insisting on required fields.
    switch (request.type()) {
        case pb::NONE:
            return;
        case pb::GET_PLATFORM_INFO:
            return PlatformInfo(result);
        case pb::CONNECT:
            return Connect(request, result);
        case pb::DISCONNECT:
            return Disconnect(request, result);
        case pb::KEEP_ALIVE:
            return KeepAlive(request, result);
        case pb::ADD_TASK:
            return AddTask(request, result);
        case pb::SET_SESSION:
            return SetSession(request, result);
        case pb::CLEAR_TASK:
            return ClearTask(request, result);
    }
}

void KVDLService::PlatformInfo(pb::KVCommandResult& result) {
    auto* platform = result.mutable_platform();
    platform->set_build_stamp(KVVersionInfo::BuildStamp());
    platform->set_module_path(KVSharedLibrary::GetModuleFullName());
    SetCode(result, pb::OK);
}

void KVDLService::Connect(const pb::KVCommand& request, pb::KVCommandResult& result) {
    // The client tag and nonce are not required here; when absent, their default values go into
    // the digest.
    if (!request.has_connect() || !request.connect().has_client_id() ||
        !request.connect().has_signature()) {
        return SetCode(result, pb::MISSING_FIELD);
    }
    std::string token;
    if (!CheckConnect(request.connect(), token))
        return SetCode(result, pb::BAD_SESSION);
    result.set_session(token);
    seed_store->EnsureSession();
    std::shared_ptr<KVBTSession> engine = seed_store->GetSession();
    // Tested before it enters the map, because TouchSession hands out the stored pointer without
    // looking at it and the handlers dereference it at once.
    if (!engine)
        return SetCode(result, pb::NO_ENGINE);
    {
        KVMutexLock guard(lock);
        // A reconnect keeps the entry's activity time.
        sessions[token].engine = std::move(engine);
    }
    SetCode(result, pb::OK);
}

void KVDLService::Disconnect(const pb::KVCommand& request, pb::KVCommandResult& result) {
    SetCode(result, pb::OK);
    result.set_session(request.session());
    KVMutexLock guard(lock);
    // Erasing an unknown token does nothing, so disconnecting twice also answers OK. Only the
    // map's reference to the engine is dropped.
    sessions.erase(request.session());
}

void KVDLService::KeepAlive(const pb::KVCommand& request, pb::KVCommandResult& result) {
    std::shared_ptr<KVBTSession> engine;
    // This check is the whole command: passing it stamps the session's activity time.
    int code = CheckSession(request.has_session(), request.session(), engine);
    if (code != pb::OK)
        return SetCode(result, code);
    SetCode(result, pb::OK);
    result.set_session(request.session());
}

void KVDLService::AddTask(const pb::KVCommand& request, pb::KVCommandResult& result) {
    std::shared_ptr<KVBTSession> engine;
    int code = CheckSession(request.has_session() && request.has_task(), request.session(), engine);
    if (code != pb::OK)
        return SetCode(result, code);
    {
        // Seeds of the same task give way to the new one.
        KVMutexLock guard(lock);
        seed_store->RemoveSeeds(request.task(), false, false);
    }
    *result.mutable_task() = request.task();
    result.mutable_torrent();
    std::string key;
    std::string error;
    // The engine is given the reply's own task and torrent, so whatever it writes there reaches
    // the client and, for a seed, the seed store.
    code = engine->AddTask(key, *result.mutable_task(), error, result.mutable_torrent());
    if (code == pb::OK && request.task().seed()) {
        KVMutexLock guard(lock);
        seed_store->AddSeed(engine, key, result.task());
    }
    // Asking for the mutable torrent marks it as present even if nothing was filled in, so it is
    // removed unless both the file count and the total size are known.
    if (!result.torrent().has_file_count() || !result.torrent().has_total_size()) {
        result.clear_torrent();
    }
    // Unlike the early returns above, a failed add still reports the key, the session and the
    // engine's error text.
    SetCode(result, code);
    result.set_task_key(key);
    result.set_session(request.session());
    result.set_error(error);
}

void KVDLService::SetSession(const pb::KVCommand& request, pb::KVCommandResult& result) {
    if (!request.has_session())
        return SetCode(result, pb::MISSING_FIELD);
    // CheckSession is not used because the seed limit is applied between its two steps: a valid
    // token is enough for that limit, while the engine's settings need a connected session.
    int code = VerifyToken(request.session());
    if (code != pb::OK)
        return SetCode(result, code);
    const pb::KVCommand_SessionSetting& setting = request.setting();
    // Applies even when the session turns out not to be connected.
    if (setting.has_max_active_seeds()) {
        seed_store->SetMaxActiveSeeds(Low32(setting.max_active_seeds()));
    }
    std::shared_ptr<KVBTSession> engine;
    code = TouchSession(request.session(), engine);
    if (code != pb::OK)
        return SetCode(result, code);
    engine->ApplySessionSetting(setting);
    SetCode(result, pb::OK);
    result.set_session(request.session());
}

void KVDLService::ClearTask(const pb::KVCommand& request, pb::KVCommandResult& result) {
    std::shared_ptr<KVBTSession> engine;
    int code = CheckSession(request.has_session(), request.session(), engine);
    if (code != pb::OK)
        return SetCode(result, code);
    // Neither part is checked for presence; a missing one reads as its schema defaults.
    const pb::KVTaskParam& task = request.task();
    const pb::KVCommand_ClearTaskOption& clear = request.clear();
    {
        KVMutexLock guard(lock);
        seed_store->RemoveSeeds(task, clear.delete_meta_files(), clear.delete_data());
    }
    engine->ClearTask(task, clear.delete_data(), clear.delete_meta_files());
    SetCode(result, pb::OK);
    result.set_session(request.session());
}

void KVDLService::HandleTaskCommand(const pb::KVTaskCommand& request,
                                    pb::KVTaskCommandResult& result) {
    std::shared_ptr<KVBTSession> engine;
    // Only the fields common to all task commands are required here. The stop, option and URL
    // fields are passed on as they are, with defaults where absent.
    int code = CheckSession(request.has_type() && request.has_session() && request.has_task_key(),
                            request.session(), engine);
    if (code != pb::OK)
        return SetCode(result, code);
    const std::string& key = request.task_key();
    switch (request.type()) {
        case pb::RESUME:
            code = engine->ResumeTask(key);
            break;
        case pb::STOP:
            code = engine->StopTask(key, request.stop());
            break;
        case pb::RECHECK:
            code = engine->RecheckTask(key);
            break;
        case pb::QUERY_STATUS: {
            TaskStatusRecord record{};
            code = engine->GetTaskStatus(record, key);
            if (code == pb::OK) {
                // The reply is the struct's raw memory, so its members, their order and padding
                // act as a wire format: a change to the record has to reach whoever reads it.
                result.set_data(reinterpret_cast<const char*>(&record), sizeof(record));
            }
            break;
        }
        case pb::SET_OPTION:
            code = engine->SetTaskOption(key, request.option());
            break;
        case pb::MAKE_SEED: {
            pb::KVTaskParam param;
            code = engine->GetTaskParam(param, key);
            if (code == pb::OK) {
                // The flag is set on a copy of the task's parameters, since the task may have been
                // added without it. The lock is taken only now, after the engine has answered.
                param.set_seed(true);
                KVMutexLock guard(lock);
                seed_store->AddSeed(engine, key, param);
            }
            break;
        }
        case pb::ADD_WEB_SEEDS: {
            std::vector<std::string> urls(request.urls().begin(), request.urls().end());
            code =
                engine->AddWebSeeds(key, urls, EngineSeedKind(request.url_kind()), request.force());
            break;
        }
        case pb::REMOVE_WEB_SEEDS: {
            std::vector<std::string> urls(request.urls().begin(), request.urls().end());
            code = engine->RemoveWebSeeds(key, urls);
            break;
        }
    }
    SetCode(result, code);
}

}  // namespace TQ
