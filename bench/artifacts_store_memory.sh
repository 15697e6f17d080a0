#!/usr/bin/env bash
# Peak memory of `talvo --serve` while store_artifact takes one large body, next to the peak of
# the same body sent to a command that ignores it (what the transport alone holds).
# Usage: bench/artifacts_store_memory.sh [path/to/talvo] [size in MiB, default 1024]
# Build with -DCMAKE_BUILD_TYPE=Release for timings worth reading. Not run in CI.
set -euo pipefail

talvo=${1:-build/talvo}
mib=${2:-1024}
work=$(mktemp -d)
server=
stop_server() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=
}
trap 'stop_server; rm -rf "$work"' EXIT

head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/body.bin"
expected=$(sha256sum "$work/body.bin" | cut -d' ' -f1)

kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$server/status"; }

# Sends the body to one command of a fresh server; prints "baseline_kib peak_kib seconds".
measure() {
  local command=$1 home="$work/home-$1"
  mkdir -p "$home"
  : > "$work/url.txt"
  HOME="$home" XDG_DATA_HOME="$home/data" "$talvo" --serve > "$work/url.txt" 2> "$work/stderr.txt" &
  server=$!
  for _ in $(seq 100); do [[ -s "$work/url.txt" ]] && break; sleep 0.1; done
  local url port token baseline start end answer peak
  url=$(head -n 1 "$work/url.txt")
  port=${url#http://127.0.0.1:}; port=${port%%/*}
  token=${url#*token=}
  baseline=$(kib VmRSS)
  start=$(date +%s.%N)
  # -T streams the file from disk, so curl itself never holds the body.
  answer=$(curl -sS -X POST -T "$work/body.bin" \
    -H "x-talvo-token: $token" -H "Content-Type: application/octet-stream" -H "x-talvo-ext: bin" \
    "http://127.0.0.1:$port/ipc/$command")
  end=$(date +%s.%N)
  peak=$(kib VmHWM)
  stop_server
  if [[ "$command" == store_artifact && "$answer" != *"\"hash\":\"$expected\""* ]]; then
    echo "unexpected answer: $answer" >&2
    exit 1
  fi
  echo "$baseline $peak $(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')"
}

read -r t_base t_peak t_time < <(measure platform)
read -r s_base s_peak s_time < <(measure store_artifact)

awk -v body="$((mib * 1024))" -v tb="$t_base" -v tp="$t_peak" -v tt="$t_time" -v sb="$s_base" -v sp="$s_peak" -v st="$s_time" 'BEGIN {
  printf "body                          %8.1f MiB\n", body / 1024
  printf "transport only (platform)     peak %8.1f MiB, %.2f x body above start, %.2f s\n", tp / 1024, (tp - tb) / body, tt
  printf "store_artifact                peak %8.1f MiB, %.2f x body above start, %.2f s\n", sp / 1024, (sp - sb) / body, st
  printf "store_artifact beyond transport    %8.1f MiB\n", ((sp - sb) - (tp - tb)) / 1024
}'
