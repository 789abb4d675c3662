#!/usr/bin/env bash
# Streams a 1 GiB file through one or more haulserv-host builds and the bench's copy server,
# in rounds whose order shifts each time, so that two builds of the host can be told apart on
# a busy machine. Prints per client count each server's median MiB/s and CPU time per GiB with
# their spread (lowest-highest), and each host's median per-round ratios to the copy server.
# A figure, never a pass or a failure.
#
#   benchmarks/compare_streaming.sh ROUNDS SECONDS "CLIENTS..." NAME=BIN_DIR ...
#   e.g. benchmarks/compare_streaming.sh 9 3 "1 8 32" before=/tmp/old/bin after=build-bench/bin
#
# Each BIN_DIR holds haulserv-host; the first one's bench_copy_server and bench_stream_client
# are used for every server.
set -uo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,13p' "$0" >&2
  exit 2
fi
rounds=$1
seconds=$2
clients_list=$3
shift 3

work=$(mktemp -d "${TMPDIR:-/tmp}/haulserv-compare.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

media=$work/media
mkdir -p "$media"
# Written out, not sparse, so that every server reads the same cached pages.
dd if=/dev/zero of="$media/stream.mp4" bs=1M count=1024 status=none || exit 1

names=()
ports=()
paths=()
first=""
i=0
for pair in "$@"; do
  name=${pair%%=*}
  dir=$(cd "${pair#*=}" && pwd) || exit 1
  [ -n "$first" ] || first=$dir
  HAULSERV_REGISTRY=$work/registry$i "$dir/haulserv-host" "$media" >"$work/host$i.out" 2>"$work/host$i.err" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 1 600); do
    grep -qx ready "$work/host$i.out" 2>/dev/null && break
    sleep 0.1
  done
  url=$(awk -F'\t' '$3 == "stream.mp4" && index($1, "/d/") { print $1; exit }' "$work/host$i.out")
  if [ -z "$url" ]; then
    echo "$name: haulserv-host published no direct URL for the file" >&2
    cat "$work/host$i.err" >&2
    exit 1
  fi
  rest=${url#http://}
  hostport=${rest%%/*}
  names+=("$name")
  ports+=("${hostport##*:}")
  paths+=("/${rest#*/}")
  i=$((i + 1))
done

"$first/bench_copy_server" "$media" >"$work/copy.out" 2>"$work/copy.err" &
pids+=("$!")
copy_port=""
for _ in $(seq 1 50); do
  copy_port=$(awk '$1 == "port" { print $2 }' "$work/copy.out" 2>/dev/null)
  [ -n "$copy_port" ] && break
  sleep 0.1
done
[ -n "$copy_port" ] || { echo "the copy server did not start" >&2; exit 1; }
names+=("copy server")
ports+=("$copy_port")
paths+=("/stream.mp4")

n=${#names[@]}
tck=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

for clients in $clients_list; do
  results=$work/results.$clients
  : >"$results"
  for round in $(seq 1 "$rounds"); do
    for k in $(seq 0 $((n - 1))); do
      j=$(((k + round) % n))
      before=$(cpu_ticks "${pids[$j]}")
      out=$("$first/bench_stream_client" "${ports[$j]}" "${paths[$j]}" "$clients" "$seconds" 2>>"$work/client.err") || out=""
      after=$(cpu_ticks "${pids[$j]}")
      [ -n "$out" ] || { echo "   ${names[$j]}: a fetch failed: $(tail -n 1 "$work/client.err")"; continue; }
      read -r speed _ bytes <<<"$out"
      awk -v r="$round" -v j="$j" -v s="$speed" -v t=$((after - before)) -v hz="$tck" -v b="$bytes" \
        'BEGIN { printf "%d %d %.0f %.3f\n", r, j, s / 1048576, (b > 0 ? t / hz / (b / 1073741824) : 0) }' >>"$results"
    done
  done
  echo
  echo "   $clients client(s), ${seconds}s each, $rounds rounds"
  names_list=$(printf '%s|' "${names[@]}")
  awk -v n="$n" -v names="$names_list" '
    function median(a, m,   i, j, t) {
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      lo = a[1]; hi = a[m]; return a[int((m + 1) / 2)]
    }
    { speed[$1, $2] = $3; cpu[$1, $2] = $4; if ($1 > last) last = $1 }
    END {
      split(names, name, "|")
      copy = n - 1
      for (j = 0; j < n; j++) {
        m = 0; delete s; delete c; delete r; delete rc
        for (round = 1; round <= last; round++) {
          if (!((round, j) in speed)) continue
          m++; s[m] = speed[round, j]; c[m] = cpu[round, j]
          if (j != copy && (round, copy) in speed && speed[round, copy] > 0 && cpu[round, copy] > 0) {
            r[m] = speed[round, j] / speed[round, copy]; rc[m] = cpu[round, j] / cpu[round, copy]
          }
        }
        if (m == 0) continue
        line = sprintf("     %-14s %6.0f MiB/s (%.0f-%.0f)", name[j + 1], median(s, m), lo, hi)
        line = line sprintf("   cpu %.3f s/GiB (%.3f-%.3f)", median(c, m), lo, hi)
        if (j != copy && length(r) == m) {
          line = line sprintf("   %.2f of the copy server (%.2f-%.2f)", median(r, m), lo, hi)
          line = line sprintf(", %.2f of its CPU per GiB (%.2f-%.2f)", median(rc, m), lo, hi)
        }
        print line
      }
    }' "$results"
done
