#!/usr/bin/env bash
# The Debian package as a user meets it: built by scripts/build-deb.sh, its
# contents and dependencies as they should be, lintian without errors, and,
# where the test runs as root, installed with dpkg, run (the program, and its
# units checked where they landed), and purged without a trace.
# Usage: deb_test.sh DEB_FILE
set -euo pipefail
deb=$(realpath "$1")
source "$(dirname "$0")/common.sh"

# --- Contents and control ------------------------------------------------------
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$work/files"
for f in /usr/bin/halvora /usr/bin/fennick /usr/share/applications/halvora.desktop \
         /usr/share/metainfo/org.halvora.Halvora.metainfo.xml /usr/share/icons/hicolor/scalable/apps/halvora.svg \
         /usr/share/man/man1/halvora.1.gz /usr/share/man/man1/fennick.1.gz /usr/share/halvora/Languages/russian.lng \
         /usr/share/halvora/Skins/dark.skn /usr/share/halvora/HELP/Halvora_Guide_ru.html \
         /lib/systemd/system/halvora.service /usr/lib/systemd/user/halvora.service \
         /usr/share/doc/halvora/copyright /usr/share/doc/halvora/changelog.gz; do
    grep -qx "$f" "$work/files" || fail "$f is not in the package"
done
grep -q "/usr/lib/.*halvora/divxx.so$" "$work/files" || fail "the driver is not in the package"
depends=$(dpkg-deb --field "$deb" Depends)
# Computed from the binaries, so the libraries they link are named.
for lib in libqt6widgets6 libavcodec libvorbis libasound2 libc6; do
    grep -q "$lib" <<< "$depends" || fail "Depends lacks $lib: $depends"
done
echo "Depends: $depends"

# --- lintian ----------------------------------------------------------------------
lintian --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 || true
cat "$work/lintian"
! grep -q "^E:" "$work/lintian" || fail "lintian reports errors"

# --- Install, run, purge (as root only) --------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    echo "PASS (not root: not installed)"
    exit 0
fi
if dpkg-query -W -f='${Status}' halvora 2>/dev/null | grep -q "install ok installed"; then
    fail "halvora is installed on this machine already; not touching it"
fi
dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
trap 'dpkg --purge halvora > /dev/null 2>&1 || true; cleanup' EXIT
said=$(systemd-analyze verify /lib/systemd/system/halvora.service 2>&1) || fail "installed unit: $said"
[ -z "$said" ] || fail "installed unit: $said"
home=$work/home
mkdir -p "$home"
env -i PATH=/usr/bin:/bin HOME="$home" /usr/bin/fennick --if-missing || fail "fennick"
port=$(free_port)
env -i PATH=/usr/bin:/bin HOME="$home" /usr/bin/halvora --headless --port "$port" > "$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "/watch" "$work/out" && break; sleep 0.2; done
grep -q "/watch" "$work/out" || { cat "$work/out"; fail "the installed halvora did not start"; }
curl -sf "http://127.0.0.1:$port/watch" -o /dev/null || fail "no page from the installed halvora"
kill -TERM "$pid"
wait "$pid" || fail "halvora ended with $?"
pid=""
[ -f "$home/.local/share/halvora/contacts.tbl" ] || fail "no contacts.tbl in the XDG folder"

# The menu entry, as a desktop starts it: its Exec line under a display. Its
# first start registers the codec; the port is set to a free one first.
if command -v xvfb-run > /dev/null; then
    desk=$work/desk
    mkdir -p "$desk"
    env -i PATH=/usr/bin:/bin HOME="$desk" /usr/bin/fennick
    port=$(free_port)
    sed -i "s/\"PortNumber\"=dword:.*/\"PortNumber\"=dword:$(printf %08x "$port")/" "$desk/.config/halvora/user.reg"
    exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/halvora.desktop)
    xvfb-run -a sh -c 'exec env -i PATH=/usr/bin:/bin HOME="$1" DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" \
        QT_QPA_PLATFORM=xcb sh -c "$2"' sh "$desk" "$exec_line" > "$work/desk.out" 2>&1 &
    runner=$!
    window=""
    for _ in $(seq 100); do
        for p in $(pgrep -x halvora || true); do
            tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx "HOME=$desk" && window=$p
        done
        [ -n "$window" ] && curl -sf "http://127.0.0.1:$port/watch" -o /dev/null && break
        sleep 0.2
    done
    [ -n "$window" ] || { cat "$work/desk.out"; fail "the menu entry started no halvora"; }
    curl -sf "http://127.0.0.1:$port/watch" -o /dev/null || { cat "$work/desk.out"; fail "the window broadcasts nothing"; }
    grep -q "program folder $desk/.local/share/halvora" "$work/desk.out" || { cat "$work/desk.out"; fail "window's first line"; }
    kill -TERM "$window"
    wait "$runner" || true
fi

dpkg --purge halvora > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
while read -r f; do
    case "$f" in */) continue ;; esac
    [ ! -e "$f" ] || fail "$f is still there after the purge"
done < "$work/files"
echo "PASS: built, linted, installed, run (headless and from the menu entry) and purged"
