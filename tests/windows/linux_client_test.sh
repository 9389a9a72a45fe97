#!/usr/bin/env bash
# The Windows daemon under wine serves the Linux client over 127.0.0.1: it writes its descriptor
# where the front-end asked, answers platform and connect, adds a task from a torrent whose data
# is already there (paths handed over on wine's Z: drive) and reports it seeding, then ends by
# its exit event, set from a Windows program by the name in its descriptor.
#
#   linux_client_test.sh LINUX-CLI WINDOWS-BIN-DIR      (run under the suite's WINEPREFIX)
set -euo pipefail

cli=$1
bin=$2
dir=$(mktemp -d /tmp/rrz-wincli.XXXXXX)
daemon=""
cleanup() {
  [[ -n $daemon ]] && kill "$daemon" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -f $dir/daemon.log ]] && tail -30 "$dir/daemon.log" >&2
  exit 1
}

# A 100000-byte download and its torrent (16 KiB pieces).
mkdir -p "$dir/save"
python3 - "$dir" <<'PY'
import hashlib, os, sys
d = sys.argv[1]
data = os.urandom(100000)
open(os.path.join(d, "save", "a.bin"), "wb").write(data)
piece = 16384
pieces = b"".join(hashlib.sha1(data[i:i + piece]).digest() for i in range(0, len(data), piece))
def ben(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    return b"d" + b"".join(ben(k) + ben(v[k]) for k in sorted(v)) + b"e"
info = {"length": len(data), "name": "a.bin", "piece length": piece, "pieces": pieces}
open(os.path.join(d, "a.torrent"), "wb").write(ben({"info": info}))
print(hashlib.sha1(ben(info)).hexdigest(), file=open(os.path.join(d, "key"), "w"))
PY
key=$(cat "$dir/key")

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
first=$(free_port)
listen=$(free_port)
export RERERIDAZE_PORT_RANGE="$first-$((first + 500 > 65535 ? 65535 : first + 500))"
export RERERIDAZE_TRACKERS="" RERERIDAZE_STAT_SERVER="http://127.0.0.1:9/"
export RERERIDAZE_ENGINE_SETTINGS="enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,listen_interfaces=127.0.0.1:$listen"
export WINEDEBUG=-all
wine "$bin/rereridaze.exe" -runtime "Z:${dir//\//\\}\\runtime.xml" >"$dir/daemon.log" 2>&1 &
daemon=$!

rt=$dir/runtime.xml
for _ in $(seq 1 120); do
  [[ -s $rt ]] && grep -q '<PORT>' "$rt" && break
  kill -0 "$daemon" 2>/dev/null || fail "the daemon ended before writing its descriptor"
  sleep 0.5
done
[[ -s $rt ]] || fail "no descriptor at $rt"

platform=$("$cli" platform --runtime "$rt" --json) || fail "platform: $platform"
grep -q '"code": 0' <<<"$platform" || fail "platform: $platform"
token=$("$cli" connect --runtime "$rt") || fail "connect"
[[ -n $token ]] || fail "connect printed no token"

added=$("$cli" add "$dir/a.torrent" --save "$dir/save" --wine --session "$token" --runtime "$rt" \
  --json) || fail "add: $added"
grep -q "\"task_key\": \"$key\"" <<<"$added" || fail "add: $added"
grep -q '"save_path": "Z:\\\\tmp\\\\' <<<"$added" || fail "add: the daemon was not handed a Z: path: $added"

state=""
for _ in $(seq 1 60); do
  status=$("$cli" status "$key" --session "$token" --runtime "$rt" --json) || fail "status: $status"
  state=$(python3 -c 'import json, sys; print(json.load(sys.stdin)["state_name"])' <<<"$status")
  [[ $state == seeding ]] && break
  sleep 0.5
done
[[ $state == seeding ]] || fail "the task with its data present is $state, not seeding: $status"
grep -q '"progress": 1' <<<"$status" || fail "status: $status"

exit_event=$(sed -n 's:.*<EXIT_EVENT>\(.*\)</EXIT_EVENT>.*:\1:p' "$rt")
[[ -n $exit_event ]] || fail "no exit event in the descriptor: $(cat "$rt")"
wine "$bin/win_probe.exe" set-event "$exit_event" || fail "set-event $exit_event"
code=0
wait "$daemon" || code=$?
daemon=""
[[ $code == 0 ]] || fail "the daemon ended with $code"
echo "PASS: platform, connect, add and status from Linux; exit by the event $exit_event"
