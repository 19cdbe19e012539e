#!/usr/bin/env bash
# Sets up, builds and starts the broadcast server: with the operator's window
# when a display is present, else (or with --headless) without one.
# Usage: scripts/run.sh [--headless] [halvora options...]
# Without --port it listens on port 8080. With the window, on a machine without
# a camera it offers the test pattern and the test tone. Headless, halvora
# itself makes the first camera (or the test pattern, when there is none) the
# live picture at once, as nobody can click, whatever other options are given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j2 --target halvora fennick divxx

# Register the video codec and the default settings (idempotent).
./build/fennick

headless=0
options=()
for a in "$@"; do
  if [ "$a" = "--headless" ]; then
    headless=1
  else
    options+=("$a")
  fi
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  [ $headless -eq 0 ] && echo "No display: running without a window (--headless)."
  headless=1
fi

has() { local o; for o in "${options[@]}"; do [ "$o" = "$1" ] && return 0; done; return 1; }
has --port || options+=(--port 8080)
if [ $headless -eq 0 ] && ! has --test-pattern && ! ls /dev/video* > /dev/null 2>&1; then
  echo "No camera found: offering the test pattern and the test tone."
  options+=(--test-pattern --test-tone)
fi

# Ports below 1024 need a privilege: grant it to the built binary when we can.
if [ "$(id -u)" -eq 0 ] && command -v setcap > /dev/null; then
  setcap cap_net_bind_service=+ep build/halvora 2>/dev/null || true
fi
if [ $headless -eq 1 ]; then
  exec ./build/halvora --headless "${options[@]}"
fi
exec ./build/halvora "${options[@]}"
