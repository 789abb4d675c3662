# Checks shared by the install test and the build-tree test; sourced, with fail() defined. Sets
# work to a temporary folder, removed on exit with the host still running, if any.
work=$(mktemp -d)
host_pid=
cleanup() {
  stop_host
  rm -rf "$work"
}
trap cleanup EXIT

# Every ELF file under a folder.
elf_files() {
  local f
  while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] && printf '%s\n' "$f"
  done < <(find "$1" -type f -print0)
}

# check_runpaths MODE FOLDER: no ELF file under FOLDER has an empty or relative RUNPATH or
# RPATH entry (the loader takes both from the current folder). MODE "installed" allows only
# entries from the file's own folder ($ORIGIN), so that the prefix can move; "build" allows
# absolute folders too.
check_runpaths() {
  local mode=$1 folder=$2 f kind path entry checked=0
  while IFS= read -r f; do
    checked=$((checked + 1))
    while IFS=$'\t' read -r kind path; do
      [ -n "$kind" ] || continue
      # An empty entry at either end or between two colons, and each entry in turn.
      [[ $path == :* || $path == *: || $path == *::* || -z $path ]] &&
        fail "$f: $kind '$path' has an empty entry (the current folder)"
      IFS=: read -ra entries <<<"$path"
      for entry in "${entries[@]}"; do
        case $entry in
          '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
          /*) [ "$mode" = build ] || fail "$f: $kind entry '$entry' is absolute: the prefix cannot move" ;;
          *) fail "$f: $kind entry '$entry' is relative to the current folder" ;;
        esac
      done
    done < <(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\1\t\2/p')
  done < <(elf_files "$folder")
  [ "$checked" -gt 0 ] || fail "no ELF file under $folder"
}

# The decoy library, planted under NAME in FOLDER (a copy, so that its own name is NAME).
plant_decoys() {
  local decoy=$1 folder=$2 name
  shift 2
  for name in "$@"; do cp "$decoy" "$folder/$name"; done
}

# The names of the libraries that the ELF files of a folder load, by soname, less the C
# library and the loader (a stand-in for those cannot even run its constructor).
needed_names() {
  local f
  while IFS= read -r f; do
    env -u LD_LIBRARY_PATH ldd "$f" 2>/dev/null | awk '$2 == "=>" { print $1 }'
  done < <(elf_files "$1") | grep -v -e '^libc\.so' -e '^ld-linux' -e '^linux-vdso' | sort -u
}

# start_host OUT ERR FOLDER PROGRAM ARGS...: starts a host with FOLDER as its current folder
# and waits for its "ready"; sets host_pid.
start_host() {
  local out=$1 err=$2 folder=$3
  shift 3
  (cd "$folder" && exec env -u LD_LIBRARY_PATH "$@") >"$out" 2>"$err" &
  host_pid=$!
  local _
  for _ in $(seq 1200); do
    grep -qx ready "$out" && return 0
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qx ready "$out" || fail "the host never said ready: $(tail -n 5 "$err")"
}

stop_host() {
  [ -n "${host_pid:-}" ] || return 0
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=
}
