#!/usr/bin/python3
"""The stock engine (Debian's python3-libtorrent, the same 2.0.8) as an anchor for benchmarks.

  stock_engine.py seed --listen PORT --started K SAVE_DIR TORRENT...
      Seeds the torrents (the first K started, the rest paused), prints "ready" once the started
      ones seed, then sleeps without touching the session, so that only the engine's own threads
      run.

  stock_engine.py fetch --listen PORT [--product-settings] SAVE_DIR TORRENT URL
      Downloads the torrent from the web seed URL and prints "wall=SECONDS cpu=SECONDS" measured
      from the add to the finished alert, CPU over the whole process.

Everything stays on 127.0.0.1: no DHT, LSD, UPnP or NAT-PMP, no trackers.
"""
import argparse
import resource
import sys
import time

import libtorrent as lt

USER_AGENT = ("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/39.0.2171.95 Safari/537.36")


def loopback_pack(listen):
    """The engine's defaults with networking kept on 127.0.0.1 (no DHT, LSD, UPnP, NAT-PMP)."""
    return {
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "listen_interfaces": "127.0.0.1:%d" % listen,
        # every loopback peer shares 127.0.0.1
        "allow_multiple_connections_per_ip": True,
    }


def session(listen, product_settings):
    pack = loopback_pack(listen)
    # error, storage, tracker and status alerts, as the daemon asks for
    pack["alert_mask"] = 89
    if product_settings:
        # the daemon's own pack, less the settings only the patched engine has
        pack.update({
            "user_agent": USER_AGENT,
            "peer_fingerprint": lt.generate_fingerprint("LT", 1, 1, 0, 0),
            "always_send_user_agent": True,
            "announce_to_all_tiers": False,
            "announce_to_all_trackers": False,
            "dont_count_slow_torrents": False,
            "stop_tracker_timeout": 2,
            "mixed_mode_algorithm": 0,
            "tracker_backoff": 800,
            "in_enc_policy": 2,
            "out_enc_policy": 2,
            "aio_threads": 2,
            "max_queued_disk_bytes": 8 * 1024 * 1024,
        })
    return lt.session(pack)


def cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def seed(args):
    ses = session(args.listen, False)
    handles = []
    for i, path in enumerate(args.torrents):
        p = lt.add_torrent_params()
        p.ti = lt.torrent_info(path)
        p.save_path = args.save_dir
        # started ones are not auto-managed, so the queue never pauses them
        p.flags = lt.torrent_flags.seed_mode if i < args.started else lt.torrent_flags.paused
        handles.append(ses.add_torrent(p))
    started = handles[:args.started]
    deadline = time.time() + 120
    while time.time() < deadline:
        if all(h.status().is_seeding for h in started):
            break
        time.sleep(0.2)
    else:
        print("not seeding", flush=True)
        return 1
    ses.pop_alerts()
    print("ready", flush=True)
    while True:
        time.sleep(3600)


def fetch(args):
    ses = session(args.listen, args.product_settings)
    p = lt.add_torrent_params()
    p.ti = lt.torrent_info(args.torrent)
    p.save_path = args.save_dir
    p.url_seeds = [args.url]
    p.flags = 0
    wall0, cpu0 = time.monotonic(), cpu_seconds()
    h = ses.add_torrent(p)
    while True:
        ses.wait_for_alert(1000)
        for a in ses.pop_alerts():
            if isinstance(a, lt.torrent_finished_alert):
                print("wall=%.3f cpu=%.3f" % (time.monotonic() - wall0, cpu_seconds() - cpu0),
                      flush=True)
                return 0
            if isinstance(a, lt.torrent_error_alert):
                print("error: %s" % a.message(), flush=True)
                return 1
        if time.monotonic() - wall0 > 600:
            print("timed out at %.1f%%" % (h.status().progress * 100), flush=True)
            return 1


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="mode", required=True)
    s = sub.add_parser("seed")
    s.add_argument("--listen", type=int, required=True)
    s.add_argument("--started", type=int, required=True)
    s.add_argument("save_dir")
    s.add_argument("torrents", nargs="+")
    f = sub.add_parser("fetch")
    f.add_argument("--listen", type=int, required=True)
    f.add_argument("--product-settings", action="store_true")
    f.add_argument("save_dir")
    f.add_argument("torrent")
    f.add_argument("url")
    args = ap.parse_args()
    return seed(args) if args.mode == "seed" else fetch(args)


if __name__ == "__main__":
    sys.exit(main())
