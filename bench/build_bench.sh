#!/usr/bin/env bash
# The build benchmark: how long the code takes to build on a two-core machine.
#   bench/build_bench.sh [--commit REV] [--tests] [--keep]
# Copies the worktree (or the tree of REV) into a temporary folder and, pinned to two cores with
# -j2 and without ccache, times a clean build, a no-change rebuild and a one-line change in
# app/data/money.cpp. For each it prints the wall time, the CPU time (user + system) and the sum
# of ninja's step durations. --tests also runs every test on the same two cores, for the figure
# of a clean build plus every test. Your own build folder and sources are never touched.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

commit="" run_tests=0 keep=0
while (($#)); do
  case "$1" in
    --commit) commit="${2:?--commit needs a revision}"; shift 2 ;;
    --tests) run_tests=1; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--commit REV] [--tests] [--keep]" >&2; exit 2 ;;
  esac
done

cores="${KESTRO_BENCH_CORES:-0,1}"
jobs=2
for tool in taskset ninja cmake /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "The build benchmark needs $tool, which is not installed." >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kestro-build-bench.XXXXXX")"
if ((keep)); then
  echo "Keeping $work"
else
  trap 'rm -rf "$work"' EXIT
fi
src="$work/src" bld="$work/build"
mkdir -p "$src"
if [[ -n $commit ]]; then
  git -C "$here" archive "$commit" | tar -x -C "$src"
  label="$(git -C "$here" rev-parse --short "$commit")"
else
  # Tracked and new files as they stand in the worktree, uncommitted changes included.
  (cd "$here" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -x -C "$src"
  label="worktree at $(git -C "$here" rev-parse --short HEAD)"
fi
# A worktree whose node_modules is itself a link has it copied already; linking again would
# write the new link inside the folder it points to.
if [[ -d $here/node_modules && ! -e $src/node_modules ]]; then
  ln -s "$here/node_modules" "$src/node_modules"
fi

export CCACHE_DISABLE=1
werror=OFF
[[ ${CI:-} == true ]] && werror=ON
pin=(taskset -c "$cores")

# Sum of the durations (ms) of the steps ninja logged after line $1 of its log; an edge with
# several outputs is logged once per output, so each (start, end, command) is counted once.
ninja_step_seconds() {
  awk -v from="$1" 'NR > from && !/^#/ { k = $1 " " $2 " " $5; if (!(k in seen)) { seen[k] = 1; s += $2 - $1; n++ } }
                    END { printf "%.1f s in %d steps", s / 1000, n }' "$bld/.ninja_log"
}
log_lines() { [[ -f $bld/.ninja_log ]] && wc -l <"$bld/.ninja_log" || echo 0; }

results=()
failed=""
# A failed build step stops the benchmark. A failed test run is still timed, and the summary
# names it; the benchmark then ends with a failure.
timed() {  # name, command…
  local name="$1"; shift
  local from; from="$(log_lines)"
  local outcome=""
  if ! /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    if [[ $name != "every test" ]]; then
      echo "The build benchmark stopped: the step \"$name\" failed (log above)." >&2
      exit 1
    fi
    outcome="   FAILED: $(grep -cE '^[[:space:]]*[0-9]+ - ' "$work/$name.log" || true) tests (log above)"
    failed="$name"
  fi
  local wall user sys
  read -r wall user sys < <(tail -n 1 "$work/time")
  local steps="none"
  (($(log_lines) > from)) && steps="$(ninja_step_seconds "$from")"
  results+=("$(printf '%-16s %8.1f s wall %9.1f s CPU   ninja steps: %s%s' "$name" "$wall" \
                 "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$steps" "$outcome")")
  echo "${results[-1]}"
}

echo "Build benchmark of $label on cores $cores, -j$jobs, ccache off, warnings as errors $werror"
# The shared data (the tariff table) beside the project, or where KESTRO_SHARED_DIR names it: a
# worktree kept elsewhere has none beside it.
# The tests are spread over the cores the benchmark has, not the machine's.
cmake -S "$src" -B "$bld" -G Ninja -DKESTRO_WERROR=$werror -DKESTRO_SHARED_DIR="${KESTRO_SHARED_DIR:-$here/../shared}" \
  -DKESTRO_TEST_CORES="$(taskset -c "$cores" nproc)" >"$work/configure.log" \
  || { cat "$work/configure.log" >&2; echo "The build benchmark stopped: configuring failed." >&2; exit 1; }
timed "clean build" "${pin[@]}" cmake --build "$bld" -j$jobs
timed "no change" "${pin[@]}" cmake --build "$bld" -j$jobs
echo "// build benchmark: one changed line" >>"$src/app/data/money.cpp"
timed "money.cpp edit" "${pin[@]}" cmake --build "$bld" -j$jobs
if ((run_tests)); then
  # Two tests a core, as ./kestro test runs them.
  timed "every test" "${pin[@]}" ctest --test-dir "$bld" --output-on-failure -j$((2 * jobs))
fi

echo
echo "Summary ($label, two cores):"
printf '  %s\n' "${results[@]}"
if [[ -n $failed ]]; then
  echo "The build benchmark failed: the step \"$failed\" did not pass." >&2
  exit 1
fi
