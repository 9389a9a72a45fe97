#!/usr/bin/python3
"""A peer running the stock engine (Debian's python3-libtorrent), for benchmarks on loopback.

    stock_peer.py seed  TORRENT DATA_DIR PORT [name=value ...]
    stock_peer.py leech TORRENT SAVE_DIR PORT [name=value ...]

Settings are the engine's defaults (uTP and TCP on) plus loopback-only networking; name=value
pairs override them. `seed` prints "ready" once it seeds and runs until it is killed. `leech`
downloads and prints one line "first_byte_s=F done_s=D bytes=N", both times counted from the
moment the torrent is added.
"""
import sys
import time

import libtorrent as lt

from stock_engine import loopback_pack


def settings(port, overrides):
    s = loopback_pack(port)
    s["alert_mask"] = 0
    for kv in overrides:
        name, value = kv.split("=", 1)
        if value in ("true", "false"):
            s[name] = value == "true"
        elif value.lstrip("-").isdigit():
            s[name] = int(value)
        else:
            s[name] = value
    return s


def main():
    mode, torrent, directory, port = sys.argv[1:5]
    ses = lt.session(settings(int(port), sys.argv[5:]))
    ti = lt.torrent_info(torrent)
    if mode == "seed":
        h = ses.add_torrent({"ti": ti, "save_path": directory})
        while not h.status().is_seeding:
            if h.status().errc.value():
                sys.exit("seed: " + h.status().errc.message())
            time.sleep(0.05)
        print("ready", flush=True)
        while True:
            time.sleep(3600)
    start = time.monotonic()
    h = ses.add_torrent({"ti": ti, "save_path": directory})
    first = None
    while True:
        st = h.status()
        now = time.monotonic()
        if first is None and st.total_payload_download > 0:
            first = now
        if st.is_seeding:
            break
        time.sleep(0.005)
    print("first_byte_s=%.4f done_s=%.4f bytes=%d" % (first - start, now - start, ti.total_size()),
          flush=True)


if __name__ == "__main__":
    main()
