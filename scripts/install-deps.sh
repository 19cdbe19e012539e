#!/usr/bin/env bash
# Installs the Debian packages Halvora needs to build, run and test.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavformat-dev libavdevice-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  libasound2-dev libogg-dev libvorbis-dev
  openjdk-17-jdk-headless junit4 libhamcrest-java libjorbis-java
  qt6-base-dev qt6-translations-l10n libgl-dev zlib1g-dev
  xvfb xauth libcap2-bin iproute2 zopfli
  chromium
  nginx libnginx-mod-rtmp caddy openssl ffmpeg
  dpkg-dev file lintian desktop-file-utils appstream systemd man-db curl
  clang-14 libfuzzer-14-dev clang-format
)
# The browser viewer is built with Node.js and npm (esbuild from npm). A
# machine that already has both (for instance Node.js from another package
# source, whose nodejs package carries its own npm) keeps them; otherwise
# Debian's nodejs and npm are installed.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1 || ! npm --version >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
