#!/usr/bin/env bash
# The Windows installer under wine, silently: it installs both programs and the uninstaller into
# the folder given with /D= (a name with Chinese and accented characters) and writes the uninstall
# entry, and nothing else in the registry names the folder; the installed daemon starts, writes
# its runtime descriptor, answers the installed client and ends with code 0 when the client
# asks; the uninstaller removes the files, the folder and the entry.
#
#   installer_test.sh SETUP-EXE VERSION WINDOWS-BIN-DIR      (run under the suite's WINEPREFIX)
set -euo pipefail

setup=$1
version=$2
bin=$3
dir=$(mktemp -d /tmp/rrz-install.XXXXXX)
daemon=""
cleanup() {
  [[ -n $daemon ]] && kill "$daemon" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
export WINEDEBUG=-all

fail() {
  echo "FAIL: $*" >&2
  [[ -f $dir/daemon.log ]] && tail -30 "$dir/daemon.log" >&2
  exit 1
}
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

[[ -f $setup ]] || fail "no installer at $setup (scripts/package.sh --windows builds it)"
subkey='Software\Microsoft\Windows\CurrentVersion\Uninstall\rereridaze'
entry="HKCU\\$subkey"
# A value of the entry in UTF-8 (wine's reg prints names in the console's code page).
value() { wine "$bin/win_probe.exe" reg-get "$subkey" "$1" | tr -d '\r'; }
# No space: wine quotes an argument with one, and the installer reads /D= only unquoted (from a
# Windows command line it takes the rest of the line, spaces and all).
target=$dir/程序-é

wine "$setup" /S "/D=$(winpath "$target")" || fail "the installer ended with $?"
for f in rereridaze.exe rereridaze-cli.exe uninstall.exe LICENSE.txt copyright.txt; do
  [[ -s $target/$f ]] || fail "$f is not installed in $target: $(ls -la "$target" 2>&1)"
done
[[ $(value DisplayVersion) == "REG_SZ $version" ]] || fail "no uninstall entry $entry"
[[ $(value DisplayName) == "REG_SZ rereridaze" ]] || fail "DisplayName: $(value DisplayName)"
uninstall=$(value UninstallString)
[[ $uninstall == "REG_SZ \"$(winpath "$target")\\uninstall.exe\"" ]] ||
  fail "UninstallString: $uninstall"
# The registry's lines that name the installed folder, "[key]: line", outside the uninstall entry
# too when asked: an autostart, a file association, an App Paths or PATH entry would name it.
naming_folder() {
  local hive
  for hive in HKCU HKLM; do
    wine reg export "$hive" "$(winpath "$dir/$hive.reg")" /y >/dev/null 2>&1 ||
      fail "reg export $hive"
    iconv -f UTF-16LE -t UTF-8 "$dir/$hive.reg" | tr -d '\r' |
      awk -v tag="$(basename "$dir")" -v all="$1" '
        /^\[/ { key = $0 }
        index($0, tag) && (all || key !~ /\\Uninstall\\rereridaze\]$/) { print key ": " $0 }'
  done
}
others=$(naming_folder 0)
[[ -z $others ]] || fail "registered beyond the uninstall entry: $others"

first=$(wine "$target/rereridaze-cli.exe" --version | head -n 1 | tr -d '\r')
[[ $first == "rereridaze-cli $version" ]] || fail "the installed client says '$first'"

# The installed daemon, loopback only, then ended by the installed client.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
export RERERIDAZE_PORT_RANGE="$port-$((port + 500 > 65535 ? 65535 : port + 500))"
export RERERIDAZE_TRACKERS="" RERERIDAZE_STAT_SERVER="http://127.0.0.1:9/"
export RERERIDAZE_ENGINE_SETTINGS="enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,listen_interfaces=127.0.0.1:$(free_port)"
rt=$dir/run/runtime.xml
mkdir -p "$dir/run"
wine "$target/rereridaze.exe" -runtime "$(winpath "$rt")" >"$dir/daemon.log" 2>&1 &
daemon=$!
ready=$(wine "$target/rereridaze-cli.exe" wait-ready --runtime "$(winpath "$rt")" --timeout 60 |
  tr -d '\r') || fail "the installed daemon did not become ready"
grep -q "<PORT>$ready</PORT>" "$rt" || fail "descriptor without port $ready: $(cat "$rt")"
grep -qF "<PATH>$(winpath "$target")" "$rt" || grep -qF "<PATH>Z:$target/rereridaze.exe" "$rt" ||
  fail "the descriptor does not name the installed daemon: $(cat "$rt")"
wine "$target/rereridaze-cli.exe" exit --runtime "$(winpath "$rt")" || fail "exit"
code=0
wait "$daemon" || code=$?
daemon=""
[[ $code == 0 ]] || fail "the installed daemon ended with $code"

# The uninstaller runs from a copy of itself and returns at once: wait for the files to go.
wine "$target/uninstall.exe" /S || fail "the uninstaller ended with $?"
for _ in $(seq 1 120); do
  [[ -e $target ]] || break
  sleep 0.5
done
[[ ! -e $target ]] || fail "left behind: $(ls -la "$target")"
if wine reg query "$entry" >/dev/null 2>&1; then
  fail "the uninstall entry is still there"
fi
left=$(naming_folder 1)
[[ -z $left ]] || fail "the registry still names the folder: $left"
echo "PASS: installed into $target, the daemon ran and ended, uninstalled"
