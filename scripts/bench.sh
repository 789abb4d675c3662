#!/usr/bin/env bash
# Measures the hot paths on this machine, each against a reference tool in the same run,
# and prints the figures as ratios:
#   - streaming: a 1 GiB file through haulserv-host, nginx (sendfile on; as it is run, a
#     master with `worker_processes auto`, and beside it, labelled, one worker without a
#     master) and a bare thread-per-client 64 KiB copy server, with 1, 8 and 32 clients on
#     127.0.0.1, round by round, medians with their spread, speed and each server's CPU time
#     per GiB (a master's and its workers' together);
#   - held request bodies: the host's resident size while 500 connections hold unfinished
#     1 MiB POST bodies, and how soon a new request is answered meanwhile;
#   - picture conversion: a 12-megapixel photo through its JPEG_SM "/t/" URL (curl's timer)
#     against vipsthumbnail making a 640x480 JPEG (its wall time less its start-up, timed on a
#     16 x 16 picture); JPEG_MED and JPEG_LRG times; pictures per second with 1 and 8 clients,
#     each request for a copy of the photo of its own, so that no kept conversion answers it.
#     A 12-megapixel JPEG is offered as JPEG_SM and, unconverted, as
#     its own JPEG_LRG; its JPEG_MED time is taken through the URL of the JPEG_MED format
#     (which the server serves for any picture), and a conversion to JPEG_LRG from a BMP of
#     the same pixels;
#   - against the floor: JPEG_SM of 3, 12 and 48 MP photos against `djpeg -dct fast`, both
#     timed as a process run on one clock (curl's for the host), each less its own start-up;
#   - the write-stall cut: how soon an answer whose client takes nothing is cut, with an
#     allowance of a second (target: within the allowance and one tick of the stall watch);
#   - the answer cap under a flood from one address at 200, 600 and 1,500 new answers a
#     second, and under 600 steady readers of one address: players of other addresses cut
#     and probes answered (target: none cut, 95% of probes 200);
#   - SIGTERM with every bound held (answer slots taken by stalled clients, conversions
#     waiting, bodies half sent, idle connections): new requests meanwhile, and the time from
#     SIGTERM to the host's exit (target: within 2 s);
#   - memory after GIF conversions: the host's resident size after three bursts of eight
#     4000 x 3000 GIFs as JPEG_LRG, each followed by 25 s idle (target: within 16 MiB of its
#     start);
#   - TIFF memory: the host's peak resident rise while eight 1 x 1 TIFFs with tiles (then a
#     strip) declared 512 MiB convert at once (target: under 64 MiB), and 100 MP TIFFs as
#     JPEG_LRG under a 1 GB address-space limit (target: 200);
# then the component timings of the Google Benchmark programs.
# Installs what it compares against when missing, builds a Release build in build-bench/.
# Not part of the tests: a missed target is reported, never a failure.
#
#   ./scripts/bench.sh [ROUNDS]     (ROUNDS: repetitions per figure, default 5)
set -uo pipefail
# $EPOCHREALTIME with a point, whatever the locale.
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rounds=${1:-5}
if ! [[ "$rounds" =~ ^[1-9][0-9]?$ ]]; then
  echo "usage: scripts/bench.sh [ROUNDS] (1 to 99)" >&2
  exit 2
fi

bash scripts/setup.sh nginx-light libvips-tools libjpeg-turbo-progs || { echo "bench: cannot install what it needs" >&2; exit 1; }

jobs=${HAULSERV_JOBS:-3}
build=build-bench
echo "== Release build in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHAULSERV_TESTS=OFF -DHAULSERV_BENCHMARKS=ON >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1
bin=$root/$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/haulserv-bench.XXXXXX")
host_pid=""
nginx_pid=""
nginx_pids=()
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  for p in "${nginx_pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

media=$work/media
mkdir -p "$media" "$work/out"
gib=$((1024 * 1024 * 1024))
# Written out, not sparse: a hole reads as zeros made afresh, which favours a server that
# sends pages without reading them. Once written, both servers read the same cached pages.
echo "== writing a 1 GiB file, a 4000 x 3000 photo as JPEG and BMP, and a 1024 x 768 BMP into $work"
dd if=/dev/zero of="$media/stream.mp4" bs=1M count=1024 status=none || exit 1
"$bin/bench_make_photo" "$media/photo.jpg" 4000 3000 || exit 1
"$bin/bench_make_photo" "$media/photo.bmp" 4000 3000 || exit 1
# Only a picture of the JPEG_MED size is offered a JPEG_MED conversion: its URL tells the
# format's index.
"$bin/bench_make_photo" "$media/medium.bmp" 1024 768 || exit 1
# Pictures per second: a copy of the photo for each request (1 client, then 8), each asked
# for once, so that every one is converted rather than served from the conversions kept for
# a burst (they are kept by file, a copy is a file of its own).
pps_per_client=$((rounds * 4))
mkdir -p "$media/pps"
for i in $(seq 1 $((9 * pps_per_client))); do cp "$media/photo.jpg" "$media/pps/$i.jpg" || exit 1; done
"$bin/bench_make_photo" "$work/tiny.jpg" 16 16 || exit 1

