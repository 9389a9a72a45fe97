// A real engine session on loopback for the engine extension tests, with its alerts pumped by
// the test thread: log lines are kept, other alerts are offered to the waiting predicate.
#pragma once

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TQ::engine_ext {

// DHT, LSD, UPnP and NAT-PMP off, listening on 127.0.0.1 only, every log alert on.
libtorrent::settings_pack LoopbackSettings();

class EngineSession {
public:
    // `tweak` adjusts the settings before the session starts.
    explicit EngineSession(const std::function<void(libtorrent::settings_pack&)>& tweak = {});
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    libtorrent::session& ses() { return *ses_; }

    // Adds a torrent and waits until it is added.
    libtorrent::torrent_handle Add(libtorrent::add_torrent_params atp);

    // Pumps alerts until `pred` accepts one (it sees each alert once) or the time-out passes.
    bool WaitForAlert(const std::function<bool(const libtorrent::alert*)>& pred,
                      std::chrono::seconds timeout = std::chrono::seconds(60));
    // Pumps alerts until `cond` holds or the time-out passes.
    bool WaitUntil(const std::function<bool()>& cond,
                   std::chrono::seconds timeout = std::chrono::seconds(60));
    // Pumps alerts for a while.
    void Run(std::chrono::milliseconds duration);

    // Log lines (torrent, session and peer logs) seen so far.
    const std::vector<std::string>& Logs() const { return logs_; }
    std::size_t CountLogs(const std::string& needle) const;
    std::vector<std::string> LogsWith(const std::string& needle) const;

private:
    bool Pump(const std::function<bool(const libtorrent::alert*)>& pred);

    std::unique_ptr<libtorrent::session> ses_;
    std::vector<std::string> logs_;
};

// Resume data of a torrent, as the engine saves it.
libtorrent::entry SaveResume(EngineSession& s, const libtorrent::torrent_handle& h);
// Add parameters read back from bencoded resume data.
libtorrent::add_torrent_params FromResume(const libtorrent::entry& resume);

// `size` random bytes in <dir>/data/file.bin and a v1 torrent of them; returns the torrent's path.
std::string MakeDataTorrent(const std::string& dir, std::uint64_t size, std::uint32_t seed,
                            const std::vector<std::string>& trackers = {});
// Add parameters for a torrent file, saving into `save_path`.
libtorrent::add_torrent_params TorrentParams(const std::string& torrent,
                                             const std::string& save_path);

}  // namespace TQ::engine_ext
