# shellcheck shell=bash
# Sourced by the bench's sections: an X server and a window manager of the section's own,
# the processes it started ended by PID in reverse order when it exits, and the arithmetic of
# the tables.
bench_work=$(mktemp -d)
bench_pids=()
bench_cleanup() {
  local i
  # The clients before the server, so that none of them sees its connection break.
  for ((i = ${#bench_pids[@]} - 1; i >= 0; i--)); do
    kill "${bench_pids[i]}" 2>/dev/null || true
    wait "${bench_pids[i]}" 2>/dev/null || true
  done
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT

# Starts a command in the background and keeps its PID in bench_last, to be ended at exit.
bench_start() {
  "$@" &
  bench_last=$!
  bench_pids+=("$bench_last")
}

# Ends one process bench_start started, now.
bench_stop() {
  local i
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for i in "${!bench_pids[@]}"; do [ "${bench_pids[i]}" != "$1" ] || unset 'bench_pids[i]'; done
  bench_pids=("${bench_pids[@]}")
}

# Xvfb 1920x1080x24 on a free display (extra arguments go to it); exports DISPLAY and sets
# bench_server to its PID. The server names its display once it accepts connections. No
# screen saver: it would blank the screen in the middle of a run.
bench_xvfb() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -s 0 "$@" \
    3>"$bench_work/display" >"$bench_work/xvfb.log" 2>&1 &
  bench_server=$!
  bench_pids+=("$bench_server")
  for _ in $(seq 100); do [ -s "$bench_work/display" ] && break; sleep 0.1; done
  [ -s "$bench_work/display" ] || { echo "Xvfb did not start:" >&2; cat "$bench_work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(cat "$bench_work/display")"
}

# openbox with a home of its own, once it has taken the screen.
bench_openbox() {
  mkdir -p "$bench_work/home/.config" "$bench_work/home/.cache"
  bench_start env HOME="$bench_work/home" XDG_CONFIG_HOME="$bench_work/home/.config" \
    XDG_CACHE_HOME="$bench_work/home/.cache" openbox --sm-disable >"$bench_work/openbox.log" 2>&1
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}

# key=value lines: the value of a key
value() { sed -n "s/^$2=//p" "$1"; }

# Numbers one a line in, their median out ("-" for none).
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Numbers one a line in, the Pth percentile out by nearest rank: the smallest value that at
# least P % of them do not exceed ("-" for none).
percentile() {
  sort -g | awk -v p="$1" '{ a[NR] = $1 } END { if (NR == 0) { print "-"; exit } r = int(NR * p / 100); if (r < NR * p / 100) r++; if (r < 1) r = 1; print a[r] }'
}

# met or **missed**: A < B, A <= B or A >= B
ok() {
  awk -v a="$1" -v b="$2" -v op="$3" 'BEGIN {
    if (a == "-" || a == "" || b == "-" || b == "") { print "**missed** (no figure)"; exit }
    r = op == "<" ? a + 0 < b + 0 : op == "<=" ? a + 0 <= b + 0 : a + 0 >= b + 0
    print r ? "met" : "**missed**"
  }'
}
