#!/usr/bin/env bash
# Builds the Debian package (dist/halvora_VERSION_ARCH.deb) from a release
# build installed under /usr; its dependencies are computed by dpkg-shlibdeps.
# Install it with: sudo apt install ./dist/halvora_*.deb
# Usage: scripts/build-deb.sh [BUILD_DIR]   (default: build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
bash scripts/install-deps.sh
# Debian's hardening flags (stack protector, fortified functions, full RELRO
# with immediate binding), as a package built by dpkg-buildpackage gets them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CFLAGS="$(dpkg-buildflags --get CFLAGS)" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS)"
export CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)" LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS="$CPPFLAGS $CXXFLAGS" CFLAGS="$CPPFLAGS $CFLAGS"
rm -f "$build/CMakeCache.txt"  # the flags are taken at the first configure only
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DHALVORA_BUILD_TESTS=OFF -DHALVORA_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" -j2
(cd "$build" && cpack -G DEB > /dev/null)
mkdir -p dist
rm -f dist/halvora_*.deb
cp "$build"/halvora_*.deb dist/
ls dist/halvora_*.deb
