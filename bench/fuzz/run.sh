#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer, ASan+UBSan, in build-fuzz/) and
# runs each one chosen for SECONDS, starting from the committed seeds in
# fuzz/corpus/TARGET and growing a working corpus in build-fuzz/corpus/TARGET.
# Prints, per target, the executions, the coverage (edges) and features
# reached, the corpus size and the findings. A finding (crash, sanitizer report
# or broken property) is saved in build-fuzz/findings/TARGET/; copy it to
# fuzz/regressions/TARGET/ once fixed, so the normal test suite replays it.
#
# Usage: bench/fuzz/run.sh TARGET|all [SECONDS]   (default 600 s each)
# Environment: HALVORA_FUZZ_SEED=N repeats one search (default: a new one each run).
# Targets: request message contacts stream_file settings registry
# Exit status: 0 when no target found anything, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/../.."
all=(request message contacts stream_file settings registry)
which=${1:-all}
seconds=${2:-600}
# HALVORA_FUZZ_SEED fixes libFuzzer's random seed (0, the default, picks a new
# one each run): the test script's short pass uses a fixed one, so that it
# repeats the same search and a change, not luck, decides whether it passes.
seed=${HALVORA_FUZZ_SEED:-0}
if [ "$which" = all ]; then targets=("${all[@]}"); else targets=("$which"); fi

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DHALVORA_FUZZ=ON -DHALVORA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" > /dev/null
cmake --build build-fuzz -j2 > /dev/null

# Longest input per target: a request is one read of 1024 bytes; a stream file
# seed holds a few records.
max_len() {
  case "$1" in
    request|message) echo 1100 ;;
    stream_file) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

found=0
summary=()
for t in "${targets[@]}"; do
  bin=build-fuzz/fuzz/${t}_fuzz
  [ -x "$bin" ] || { echo "no such target: $t" >&2; exit 2; }
  work=build-fuzz/corpus/$t
  findings=build-fuzz/findings/$t
  mkdir -p "$work" "$findings"
  log=build-fuzz/findings/$t.log
  echo "=== $t: ${seconds}s ==="
  status=0
  # A single allocation above 64 MB is a finding in every target (the targets
  # check their own, much tighter, bounds per input).
  "$bin" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -seed="$seed" \
    -malloc_limit_mb=64 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/" > "$log" 2>&1 || status=$?
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<< "$last")
  artifacts=$(find "$findings" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    found=1
    echo "FINDING in $t (exit $status):"
    grep -E 'property failed|ERROR:|SUMMARY:|Test unit written' "$log" | head -5
  fi
  line=$(printf '%-12s execs %-10s cov %-6s ft %-6s corpus %-12s findings %s' "$t" "$execs" "${cov:-?}" "${ft:-?}" \
         "${corp:-?}" "$([ "$status" -ne 0 ] && echo "YES ($artifacts saved in $findings)" || echo none)")
  echo "$line"
  summary+=("$line")
done
echo "=== summary (${seconds}s each) ==="
printf '%s\n' "${summary[@]}"
exit "$found"
