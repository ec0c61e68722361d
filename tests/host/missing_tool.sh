#!/usr/bin/env bash
# A tool a test needs that is missing never passes unseen: the project's configure, into a
# scratch folder, with chromium named at a path where it is not. Under CI=true the configure
# fails with the sentence naming chromium; without CI it succeeds, registers no browser test and
# keeps the sentence in skipped-tests.txt for the summary ./kestro test prints.
#
#   missing_tool.sh SOURCE_DIR SHARED_DIR
set -uo pipefail
source_dir="$1"
shared_dir="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
sentence="Missing on this machine: chromium (Debian's, at /usr/bin/chromium), so the browser tests cannot run. ./kestro installs what they need."
configure() {
  cmake -S "$source_dir" -B "$scratch/$1" -G Ninja -DKESTRO_SHARED_DIR="$shared_dir" \
    -DCHROMIUM_PROGRAM=/nonexistent/chromium >"$scratch/$1.out" 2>&1
}
fail() {
  echo "not ok - $1" >&2
  cat "$scratch/$2.out" >&2
  exit 1
}

if CI=true configure ci; then fail "the configure under CI passed without chromium" ci; fi
# CMake wraps its messages; the sentence is read back with the wrapping undone.
said="$(sed -n '/^CMake Error/,/^Call Stack/p' "$scratch/ci.out" | sed '1d;$d' | tr -s ' \n' ' ' | sed 's/^ //;s/ $//')"
[[ $said == "$sentence" ]] || fail "the configure under CI said: $said" ci

env -u CI bash -c "$(declare -f configure); source_dir='$source_dir' shared_dir='$shared_dir' scratch='$scratch' configure plain" ||
  fail "the configure outside CI failed" plain
grep -Fxq "$sentence" "$scratch/plain/skipped-tests.txt" 2>/dev/null ||
  fail "skipped-tests.txt does not hold the sentence" plain
if (cd "$scratch/plain" && ctest -N) | grep -q 'web_'; then fail "a browser test was registered" plain; fi
echo "ok - a missing chromium fails the configure under CI and is named among the skips outside it"
