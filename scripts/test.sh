#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, then a short run of every
# fuzz target (30 s each, bench/fuzz/run.sh), then the Debian package (built by
# scripts/build-deb.sh, linted, installed and purged by tests/install/deb_test.sh),
# then the same tests under AddressSanitizer+UndefinedBehaviorSanitizer and under
# ThreadSanitizer.
# Usage: scripts/test.sh [normal|fuzz|package|asan|tsan ...]   (default: all five)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(normal fuzz package asan tsan)

for config in "${configs[@]}"; do
  if [ "$config" = fuzz ]; then
    echo "=== fuzz: every target 30 s (build-fuzz) ==="
    HALVORA_FUZZ_SEED=${HALVORA_FUZZ_SEED:-1} bash bench/fuzz/run.sh all "${HALVORA_FUZZ_SECONDS:-30}"
    continue
  fi
  if [ "$config" = package ]; then
    echo "=== package: the .deb (build-deb) ==="
    bash scripts/build-deb.sh
    bash tests/install/deb_test.sh dist/halvora_*.deb
    continue
  fi
  case "$config" in
    # Line tables only (-g1): enough for sanitizer reports and back traces, and
    # the builds stay quick on a 2-core machine.
    normal) dir=build;      flags=(-DHALVORA_BUILD_BENCH=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1") ;;
    asan)   dir=build-asan; flags=(-DHALVORA_SANITIZE=address -DHALVORA_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1") ;;
    tsan)   dir=build-tsan; flags=(-DHALVORA_SANITIZE=thread -DHALVORA_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1") ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
  esac
  echo "=== $config build ($dir) ==="
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_WERROR=ON "${flags[@]}" > /dev/null
  cmake --build "$dir" -j2
  echo "=== $config tests ==="
  # The suppression file is named from the source tree, before the cd into the
  # build folder.
  lsan_supp="$PWD/tests/lsan-qt.supp"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     LSAN_OPTIONS="suppressions=$lsan_supp" \
     TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
     ctest --output-on-failure -j4 --timeout 600)
done
