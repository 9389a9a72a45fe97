// Test access to the engine state behind a KVBTSession.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "KVBTSession.h"
#include "KVBTSessionImpl.h"

namespace TQ {

struct KVBTSessionProbe {
    static lt::session& Engine(KVBTSession& s) { return *s.impl->engine_session; }
    static lt::torrent_handle Handle(KVBTSession& s, const std::string& key) {
        auto task = s.impl->Find(key);
        return task ? task->handle : lt::torrent_handle();
    }
    // Resume files are written with `write` from here on (after what is queued already).
    static void UseResumeWrites(KVBTSession& s, KVResumeWriter::WriteFunction write) {
        KVMutexLock guard(s.impl->lock);
        s.impl->resume_writer = std::make_unique<KVResumeWriter>(std::move(write));
    }
    static void FlushResumeWrites(KVBTSession& s) { s.impl->resume_writer->Flush(); }
    static bool ResumeWriteQueued(KVBTSession& s, const std::string& path) {
        return s.impl->resume_writer->Queued(path);
    }
    static bool ResumeRemovalQueued(KVBTSession& s, const std::string& path) {
        return s.impl->resume_writer->RemovalQueued(path);
    }
    // Moves the task's last poll-triggered resume save back in time.
    static void AgePollSave(KVBTSession& s, const std::string& key, std::chrono::seconds by) {
        auto task = s.impl->Find(key);
        if (!task)
            return;
        KVMutexLock guard(s.impl->lock);
        task->last_poll_save -= by;
    }
    // Whether an AddTask is between registering its record and finishing.
    static bool AddInFlight(KVBTSession& s) {
        KVMutexLock guard(s.impl->lock);
        return !s.impl->adding.empty();
    }
    // Hands an event to the wrapper as the engine would.
    static void Post(KVBTSession& s, const lt::alert& a) { s.impl->OnAlert(&a); }
};

}  // namespace TQ
