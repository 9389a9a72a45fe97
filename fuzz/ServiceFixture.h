// The control service as the daemon runs it (seed store, engine session on loopback, a connected
// client session), for the targets that feed it requests.
//
// Inputs name the session as "@session" and the fixture torrent's task key as "@task": tokens
// are keyed per process, so a stored input cannot hold a live one. Every path a request names is
// put below the scratch directory before the request runs.
#pragma once

#include <memory>
#include <string>

#include "kvdlservice.pb.h"

namespace TQ {
class KVDLService;
class KVSeedsManager;
}  // namespace TQ

namespace TQ::fuzz {

inline constexpr char kSessionPlaceholder[] = "@session";
inline constexpr char kTaskPlaceholder[] = "@task";
// The fixture torrent and its data, relative to the scratch directory.
inline constexpr char kFixtureTorrent[] = "fixture.torrent";
inline constexpr char kFixtureSave[] = "data";
inline constexpr char kFixtureResume[] = "fixture.resume";

class ServiceFixture {
public:
    // Created on first use (network check, engine session, fixture torrent); lives until exit.
    static ServiceFixture& Get();
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    KVDLService& service() { return *service_; }
    const std::string& fixture_key() const { return fixture_key_; }

    // Before each input: the client session is connected (an input may have disconnected it),
    // the fixture torrent and its data exist (an input may have deleted them), and, when asked,
    // the fixture task runs in the engine (an input may have stopped it).
    void Prepare(bool with_task);

    // Puts the live token, the fixture's task key and the scratch directory into a request.
    void Adapt(ORBIVEX_NAMESPACE::KVCommand& command) const;
    void Adapt(ORBIVEX_NAMESPACE::KVTaskCommand& command) const;

private:
    ServiceFixture();
    void Adapt(ORBIVEX_NAMESPACE::KVTaskParam& param) const;
    std::string Live(const std::string& value) const;

    std::shared_ptr<KVSeedsManager> store_;
    std::unique_ptr<KVDLService> service_;
    std::string token_;
    std::string fixture_key_;
    std::string fixture_torrent_;
};

// A request for the fixture task, with placeholders, as the stored inputs hold it.
ORBIVEX_NAMESPACE::KVTaskParam FixtureTaskParam();

}  // namespace TQ::fuzz
