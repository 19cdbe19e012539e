#!/usr/bin/env bash
# Runs a command on a slow line: in a network namespace of its own, whose
# loopback (MTU 1500, as on a real link) is shaped by a token bucket filter.
# Everything the command starts on 127.0.0.1 talks through that line, both
# ways. Needs root, or unprivileged user namespaces (then the namespace is
# made with a user namespace of its own).
# Usage: shaped-link.sh RATE_KBIT QUEUE_MS -- COMMAND [ARGS...]
set -euo pipefail
if [ $# -lt 4 ] || [ "$3" != "--" ]; then
  echo "usage: $0 RATE_KBIT QUEUE_MS -- COMMAND [ARGS...]" >&2
  exit 2
fi
rate=$1 queue=$2
shift 3
if [ -z "${HALVORA_SHAPED_LINK:-}" ]; then
  export HALVORA_SHAPED_LINK="${rate}kbit/${queue}ms"
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- "$0" "$rate" "$queue" -- "$@"
  fi
  exec unshare --map-root-user --net -- "$0" "$rate" "$queue" -- "$@"
fi
ip link set lo up
ip link set lo mtu 1500
# burst: two full packets; the queue holds what the line sends in QUEUE_MS,
# beyond that packets are dropped, as a real bottleneck does.
tc qdisc add dev lo root tbf rate "${rate}kbit" burst 3000 latency "${queue}ms"
exec "$@"
