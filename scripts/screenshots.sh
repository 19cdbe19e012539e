#!/usr/bin/env bash
# Takes every picture of the windows under Xvfb into docs/screenshots/:
#  - the README's, in use: main-window.png (a chat with two viewers) and
#    capture-dialog.png, recorder.png (recording), file-sender.png (sending),
#    options.png;
#  - every window in English with the built-in skin (*-en.png, in the English
#    guide) and in Russian with each shipped skin (*-ru-dark.png, in the
#    Russian guide; *-ru-light.png, *-ru-high-contrast.png).
# The browser viewer's picture is taken by tests/browser/browser_screenshot.mjs.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
if [[ -z "${INSIDE_XVFB:-}" ]]; then
    INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" HALVORA_DRIVER_PATH="$build/drivers"
# No real cameras: the test pattern is the only device.
export HALVORA_VIDEO_DEVICE_DIR="$work/no-cameras"
mkdir -p "$XDG_CONFIG_HOME" "$HALVORA_VIDEO_DEVICE_DIR" docs/screenshots
"$build/fennick"

# Each set runs in a program folder of its own.
home() {  # NAME
    export HALVORA_HOME="$work/home-$1"
    mkdir -p "$HALVORA_HOME"
}

home in-use
"$build/window_screenshots" docs/screenshots "$build/applet/client.jar"
"$build/dialog_screenshots" docs/screenshots

shoot() {  # SUFFIX LANGUAGE_FILE SKIN_FILE_OR_EMPTY
    home "$1"
    cp -r "$build/Languages" "$build/Skins" "$HALVORA_HOME/"
    {
        echo "[SETTINGS]"
        echo "LanguageFileName=$2"
        echo "SKIN=${3:+$HALVORA_HOME/Skins/$3}"
    } > "$HALVORA_HOME/setup.ini"
    "$build/texts_screenshots" docs/screenshots "$1"
}
shoot en english.lng ""
for skin in dark light high-contrast; do
    shoot "ru-$skin" russian.lng "$skin.skn"
done