# ---- helpers ----

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mib() { awk -v v="$1" 'BEGIN { printf "%.0f MiB/s", v / 1048576 }'; }
secs() { awk -v v="$1" 'BEGIN { printf "%.3f s", v }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
# The wall time of a command, on the shell's own clock (no process started to read it), in
# seconds; nothing when it fails.
timed() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" >/dev/null 2>>"$work/timed.err" || return 1
  t1=$EPOCHREALTIME
  elapsed "$t0" "$t1"
}
# The middle of the given numbers.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One GET into /dev/null: prints bytes per second, or nothing when the answer is not a 200
# of the expected size.
fetch_speed() {
  local url=$1 size=$2 out
  out=$(curl -s -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' "$url") || return 1
  read -r code got speed <<<"$out"
  [ "$code" = 200 ] && [ "$got" = "$size" ] && echo "$speed"
}

# One GET of a converted picture: prints seconds, or nothing when it is no JPEG.
fetch_time() {
  local url=$1 file=$2 out
  out=$(curl -s -o "$file" -w '%{http_code} %{content_type} %{time_total}' "$url") || return 1
  read -r code type t <<<"$out"
  [ "$code" = 200 ] && [ "$type" = image/jpeg ] && echo "$t"
}

start_host() {
  HAULSERV_REGISTRY=$work/registry "$bin/haulserv-host" "$media" >"$work/host.out" 2>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 1 600); do
    grep -qx ready "$work/host.out" 2>/dev/null && return 0
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "bench: haulserv-host did not get ready:" >&2
  cat "$work/host.err" >&2
  return 1
}

# The URL of the resource line for `id` whose URL holds `kind` ("/d/", "/t/") and whose
# protocolInfo holds `profile` (may be empty).
resource_url() {
  local id=$1 kind=$2 profile=$3
  awk -F'\t' -v id="$id" -v kind="$kind" -v pn="$profile" '
    $3 == id && index($1, kind) && (pn == "" || index($2, "DLNA.ORG_PN=" pn ";") || $2 ~ ("DLNA.ORG_PN=" pn "$")) {
      print $1; exit
    }' "$work/host.out"
}

# start_nginx NAME auto|one: nginx as it is run (a master with a worker per core) or one
# worker without a master; sets nginx_url and nginx_pid.
start_nginx() {
  local prefix=$work/nginx-$1 port process
  mkdir -p "$prefix/logs" "$prefix/temp"
  if [ "$2" = auto ]; then
    process="master_process on;
worker_processes auto;"
    # The workers must read the media folder, which only its owner may.
    [ "$(id -u)" = 0 ] && process="$process
user root;"
  else
    process="master_process off;
worker_processes 1;"
  fi
  for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    cat >"$prefix/nginx.conf" <<EOF
daemon off;
$process
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $prefix/temp/body;
  proxy_temp_path $prefix/temp/proxy;
  fastcgi_temp_path $prefix/temp/fastcgi;
  uwsgi_temp_path $prefix/temp/uwsgi;
  scgi_temp_path $prefix/temp/scgi;
  types { video/mp4 mp4; image/jpeg jpg; }
  server {
    listen 127.0.0.1:$port;
    root $media;
  }
}
EOF
    nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" 2>>"$prefix/logs/start.log" &
    nginx_pid=$!
    for _ in $(seq 1 50); do
      if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
        nginx_url=http://127.0.0.1:$port
        return 0
      fi
      sleep 0.1
    done
    kill "$nginx_pid" 2>/dev/null
    wait "$nginx_pid" 2>/dev/null
    nginx_pid=""
  done
  echo "bench: nginx did not start:" >&2
  cat "$prefix/logs/error.log" "$prefix/logs/start.log" >&2 2>/dev/null
  return 1
}

start_host || exit 1
nginx_url=""
nginx_pid=""
nginx_pids=()
nginx_urls=()
nginx_names=()
for mode in auto one; do
  if start_nginx "$mode" "$mode"; then
    nginx_pids+=("$nginx_pid")
    nginx_urls+=("$nginx_url")
    if [ "$mode" = auto ]; then nginx_names+=("nginx"); else nginx_names+=("nginx 1 worker"); fi
  fi
done
nginx_pid=""

# ---- streaming ----

