#!/usr/bin/env bash
# Sets everything up and runs the daemon on a default runtime directory, on loopback only:
# no DHT, LSD, UPnP or NAT-PMP, no built-in trackers, no statistics server.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
scripts/build.sh >&2

RUNTIME_DIR=${RERERIDAZE_RUNTIME_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/rereridaze/runtime}
mkdir -p "$RUNTIME_DIR"
PEER_PORT=${RERERIDAZE_PEER_PORT:-6890}
export RERERIDAZE_ENGINE_SETTINGS="enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,listen_interfaces=127.0.0.1:${PEER_PORT}"
export RERERIDAZE_TRACKERS=""
export RERERIDAZE_STAT_SERVER="${RERERIDAZE_STAT_SERVER:-}"

echo "runtime descriptor: $RUNTIME_DIR/runtime.xml (the daemon leaves after ~20 s without clients)" >&2
exec build/bin/rereridaze -runtime "$RUNTIME_DIR/runtime.xml"
