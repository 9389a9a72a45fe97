/*
 * Drives a libtorrent session from the caller's thread: alerts leave the session only through
 * Pump, which the waiting methods call in a loop until their condition holds or a deadline passes.
 * Pump also copies the text of log alerts into logs_, so CountLogs and LogsWith see only what
 * earlier waits have drained. The free functions make a torrent and its add parameters, and take
 * resume data from a live handle to an entry and back to add parameters. A wait that runs out
 * returns false, while failing to add, save or read a torrent throws std::runtime_error.
 */
#include "engine_session.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "TorrentMaker.h"

namespace lt = libtorrent;

namespace TQ::engine_ext {

lt::settings_pack LoopbackSettings() {
    lt::settings_pack p;
    p.set_bool(lt::settings_pack::enable_dht, false);
    p.set_bool(lt::settings_pack::enable_lsd, false);
    p.set_bool(lt::settings_pack::enable_upnp, false);
    p.set_bool(lt::settings_pack::enable_natpmp, false);
    // Port 0 lets the system pick a free port, so two sessions in one test do not collide;
    // listen_port() tells which one it got.
    p.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    p.set_int(lt::settings_pack::alert_mask, lt::alert_category::all);
    // A full queue drops further alerts, and with every category on a test can fall far behind
    // between two pumps.
    p.set_int(lt::settings_pack::alert_queue_size, 1000000);
    // every peer of a test is on 127.0.0.1
    p.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    return p;
}

EngineSession::EngineSession(const std::function<void(lt::settings_pack&)>& tweak) {
    lt::settings_pack p = LoopbackSettings();
    // The default argument is an empty function, and calling that would throw. The tweak runs
    // last, so it can override any loopback setting.
    if (tweak)
        tweak(p);
    ses_ = std::make_unique<lt::session>(p);
}

lt::torrent_handle EngineSession::Add(lt::add_torrent_params atp) {
    lt::error_code ec;
    lt::torrent_handle h = ses_->add_torrent(std::move(atp), ec);
    if (ec)
        throw std::runtime_error("add_torrent: " + ec.message());
    return h;
}

bool EngineSession::Pump(const std::function<bool(const lt::alert*)>& pred) {
    std::vector<lt::alert*> alerts;
    // The pointers stay valid only until the next pop_alerts, so a predicate must copy what it
    // wants to keep.
    ses_->pop_alerts(&alerts);
    bool hit = false;
    for (const lt::alert* a : alerts) {
        switch (a->type()) {
            case lt::torrent_log_alert::alert_type:
                logs_.push_back(lt::alert_cast<lt::torrent_log_alert>(a)->log_message());
                break;
            case lt::log_alert::alert_type:
                logs_.push_back(lt::alert_cast<lt::log_alert>(a)->log_message());
                break;
            case lt::peer_log_alert::alert_type:
                logs_.push_back(lt::alert_cast<lt::peer_log_alert>(a)->log_message());
                break;
            default:
                break;
        }
        // After a hit the predicate is not called again, so what it captured stays as the hit left
        // it, but the loop goes on to keep the log lines in the rest of the batch.
        if (!hit && pred && pred(a))
            hit = true;
    }
    return hit;
}

bool EngineSession::WaitForAlert(const std::function<bool(const lt::alert*)>& pred,
                                 std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Returns as soon as an alert is queued and pops nothing; the 100 ms cap makes the loop
        // look at the deadline even in a silent session.
        ses_->wait_for_alert(std::chrono::milliseconds(100));
        if (Pump(pred))
            return true;
    }
    return false;
}

// The condition is polled after each pump, so it need not be tied to an alert. Alerts popped here
// reach no predicate: one that a later WaitForAlert needs must not arrive during this wait.
bool EngineSession::WaitUntil(const std::function<bool()>& cond, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        ses_->wait_for_alert(std::chrono::milliseconds(100));
        Pump({});
        if (cond())
            return true;
    }
    return false;
}

void EngineSession::Run(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        // The deadline is looked at only between waits, so Run(10ms) can last about 100 ms in a
        // quiet session.
        ses_->wait_for_alert(std::chrono::milliseconds(100));
        Pump({});
    }
}

std::size_t EngineSession::CountLogs(const std::string& needle) const {
    return LogsWith(needle).size();
}

std::vector<std::string> EngineSession::LogsWith(const std::string& needle) const {
    std::vector<std::string> out;
    for (const auto& l : logs_) {
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    }
    return out;
}

lt::entry SaveResume(EngineSession& s, const lt::torrent_handle& h) {
    // The save is asynchronous and answers with an alert. The info dictionary goes in too, so the
    // result can be added again without the torrent file.
    h.save_resume_data(lt::torrent_handle::save_info_dict);
    lt::entry out;
    const bool saved = s.WaitForAlert([&](const lt::alert* a) {
        if (const auto* r = lt::alert_cast<lt::save_resume_data_alert>(a)) {
            if (r->handle != h)
                return false;
            out = lt::write_resume_data(r->params);
            return true;
        }
        return lt::alert_cast<lt::save_resume_data_failed_alert>(a) != nullptr;
    });
    // A failure alert also ends the wait, but leaves the entry undefined, so the type check turns
    // it into the same exception as a time-out.
    if (!saved || out.type() != lt::entry::dictionary_t) {
        throw std::runtime_error("resume data not saved");
    }
    return out;
}

lt::add_torrent_params FromResume(const lt::entry& resume) {
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), resume);
    lt::error_code ec;
    lt::add_torrent_params atp = lt::read_resume_data(buf, ec);
    if (ec)
        throw std::runtime_error("read_resume_data: " + ec.message());
    return atp;
}

std::string MakeDataTorrent(const std::string& dir, std::uint64_t size, std::uint32_t seed,
                            const std::vector<std::string>& trackers) {
    std::filesystem::create_directories(dir + "/data");
    TQ::testing::WriteRandomFile(dir + "/data/file.bin", size, seed);
    return TQ::testing::MakeTorrent(dir + "/data/file.bin", dir + "/t.torrent", trackers).path;
}

lt::add_torrent_params TorrentParams(const std::string& torrent, const std::string& save_path) {
    lt::add_torrent_params atp;
    // Throws if the file cannot be read or parsed.
    atp.ti = std::make_shared<lt::torrent_info>(torrent);
    atp.save_path = save_path;
    return atp;
}

}  // namespace TQ::engine_ext