# haulserv-host (its "/d/" URL), nginx (sendfile) and a bare thread-per-client server that
# copies the file in 64 KiB read() and write() pieces, each fetched by 1, 8 and 32 clients at
# once over keep-alive for a few seconds. The servers take turns within each round, in an
# order that shifts from round to round, so that a busy moment of the machine weighs on all
# of them. Prints medians with the spread (lowest-highest) of the rounds: MiB/s, and each
# server's own CPU time per GiB sent. The host's ratios are the medians of its per-round
# ratios to the copy server.
bench_streaming() {
  local direct=$1 seconds=${HAULSERV_STREAM_SECONDS:-4} tck copy_pid="" copy_port=""
  tck=$(getconf CLK_TCK)
  "$bin/bench_copy_server" "$media" >"$work/copy.out" 2>"$work/copy.err" &
  copy_pid=$!
  for _ in $(seq 1 50); do
    copy_port=$(awk '$1 == "port" { print $2 }' "$work/copy.out" 2>/dev/null)
    [ -n "$copy_port" ] && break
    sleep 0.1
  done
  local names=() pids=() ports=() paths=()
  if [ -n "$direct" ]; then
    local rest=${direct#http://}
    local hostport=${rest%%/*}
    names+=("haulserv-host"); pids+=("$host_pid"); ports+=("${hostport##*:}"); paths+=("/${rest#*/}")
  else
    echo "   haulserv-host published no direct URL for the file"
  fi
  local j
  for j in "${!nginx_urls[@]}"; do
    names+=("${nginx_names[$j]}"); pids+=("${nginx_pids[$j]}"); ports+=("${nginx_urls[$j]##*:}"); paths+=("/stream.mp4")
  done
  [ ${#nginx_urls[@]} -gt 0 ] || echo "   nginx did not run"
  if [ -n "$copy_port" ]; then
    names+=("copy server"); pids+=("$copy_pid"); ports+=("$copy_port"); paths+=("/stream.mp4")
  else
    echo "   the copy server did not start: $(cat "$work/copy.err")"
  fi
  local n=${#names[@]} clients round k i
  # A process's CPU time and its children's (nginx's workers), in clock ticks.
  cpu_ticks() {
    local p total=0 t
    for p in "$1" $(ps -o pid= --ppid "$1" 2>/dev/null); do
      t=$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null) && total=$((total + t))
    done
    echo "$total"
  }
  spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
  for clients in 1 8 32; do
    echo
    echo "   $clients client(s), ${seconds}s each, $rounds rounds"
    declare -A speeds=() cpus=()
    local host_ratio=() host_cpu_ratio=()
    for round in $(seq 1 "$rounds"); do
      declare -A this_speed=() this_cpu=()
      for k in $(seq 0 $((n - 1))); do
        i=$(( (k + round) % n ))
        local before after out speed bytes
        before=$(cpu_ticks "${pids[$i]}")
        out=$("$bin/bench_stream_client" "${ports[$i]}" "${paths[$i]}" "$clients" "$seconds" 2>>"$work/client.err") || out=""
        after=$(cpu_ticks "${pids[$i]}")
        [ -n "$out" ] || { echo "   ${names[$i]}: a fetch failed: $(tail -n 1 "$work/client.err")"; continue; }
        read -r speed _ bytes <<<"$out"
        this_speed[$i]=$(awk -v v="$speed" 'BEGIN { printf "%.0f", v / 1048576 }')
        this_cpu[$i]=$(awk -v t=$((after - before)) -v hz="$tck" -v b="$bytes" 'BEGIN { if (b > 0) printf "%.3f", t / hz / (b / 1073741824); else print 0 }')
        speeds[$i]="${speeds[$i]:-} ${this_speed[$i]}"
        cpus[$i]="${cpus[$i]:-} ${this_cpu[$i]}"
      done
      # Per-round ratios of the host to the copy server (the last entry).
      if [ -n "$direct" ] && [ -n "$copy_port" ] && [ -n "${this_speed[0]:-}" ] && [ -n "${this_speed[$((n - 1))]:-}" ]; then
        host_ratio+=("$(ratio "${this_speed[0]}" "${this_speed[$((n - 1))]}")")
        host_cpu_ratio+=("$(ratio "${this_cpu[0]}" "${this_cpu[$((n - 1))]}")")
      fi
      unset this_speed this_cpu
    done
    for i in $(seq 0 $((n - 1))); do
      [ -n "${speeds[$i]:-}" ] || continue
      # shellcheck disable=SC2086
      echo "     $(printf '%-15s' "${names[$i]}") $(printf '%6s' "$(median ${speeds[$i]})") MiB/s ($(spread ${speeds[$i]}))   cpu $(median ${cpus[$i]}) s/GiB ($(spread ${cpus[$i]}))"
    done
    if [ ${#host_ratio[@]} -gt 0 ]; then
      echo "     haulserv-host  $(median "${host_ratio[@]}") of the copy server's speed ($(spread "${host_ratio[@]}"); target >= 0.95), $(median "${host_cpu_ratio[@]}") of its CPU per GiB ($(spread "${host_cpu_ratio[@]}"); target <= 1.10)"
    fi
    unset speeds cpus
  done
  kill "$copy_pid" 2>/dev/null
  wait "$copy_pid" 2>/dev/null
}

echo
echo "== streaming: a 1 GiB file, 127.0.0.1"
bench_streaming "$(resource_url stream.mp4 /d/ "")"

# ---- held request bodies ----

# 500 connections that each send 1,000,000 bytes of a 1 MiB POST body and then stop: the
# host's resident size while they hold, and how soon a new request is answered.
bench_held_bodies() {
  local direct=$1 rest hostport out
  [ -n "$direct" ] || { echo "   haulserv-host published no direct URL for the file"; return; }
  rest=${direct#http://}
  hostport=${rest%%/*}
  out=$("$bin/bench_held_bodies" "${hostport##*:}" "$host_pid" /upload "/${rest#*/}" 500 2>&1) || {
    echo "   the new request was not answered: $out"
    return
  }
  read -r before holding status took ended <<<"$out"
  echo "   resident $((before / 1024)) MiB before, $((holding / 1024)) MiB while they hold (target < 256 MiB);" \
    "a new request answered $status in $(secs "$took"); $ended of the 500 refused or ended by the host"
}

echo
echo "== held request bodies: 500 connections, 127.0.0.1"
bench_held_bodies "$(resource_url stream.mp4 /d/ "")"

# ---- picture conversion ----

echo
echo "== picture conversion: 4000 x 3000 photo, median of $rounds"
declare -A t_profile
# The converted-JPEG URL of `id` in the format whose index the converted `profile` URL of
# `model` carries.
format_url() {
  local id=$1 model=$2 profile=$3 base index
  base=$(resource_url "$id" /t/ "")
  index=$(resource_url "$model" /t/ "$profile")
  [ -n "$base" ] && [ -n "$index" ] && echo "${base%/t/*}/t/${index##*/t/}"
}
# Each line: label, URL, what the time covers.
picture_urls=(
  "JPEG_SM|$(resource_url photo.jpg /t/ JPEG_SM)|photo.jpg converted to 640x480"
  "JPEG_MED|$(format_url photo.jpg medium.bmp JPEG_MED)|photo.jpg converted to 1024x768"
  "JPEG_LRG|$(resource_url photo.bmp /t/ JPEG_LRG)|photo.bmp converted at 4000x3000"
  "JPEG_LRG|$(resource_url photo.jpg /t/ JPEG_LRG)|photo.jpg as stored (its own profile)"
)
for entry in "${picture_urls[@]}"; do
  IFS='|' read -r pn url what <<<"$entry"
  if [ -z "$url" ]; then
    echo "   $pn ($what): haulserv-host published no URL for it"
    continue
  fi
  times=()
  for _ in $(seq 1 "$rounds"); do
    # A touched file is converted again, not served from the conversion kept for a burst.
    touch "$media"/photo.*
    t=$(fetch_time "$url" "$work/out/$pn.jpg") || t=""
    [ -n "$t" ] && times+=("$t")
  done
  if [ ${#times[@]} -eq 0 ]; then
    echo "   $pn ($what): no picture came back ($(curl -s -o /dev/null -w '%{http_code}' "$url"))"
    continue
  fi
  t=$(median "${times[@]}")
  [ -n "${t_profile[$pn]:-}" ] || t_profile[$pn]=$t
  echo "   $(printf '%-9s' "$pn") $(secs "$t")  $what"
done

# vipsthumbnail's wall time holds its start-up, which curl's timer of the host has no like of:
# the start-up, timed on a 16 x 16 picture, is taken out.
times=()
for _ in $(seq 1 "$rounds"); do
  t=$(timed vipsthumbnail "$work/tiny.jpg" --size 640x480 -o "$work/out/tiny-vips.jpg") && times+=("$t")
done
vips_start=0
[ ${#times[@]} -gt 0 ] && vips_start=$(median "${times[@]}")
times=()
for _ in $(seq 1 "$rounds"); do
  t=$(timed vipsthumbnail "$media/photo.jpg" --size 640x480 -o "$work/out/vips.jpg") || { times=(); break; }
  times+=("$t")
done
if [ ${#times[@]} -gt 0 ]; then
  t_vips=$(median "${times[@]}")
  t_vips_net=$(less "$t_vips" "$vips_start")
  echo "   vipsthumbnail $(secs "$t_vips")  photo.jpg to 640x480; $(secs "$t_vips_net") less its start-up ($(secs "$vips_start"))"
  if [ -n "${t_profile[JPEG_SM]:-}" ]; then
    echo "   ratio          $(ratio "$t_vips_net" "${t_profile[JPEG_SM]}") of vipsthumbnail's speed for JPEG_SM, its start-up taken out (target >= 1.00)"
  fi
else
  echo "   vipsthumbnail failed: $(cat "$work/timed.err")"
fi

# Pictures per second: each client fetches its share of JPEG_SM pictures one after another,
# each of a copy of the photo asked for once.
awk -F'\t' 'index($3, "pps/") == 1 && index($1, "/t/") && index($2, "DLNA.ORG_PN=JPEG_SM") { print $1 }' \
  "$work/host.out" >"$work/pps.urls"
if [ "$(wc -l <"$work/pps.urls")" -ge $((9 * pps_per_client)) ]; then
  first=1
  for clients in 1 8; do
    n=$((clients * pps_per_client))
    t0=$EPOCHREALTIME
    tail -n +"$first" "$work/pps.urls" | head -n "$n" |
      xargs -P "$clients" -I{} curl -s -o /dev/null -w '%{http_code}\n' {} >"$work/codes.$clients"
    t=$(elapsed "$t0" "$EPOCHREALTIME")
    first=$((first + n))
    ok=$(grep -c '^200$' "$work/codes.$clients")
    echo "   $clients client(s)     $(awk -v n="$ok" -v t="$t" 'BEGIN { printf "%.1f", n / t }') pictures/s ($ok of $n answered 200, each a picture of its own)"
  done
else
  echo "   haulserv-host published no JPEG_SM URLs for the copies of the photo"
fi

# ---- picture conversion against its floor ----
# JPEG_SM of 3, 12 and 48 MP photos through a host of their own, round by round against
# `djpeg -dct fast` of the same file (the decode a conversion cannot avoid: the floor) and
# vipsthumbnail; then the host's peak memory with 1, 8 and 32 clients at once on 48 MP
# photos. Each round asks for a copy of the photo of its own, asked for once, so that it is
# converted afresh rather than served from the conversions kept for a burst.
picture_floor() {
  local pics=$work/pictures out=$work/pictures.out pid="" mp w h i
  if ! command -v djpeg >/dev/null; then
    echo "   djpeg is missing: no floor"
    return
  fi
  mkdir -p "$pics"
  for photo in "3 2000 1500" "12 4000 3000" "48 8000 6000"; do
    read -r mp w h <<<"$photo"
    "$bin/bench_make_photo" "$pics/photo$mp.jpg" "$w" "$h" || return
  done
  for i in $(seq 0 31); do cp "$pics/photo48.jpg" "$pics/copy$i.jpg"; done
  local r
  for mp in 3 12 48; do
    for r in $(seq 1 "$rounds"); do cp "$pics/photo$mp.jpg" "$pics/fresh${mp}_$r.jpg"; done
  done
  cp "$work/tiny.jpg" "$pics/tiny.jpg" || return
  HAULSERV_REGISTRY=$work/registry-pictures "$bin/haulserv-host" "$pics" >"$out" 2>"$work/pictures.err" &
  pid=$!
  for _ in $(seq 1 600); do
    grep -qx ready "$out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -qx ready "$out" 2>/dev/null; then
    echo "   haulserv-host did not get ready: $(cat "$work/pictures.err")"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return
  fi
  sm_url() {
    awk -F'\t' -v id="$1" '$3 == id && index($1, "/t/") && index($2, "DLNA.ORG_PN=JPEG_SM") { print $1; exit }' "$out"
  }
  # The host through curl and the floor through djpeg, each a process timed on the shell's
  # clock, each less its own start-up: curl fetching the 16 x 16 picture as it is stored,
  # djpeg decoding it.
  local tiny_url starts=() t curl_start djpeg_start
  tiny_url=$(awk -F'\t' '$3 == "tiny.jpg" && index($1, "/d/") { print $1; exit }' "$out")
  for _ in $(seq 1 "$rounds"); do
    t=$(timed curl -s -f -o /dev/null "$tiny_url") && starts+=("$t")
  done
  curl_start=$([ ${#starts[@]} -gt 0 ] && median "${starts[@]}" || echo 0)
  starts=()
  for _ in $(seq 1 "$rounds"); do
    t=$(timed djpeg -dct fast -outfile /dev/null "$work/tiny.jpg") && starts+=("$t")
  done
  djpeg_start=$([ ${#starts[@]} -gt 0 ] && median "${starts[@]}" || echo 0)
  echo "   start-ups: curl $(secs "$curl_start") (a 16 x 16 picture fetched), djpeg $(secs "$djpeg_start"), vipsthumbnail $(secs "$vips_start")"
  is_jpeg() { [ "$(head -c 3 "$1" 2>/dev/null | od -An -tx1 | tr -d ' ')" = ffd8ff ]; }

  local url photo th td tv ratios=() vratios=() hs=() ds=() vs=()
  for mp in 3 12 48; do
    photo=$pics/photo$mp.jpg
    url=$(sm_url "photo$mp.jpg")
    if [ -z "$url" ]; then
      echo "   $mp MP: haulserv-host published no JPEG_SM URL"
      continue
    fi
    ratios=() vratios=() hs=() ds=() vs=()
    for r in $(seq 1 "$rounds"); do
      url=$(sm_url "fresh${mp}_$r.jpg")
      th=""
      rm -f "$work/out/sm$mp.jpg"
      [ -n "$url" ] && { th=$(timed curl -s -f -o "$work/out/sm$mp.jpg" "$url") || th=""; }
      is_jpeg "$work/out/sm$mp.jpg" || th=""
      td=$(timed djpeg -dct fast -outfile /dev/null "$photo") || td=""
      tv=$(timed vipsthumbnail "$photo" --size 640x480 -o "$work/out/vips$mp.jpg") || tv=""
      [ -n "$th" ] && th=$(less "$th" "$curl_start") && hs+=("$th")
      [ -n "$td" ] && td=$(less "$td" "$djpeg_start") && ds+=("$td")
      [ -n "$tv" ] && tv=$(less "$tv" "$vips_start") && vs+=("$tv")
      [ -n "$th" ] && [ -n "$td" ] && ratios+=("$(ratio "$th" "$td")")
      [ -n "$th" ] && [ -n "$tv" ] && vratios+=("$(ratio "$th" "$tv")")
    done
    if [ ${#ratios[@]} -eq 0 ]; then
      echo "   $mp MP: no JPEG_SM came back ($(curl -s -o /dev/null -w '%{http_code}' "$url"))"
      continue
    fi
    local target=1.10
    [ "$mp" = 3 ] && target=1.3
    printf '   %2s MP  JPEG_SM %s  djpeg -dct fast %s  %sx the floor (target <= %s)\n' \
      "$mp" "$(secs "$(median "${hs[@]}")")" "$(secs "$(median "${ds[@]}")")" "$(median "${ratios[@]}")" "$target"
    [ ${#vratios[@]} -gt 0 ] &&
      printf '          vipsthumbnail %s  host %sx its time (start-ups taken out of all three)\n' \
        "$(secs "$(median "${vs[@]}")")" "$(median "${vratios[@]}")"
  done

  # Peak memory: the high-water mark is reset before each burst.
  local clients ok peak kind
  for kind in same distinct; do
    for clients in 1 8 32; do
      if ! echo 5 >"/proc/$pid/clear_refs" 2>/dev/null; then
        echo "   peak memory: cannot reset the high-water mark"
        break 2
      fi
      for i in $(seq 0 $((clients - 1))); do touch "$pics/copy$i.jpg"; done
      # A file written this instant is converted for each request; a burst shares one
      # conversion of a file whose stamps have settled.
      sleep 0.2
      for i in $(seq 0 $((clients - 1))); do
        if [ "$kind" = same ]; then sm_url copy0.jpg; else sm_url "copy$i.jpg"; fi
      done | xargs -P "$clients" -I{} curl -s -o /dev/null -w '%{http_code} %{content_type}\n' {} >"$work/codes"
      ok=$(grep -c '^200 image/jpeg$' "$work/codes")
      peak=$(awk '/^VmHWM/ { printf "%.0f MiB", $2 / 1024 }' "/proc/$pid/status")
      printf '   peak memory %-33s %s (%s of %s answered 200)\n' \
        "$clients client(s), $([ "$kind" = same ] && echo "one 48 MP photo" || echo "$clients different 48 MP photos"):" \
        "$peak" "$ok" "$clients"
    done
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

echo
echo "== picture conversion against its floor: JPEG_SM, median of $rounds rounds"
picture_floor

# ---- the write-stall cut ----

echo
echo "== the write-stall cut: allowance 1 s, a client that takes nothing beside one that reads 50 KiB/s, $rounds rounds"
if out=$("$bin/bench_stall_cut" "$rounds" 2>&1); then
  cuts=$(awk '$1 >= 0 { print $1 }' <<<"$out")
  kept=$(grep -c ' kept$' <<<"$out")
  if [ -n "$cuts" ]; then
    # shellcheck disable=SC2086
    echo "   cut $(secs "$(median $cuts)") after the request ($(sort -g <<<"$cuts" | head -n 1)-$(sort -g <<<"$cuts" | tail -n 1) s;" \
      "target <= 1.100 s, the allowance and one tick); the reading client kept its answer in $kept of $rounds"
  else
    echo "   the idle client was never cut: $out"
  fi
else
  echo "   bench_stall_cut failed: $out"
fi

# ---- the answer cap under a flood ----

echo
echo "== the answer cap under a flood (512 answers; from one address 700 stalled then 200, 600 and 1,500 new a second, or 600 readers at 256 KB/s; from 600 addresses one stalled answer each, renewed at 300 a second), 7 paused players and a probe every 200 ms on other addresses, 30 s each; then ties: 127 addresses with 4 stalled answers each beside a TV reading 4 streams at its share, and 10 newcomers"
if out=$("$bin/bench_fair_share" 30 2>&1); then
  while read -r name cut ok asked wait; do
    [ -n "$asked" ] || continue
    if [ "${name#tie-}" != "$name" ]; then
      echo "   $name: $cut of the TV's 4 streams cut, $ok of $asked newcomers 200 (target: no TV stream cut, every newcomer 200)"
      continue
    fi
    pct=$(awk -v a="$ok" -v b="$asked" 'BEGIN { printf "%.0f", b ? 100 * a / b : 0 }')
    echo "   $name: $cut of 7 players cut, $ok of $asked probes 200 ($pct%), the probe's head in ${wait} ms (median; target: no player cut, >= 95% of probes 200)"
  done <<<"$out"
else
  echo "   bench_fair_share failed: $out"
fi

# ---- SIGTERM with every bound held ----

echo
echo "== SIGTERM with every bound held: 520 stalled clients, 13 conversions waiting, 20 bodies half sent, 100 idle connections, $rounds rounds"
if out=$(python3 "$root/benchmarks/shutdown_under_load.py" "$bin/haulserv-host" "$work/shutdown" "$rounds" 2>&1); then
  exits=$(awk 'NF == 4 && $4 != "killed" { print $3 }' <<<"$out")
  codes=$(awk 'NF == 4 { print $4 }' <<<"$out" | sort | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')
  answers=$(awk 'NF == 4 { print $1 }' <<<"$out")
  statuses=$(awk 'NF == 4 { print $2 }' <<<"$out" | sort | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')
  if [ -n "$exits" ]; then
    # shellcheck disable=SC2086
    echo "   new requests meanwhile: slowest of 5 $(secs "$(median $answers)") (median of the rounds; statuses $statuses)"
    # shellcheck disable=SC2086
    echo "   SIGTERM to exit $(secs "$(median $exits)") ($(sort -g <<<"$exits" | head -n 1)-$(sort -g <<<"$exits" | tail -n 1) s; target <= 2 s); exit codes $codes"
  else
    echo "   the host did not end by itself: $out"
  fi
else
  echo "   the run failed: $out"
fi

# ---- SIGTERM while a picture decodes ----

# A 10950 x 10950 16-bit PNG decodes for JPEG_LRG for seconds, and a decode cannot be
# interrupted; the host must still end within 2 s of SIGTERM.
sigterm_during_decode() {
  local dir=$work/decode url t0 t1 pid client code
  mkdir -p "$dir/media"
  python3 - "$dir/media/huge.png" 10950 10950 <<'PY' || { echo "   cannot write the PNG"; return; }
import struct, sys, zlib
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
z = zlib.compressobj(9)
row = bytes(1 + 8 * w)  # filter 0, then transparent black RGBA, 16 bits a sample
idat = b''.join(z.compress(row) for _ in range(h)) + z.flush()
with open(path, 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 16, 6, 0, 0, 0)) +
            chunk(b'IDAT', idat) + chunk(b'IEND', b''))
PY
  HAULSERV_REGISTRY=$dir/registry "$bin/haulserv-host" "$dir/media" >"$dir/host.out" 2>"$dir/host.err" &
  pid=$!
  for _ in $(seq 1 600); do grep -qx ready "$dir/host.out" 2>/dev/null && break; sleep 0.1; done
  url=$(awk -F'\t' '$3 == "huge.png" && index($1, "/t/") && index($2, "DLNA.ORG_PN=JPEG_LRG") { print $1; exit }' "$dir/host.out")
  if [ -z "$url" ]; then
    echo "   no JPEG_LRG URL for the PNG"
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  curl -s -o /dev/null "$url" &
  client=$!
  sleep 0.5  # the decode is under way
  t0=$EPOCHREALTIME
  kill -TERM "$pid"
  wait "$pid"
  code=$?
  t1=$EPOCHREALTIME
  wait "$client" 2>/dev/null
  echo "   SIGTERM to exit $(secs "$(elapsed "$t0" "$t1")") (exit status $code; target <= 2 s)"
}

echo
echo "== SIGTERM while a 10950 x 10950 16-bit PNG decodes for JPEG_LRG"
sigterm_during_decode

# ---- memory after GIF conversions ----

# Eight different 4000 x 3000 GIFs as JPEG_LRG, in three bursts, each followed by 25 s idle
# (past the 5 s give-back of kept memory and the heap trim): the host's resident size at
# start and after each idle spell (target: within 16 MiB of the start).
memory_after_gifs() {
  local dir=$work/gifs pid start url codes rss
  mkdir -p "$dir/media"
  for i in 0 1 2 3 4 5 6 7; do
    "$bin/bench_make_gif" "$dir/media/g$i.gif" "$i" || { echo "   cannot write the GIFs"; return; }
  done
  HAULSERV_REGISTRY=$dir/registry "$bin/haulserv-host" "$dir/media" >"$dir/host.out" 2>"$dir/host.err" &
  pid=$!
  for _ in $(seq 1 600); do grep -qx ready "$dir/host.out" 2>/dev/null && break; sleep 0.1; done
  rss() { awk '/^VmRSS:/ { printf "%d", $2 / 1024 }' "/proc/$pid/status" 2>/dev/null; }
  start=$(rss)
  echo "   resident at start: ${start} MiB"
  for burst in 1 2 3; do
    codes=""
    for i in 0 1 2 3 4 5 6 7; do
      url=$(awk -F'\t' -v id="g$i.gif" '$3 == id && index($1, "/t/") && index($2, "DLNA.ORG_PN=JPEG_LRG") { print $1; exit }' "$dir/host.out")
      codes+=" $(curl -s -o /dev/null -w '%{http_code}' "$url")"
    done
    sleep 25
    rss=$(rss)
    echo "   burst $burst (statuses$codes), after 25 s idle: ${rss} MiB ($((rss - start)) MiB over the start; target <= 16)"
  done
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

echo
echo "== memory after GIF conversions: 8 different 4000 x 3000 GIFs as JPEG_LRG, 3 bursts"
memory_after_gifs

# ---- TIFF memory ----

# Eight 1 x 1 TIFFs at once whose tiles are declared 16384 x 16384, then eight whose one strip
# is declared a million rows long, as JPEG_SM: the rise of the host's peak resident size
# (target: under 64 MiB each); then 100 MP TIFFs (one LZW strip, Deflate tiles) as JPEG_LRG
# with the host under a 1 GB address-space limit (target: 200).
tiff_memory() {
  local dir=$work/tiff pid kind i before after code f
  mkdir -p "$dir/media"
  for i in 0 1 2 3 4 5 6 7; do
    "$bin/bench_make_tiff" "$dir/media/tile$i.tif" tile-bomb && "$bin/bench_make_tiff" "$dir/media/strip$i.tif" strip-bomb ||
      { echo "   cannot write the TIFFs"; return; }
  done
  "$bin/bench_make_tiff" "$dir/media/strip100.tif" strip && "$bin/bench_make_tiff" "$dir/media/tiles100.tif" tiles ||
    { echo "   cannot write the 100 MP TIFFs"; return; }
  tiff_host() {
    HAULSERV_REGISTRY=$dir/registry "$@" "$bin/haulserv-host" "$dir/media" >"$dir/host.out" 2>"$dir/host.err" &
    pid=$!
    for _ in $(seq 1 600); do grep -qx ready "$dir/host.out" 2>/dev/null && break; sleep 0.1; done
  }
  tiff_url() {
    awk -F'\t' -v id="$1" -v pn="$2" '$3 == id && index($1, "/t/") && index($2, "DLNA.ORG_PN=" pn ";") { print $1; exit }' "$dir/host.out"
  }
  tiff_host env
  for kind in tile strip; do
    if ! echo 5 >"/proc/$pid/clear_refs" 2>/dev/null; then
      echo "   peak memory: cannot reset the high-water mark"
      break
    fi
    before=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
    for i in 0 1 2 3 4 5 6 7; do tiff_url "$kind$i.tif" JPEG_SM; done |
      xargs -P 8 -I{} curl -s -o /dev/null -w '%{http_code} ' {} >"$dir/codes"
    after=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
    printf '   8 x 1 x 1, %-32s peak resident +%s MiB (statuses %s; target < 64 MiB)\n' \
      "$([ "$kind" = tile ] && echo "tiles declared 16384 x 16384:" || echo "a strip of 1,000,000 rows:")" \
      "$(( (after - before) / 1024 ))" "$(tr -s ' ' <"$dir/codes")"
  done
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  for f in strip100.tif tiles100.tif; do
    tiff_host prlimit --as=1000000000
    code=$(curl -s -o /dev/null -w '%{http_code}' "$(tiff_url "$f" JPEG_LRG)")
    printf '   100 MP, %-28s JPEG_LRG %s, peak address space %s MiB (target: 200 under a 1 GB limit)\n' \
      "$([ "$f" = strip100.tif ] && echo "one LZW strip:" || echo "Deflate tiles of 256:")" "$code" \
      "$(awk '/^VmPeak/ { printf "%d", $2 / 1024 }' "/proc/$pid/status")"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}

echo
echo "== TIFF memory: pieces declared far beyond the picture, and 100 MP under a 1 GB address-space limit"
tiff_memory

# ---- component timings ----

echo
echo "== component timings (Google Benchmark)"
for b in bench_compat_gdi bench_imagelib_jpeg; do
  [ -x "$bin/$b" ] && "$bin/$b" --benchmark_min_time=0.2 2>/dev/null | grep '^BM_'
done
exit 0
