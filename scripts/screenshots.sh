#!/usr/bin/env bash
# Takes the main window's pictures for the README under Xvfb:
# docs/screenshots/main-window.png and docs/screenshots/capture-dialog.png.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
if [[ -z "${INSIDE_XVFB:-}" ]]; then
    INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" HALVORA_HOME="$work/home" HALVORA_DRIVER_PATH="$build/drivers"
# No real cameras: the test pattern is the only device.
export HALVORA_VIDEO_DEVICE_DIR="$work/no-cameras"
mkdir -p "$XDG_CONFIG_HOME" "$HALVORA_HOME" "$HALVORA_VIDEO_DEVICE_DIR" docs/screenshots
"$build/fennick"
"$build/window_screenshots" docs/screenshots "$build/applet/client.jar"
