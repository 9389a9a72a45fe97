/*
 * Keeps one control service alive for the whole process and brings it back to a known state before
 * an input runs. Construction checks the network, sets the environment, creates the store and the
 * service on top of it, and then makes the torrent from a data file that Prepare() has already
 * written. For an input, Prepare() comes first and Adapt() second, because a reconnect in
 * Prepare() replaces the token that Live() puts in place of the placeholder.
 */
#include "ServiceFixture.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "FuzzSupport.h"
#include "KVBTSession.h"
#include "KVConnectSignature.h"
#include "KVDLService.h"
#include "KVSeedsManager.h"
#include "TempDir.h"
#include "TorrentMaker.h"

namespace TQ::fuzz {

namespace pb = ORBIVEX_NAMESPACE;
namespace fs = std::filesystem;

namespace {

constexpr char kClientId[] = "fuzz-client";
constexpr char kClientTag[] = "fuzz-tag";
constexpr char kFixtureFile[] = "fixture.bin";
constexpr std::uint64_t kFixtureSize = 64 * 1024;
constexpr std::uint32_t kFixtureSeed = 7;
// 64 KiB of data in 16 KiB pieces gives a torrent of four pieces.
constexpr int kFixturePiece = 16 * 1024;

std::string ConnectRequest() {
    pb::KVCommand c;
    c.set_type(pb::CONNECT);
    auto* connect = c.mutable_connect();
    connect->set_client_id(kClientId);
    connect->set_client_tag(kClientTag);
    connect->set_nonce("0");
    // Signs the same id, tag and nonce that the request carries; change them together.
    connect->set_signature(SignConnect(kClientId, kClientTag, "0"));
    return c.SerializeAsString();
}

}  // namespace

pb::KVTaskParam FixtureTaskParam() {
    pb::KVTaskParam p;
    p.set_torrent_path(kFixtureTorrent);
    p.set_save_path(kFixtureSave);
    p.set_resume_path(kFixtureResume);
    return p;
}

ServiceFixture& ServiceFixture::Get() {
    // Uses new because make_unique cannot reach the private constructor. The scratch directory is
    // finished before this object is, so at exit the service is destroyed first and the directory
    // removed after it.
    static const std::unique_ptr<ServiceFixture> fixture(new ServiceFixture());
    return *fixture;
}

ServiceFixture::ServiceFixture() {
    RequireLoopbackOnly();
    ::setenv("RERERIDAZE_ENGINE_SETTINGS",
             "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
             "listen_interfaces=127.0.0.1:0",
             1);
    ::setenv("RERERIDAZE_TRACKERS", "", 1);
    ::setenv("RERERIDAZE_STAT_SERVER", "", 1);
    store_ = std::make_shared<KVSeedsManager>(ScratchDir() + "/seeds.pb");
    service_ = std::make_unique<KVDLService>(store_);
    // Only the client session and the data file come out of this call: fixture_torrent_ is still
    // empty, so no torrent is written back, and without a key no task can be asked for.
    Prepare(false);
    const auto made =
        ::TQ::testing::MakeTorrent(Confine(std::string(kFixtureSave) + "/" + kFixtureFile),
                                   Confine(kFixtureTorrent), {}, {}, kFixturePiece);
    fixture_key_ = made.info_hash_hex;
    fixture_torrent_ = ::TQ::testing::ReadFile(made.path);
}

// Defined here because the header only forward-declares KVDLService, and unique_ptr needs the
// complete type to delete it.
ServiceFixture::~ServiceFixture() = default;

void ServiceFixture::Prepare(bool with_task) {
    // Connect only when the session is gone, so the session table does not grow per input.
    pb::KVCommand alive;
    alive.set_type(pb::KEEP_ALIVE);
    alive.set_session(token_);
    pb::KVCommandResult result;
    if (token_.empty() ||
        !result.ParseFromString(service_->ExecCommand(alive.SerializeAsString())) ||
        result.code() != pb::OK) {
        if (!result.ParseFromString(service_->ExecCommand(ConnectRequest())) ||
            result.code() != pb::OK) {
            throw std::runtime_error("the fixture cannot connect");
        }
        token_ = result.session();
    }

    const std::string data = Confine(std::string(kFixtureSave) + "/" + kFixtureFile);
    std::error_code ec;
    // Compares only the size, so data changed at equal length stays. If file_size fails it returns
    // the largest value, which also leads to a rewrite. Size and seed are the same each time
    // because the torrent's hashes were taken from the first file.
    if (!fs::is_regular_file(data, ec) || fs::file_size(data, ec) != kFixtureSize) {
        fs::create_directories(Confine(kFixtureSave), ec);
        ::TQ::testing::WriteRandomFile(data, kFixtureSize, kFixtureSeed);
    }
    // Written back from memory: the engine may still be deleting the data it was told to.
    if (!fixture_torrent_.empty() && !fs::is_regular_file(Confine(kFixtureTorrent), ec))
        ::TQ::testing::WriteFile(Confine(kFixtureTorrent), fixture_torrent_);
    if (!with_task)
        return;
    std::shared_ptr<KVBTSession> engine = store_->GetSession();
    pb::KVTaskParam running;
    // A task the engine still knows under this key is left as it is, whatever an earlier input did
    // to its options.
    if (engine->GetTaskParam(running, fixture_key_) == pb::OK)
        return;
    pb::KVTaskParam param = FixtureTaskParam();
    Adapt(param);
    std::string key;
    std::string error;
    engine->AddTask(key, param, error, nullptr);
}

// Matches the whole value only; other text passes through unchanged, so an input can still present
// a wrong token or key.
std::string ServiceFixture::Live(const std::string& value) const {
    if (value == kSessionPlaceholder)
        return token_;
    if (value == kTaskPlaceholder)
        return fixture_key_;
    return value;
}

void ServiceFixture::Adapt(pb::KVTaskParam& param) const {
    // Tests presence first, because setting an absent field would make it present and change the
    // request. "../../x" becomes x below the scratch directory.
    if (param.has_torrent_path())
        param.set_torrent_path(Confine(param.torrent_path()));
    if (param.has_save_path())
        param.set_save_path(Confine(param.save_path()));
    if (param.has_resume_path())
        param.set_resume_path(Confine(param.resume_path()));
    // The engine writes the first file under this name, and clearing deletes it.
    if (param.has_name())
        param.set_name(RelativeInside(param.name()));
}

void ServiceFixture::Adapt(pb::KVCommand& command) const {
    if (command.has_session())
        command.set_session(Live(command.session()));
    if (command.has_task())
        Adapt(*command.mutable_task());
}

void ServiceFixture::Adapt(pb::KVTaskCommand& command) const {
    if (command.has_session())
        command.set_session(Live(command.session()));
    if (command.has_task_key())
        command.set_task_key(Live(command.task_key()));
}

}  // namespace TQ::fuzz
