#!/usr/bin/env bash
# Opens the real desktop window under a virtual display and checks that it is titled
# "Kestro POS" at 1280 by 800 with its minimum size, that its page ran far enough to ask the host
# for the install state, that a call nested 100,000 deep through the page's own channel is
# refused with its sentence while the next call is answered, that a second start brings the open
# window forward and exits 0, and that the program ends with 0 when told to stop.
#   window_smoke.sh path/to/kestro-pos
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  binary=$(realpath "$1")
  work=$(mktemp -d)
  # WebKit's helper processes may still be writing their shader cache as the window goes;
  # what they leave behind is no failure of the window.
  trap 'rm -rf "$work" 2>/dev/null || true' EXIT
  export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
  export XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  xvfb-run -a -s "-screen 0 1400x900x24" bash "$0" --inside "$binary" "$work"
  exit $?
fi

binary=$2
work=$3
log=$work/stderr.log
KESTRO_TRACE_COMMANDS=1 KESTRO_WINDOW_SELF_TEST=deep-call "$binary" 2>"$log" &
pid=$!

fail() {
  echo "not ok - $1" >&2
  echo "--- kestro-pos stderr:" >&2
  cat "$log" >&2 || true
  kill -KILL "$pid" 2>/dev/null || true
  exit 1
}

found=""
for _ in $(seq 1 150); do
  if ! kill -0 "$pid" 2>/dev/null; then fail "kestro-pos ended before its window appeared"; fi
  if xwininfo -root -tree | grep -q '"Kestro POS"' && grep -q 'command install_state' "$log"; then
    found=yes
    break
  fi
  sleep 0.2
done
[[ -n $found ]] || fail "no window titled \"Kestro POS\" whose page asked for the install state within 30 s"

info=$(xwininfo -name "Kestro POS")
grep -q 'Width: 1280' <<<"$info" || fail "the window is not 1280 wide: $info"
grep -q 'Height: 800' <<<"$info" || fail "the window is not 800 high: $info"
xprop -name "Kestro POS" WM_NORMAL_HINTS | grep -q 'minimum size: 1024 by 680' ||
  fail "the window does not keep its minimum size of 1024 by 680"

for _ in $(seq 1 100); do
  grep -q 'window self-test' "$log" && break
  sleep 0.2
done
grep -A1 'window self-test answers:' "$log" |
  grep -q '"error":"The page sent a call too large or too deeply nested to read, so nothing was run."' ||
  fail "the call nested 100,000 deep was not refused with its sentence"
grep -A2 'window self-test answers:' "$log" | grep -q '"ok":true,"value":{"hasDatabase":false' ||
  fail "the call after the deep one was not answered"

# A second start on the same data folder brings this window forward and ends at once with 0.
second=0
timeout 20 "$binary" 2>>"$log" || second=$?
[[ $second == 0 ]] || fail "a second start ended with $second instead of 0"
kill -0 "$pid" 2>/dev/null || fail "the first window ended when a second start asked it to come forward"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status == 0 ]] || fail "kestro-pos ended with $status instead of 0"
echo "ok - the window \"Kestro POS\" opens and its page reaches the host"
