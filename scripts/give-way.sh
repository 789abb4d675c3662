#!/usr/bin/env bash
# How long a new request waits while clients that stopped reading hold the answer slots:
# CLIENTS clients (default 600) ask haulserv-host for a 64 MiB file and never read; then a
# new client fetches a small file. Prints each round's time to its 200, and the median.
# Each round starts a fresh host. Not part of the tests: a missed goal is reported, never a
# failure.
#
#   ./scripts/give-way.sh [ROUNDS] [CLIENTS]     (uses build/ unless HAULSERV_BUILD names another)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
clients=${2:-600}
if ! [[ "$rounds" =~ ^[1-9][0-9]?$ && "$clients" =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "usage: scripts/give-way.sh [ROUNDS (1 to 99)] [CLIENTS (1 to 9999)]" >&2
  exit 2
fi
bin=$root/${HAULSERV_BUILD:-build}/bin
[ -x "$bin/haulserv-host" ] || { echo "give-way: no $bin/haulserv-host; build it first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/haulserv-give-way.XXXXXX")
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/media"
dd if=/dev/urandom of="$work/media/large.mp4" bs=1M count=64 status=none || exit 1
head -c 10000 /dev/urandom >"$work/media/small.mp3"

times=()
for round in $(seq 1 "$rounds"); do
  HAULSERV_REGISTRY=$work/registry "$bin/haulserv-host" "$work/media" >"$work/host.out" 2>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 1 600); do
    grep -qx ready "$work/host.out" 2>/dev/null && break
    sleep 0.1
  done
  large=$(awk -F'\t' '$3 == "large.mp4" && index($1, "/d/") { print $1; exit }' "$work/host.out")
  small=$(awk -F'\t' '$3 == "small.mp3" && index($1, "/d/") { print $1; exit }' "$work/host.out")
  if [ -z "$large" ] || [ -z "$small" ]; then
    echo "give-way: the host offered no URLs:" >&2
    cat "$work/host.err" >&2
    exit 1
  fi
  t=$(python3 - "$large" "$small" "$clients" <<'EOF'
import socket, sys, time, urllib.parse
large, small, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
def request(url):
    u = urllib.parse.urlsplit(url)
    s = socket.create_connection((u.hostname, u.port), timeout=10)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(f"GET {u.path} HTTP/1.1\r\nHost: {u.netloc}\r\n\r\n".encode())
    return s
stalled = [request(large) for _ in range(count)]
# Every answer has filled its socket buffers and waits for a client that reads nothing.
time.sleep(3)
start = time.monotonic()
s = request(small)
data = b""
while b"\r\n\r\n" not in data:
    got = s.recv(65536)
    if not got:
        break
    data += got
took = time.monotonic() - start
status = data.split(b" ", 2)[1].decode() if data.startswith(b"HTTP/") else "none"
print(f"{took:.3f} {status}")
EOF
)
  kill -TERM "$host_pid" 2>/dev/null
  wait "$host_pid" 2>/dev/null
  host_pid=""
  echo "round $round: $t"
  read -r secs status <<<"$t"
  [ "$status" = 200 ] && times+=("$secs")
done
if [ "${#times[@]}" -gt 0 ]; then
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  echo "median time to a 200 with $clients stalled clients: $median s (${#times[@]} of $rounds rounds answered 200; goal: within 3 s)"
else
  echo "no round was answered 200 (goal: within 3 s)"
fi
