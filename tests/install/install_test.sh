#!/usr/bin/env bash
# Installs the build into a temporary prefix (cmake --install) and uses it as
# an installed program: the shipped files are where a desktop and man expect
# them and pass their validators, the installed fennick and halvora run with a
# fresh HOME and no --home, keep their files in the XDG folders only, and a
# second start finds what the first left.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
source "$(dirname "$0")/common.sh"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

# --- What lands where --------------------------------------------------------
for f in bin/halvora bin/fennick share/applications/halvora.desktop \
         share/metainfo/org.halvora.Halvora.metainfo.xml share/icons/hicolor/scalable/apps/halvora.svg \
         share/man/man1/halvora.1.gz share/man/man1/fennick.1.gz \
         share/halvora/Languages/english.lng share/halvora/Languages/russian.lng \
         share/halvora/Skins/dark.skn share/halvora/Skins/tick-white.png share/halvora/HELP/Halvora_Guide_en.html \
         lib/systemd/system/halvora.service lib/systemd/user/halvora.service share/doc/halvora/copyright; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
driver=$(find "$prefix/lib" -name divxx.so)
[ -n "$driver" ] || fail "the driver is not installed"
echo "installed: $(find "$prefix" -type f | wc -l) files"

# --- The validators ------------------------------------------------------------
desktop-file-validate "$prefix/share/applications/halvora.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/org.halvora.Halvora.metainfo.xml"
for page in halvora fennick; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
done
# systemd-analyze prints what it ignores and still exits 0: any word fails.
units=$work/units
mkdir -p "$units/user" "$units/runtime"
chmod 700 "$units/runtime"
bindir=$(sed -n 's|^ExecStart=\(.*\)/halvora .*|\1|p' "$prefix/lib/systemd/system/halvora.service")
[ -n "$bindir" ] || fail "the system unit has no ExecStart running halvora"
# The units name the programs where the configured prefix puts them; checked
# against this install.
sed "s|$bindir/|$prefix/bin/|g" "$prefix/lib/systemd/system/halvora.service" > "$units/halvora.service"
sed "s|$bindir/|$prefix/bin/|g" "$prefix/lib/systemd/user/halvora.service" > "$units/user/halvora.service"
said=$(systemd-analyze verify --man=no "$units/halvora.service" 2>&1) || fail "system unit: $said"
[ -z "$said" ] || fail "system unit: $said"
said=$(XDG_RUNTIME_DIR=$units/runtime systemd-analyze --user verify --man=no "$units/user/halvora.service" 2>&1) ||
    fail "user unit: $said"
[ -z "$said" ] || fail "user unit: $said"

# --- Run as installed ------------------------------------------------------------
home=$work/home
mkdir -p "$home"
touch "$work/mark"
run() { env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "$@"; }
run "$prefix/bin/fennick" || fail "fennick"
[ -f "$home/.config/halvora/user.reg" ] || fail "fennick wrote no registry"

port=$(free_port)
folder=$home/.local/share/halvora
start() {  # waits for the address line; the output is in $work/out
    : > "$work/out"
    # env execs halvora, so $! is halvora itself.
    env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "$prefix/bin/halvora" --headless --port "$port" \
        > "$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        grep -q "/watch" "$work/out" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    cat "$work/out" >&2
    fail "halvora did not start"
}
stop() {
    kill -TERM "$pid"
    wait "$pid" || fail "halvora ended with $? on SIGTERM"
    pid=""
}
start
head -1 "$work/out" | grep -qF "program folder $folder (installed" || fail "first line: $(head -1 "$work/out")"
# The page, and a viewer who registers, through the installed program.
curl -sf "http://127.0.0.1:$port/watch" -o /dev/null || fail "no page"
curl -s -N --max-time 3 "http://127.0.0.1:$port/chat" -o /dev/null &
chat=$!
sleep 0.5
printf 'GET /message?message=registration&name=ann&company=&email=&phone=&interest= HTTP/1.0\r\n\r\n' |
    timeout 5 python3 -c 'import socket,sys; s=socket.create_connection(("127.0.0.1",'"$port"')); s.sendall(sys.stdin.buffer.read()); s.recv(100)'
wait "$chat" || true
stop
grep -q ann "$folder/contacts.tbl" || fail "the contact is not in $folder/contacts.tbl"

# A second start finds the first one's folder: its contacts, and settings put there.
printf '[SETTINGS]\nTrustedProxies=127.0.0.9\n' > "$folder/setup.ini"
start
grep -q "X-Forwarded-For of: 127.0.0.9" "$work/out" || fail "setup.ini in $folder was not read"
stop
grep -q ann "$folder/contacts.tbl" || fail "the contacts did not survive the second run"

# Nothing was written outside the XDG folders, nor into the install.
written=$(find "$home" "$prefix" -newer "$work/mark" -type f \
    ! -path "$home/.config/halvora/*" ! -path "$folder/*" | head)
[ -z "$written" ] || fail "written outside the XDG folders: $written"
echo "PASS: installed under $prefix, ran from $folder"
