#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# bench/fuzz.sh [SECONDS] [TARGET...]: runs the libFuzzer targets side by side, each
# for SECONDS (default 600), and prints for each its executions, coverage (cov: code
# edges, ft: features), corpus size and the crashes it found.
#
#   TARGET          loader_fuzz, pack_fuzz, pe_fuzz, elf_fuzz (default: all four)
#   FUZZ_BUILD      the clang build folder (default build-fuzz; configured when missing)
#   FUZZ_MAX_LEN    the largest input tried (default 32768 bytes)
#
# Each target works in bench/work/fuzz/<target>/: the inputs it found (corpus/), the
# crashes (crashes/, each replayable with `<target> FILE`) and its log. It starts from
# the committed seeds (fuzz/corpus/setups/ for the loader's and the packer's targets,
# and fuzz/corpus/<name>/) and goes on after a crash, so one run
# reports every crash it meets. Found crashes that are fixed belong in
# fuzz/corpus/<name>/ (the native tests replay that folder).
set -u
cd "$(dirname "$0")/.."

seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(loader_fuzz pack_fuzz pe_fuzz elf_fuzz)
build=${FUZZ_BUILD:-build-fuzz}
max_len=${FUZZ_MAX_LEN:-32768}

scripts/setup.sh || exit 1
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETUP_FUZZ=ON -DSETUP_BUILD_TESTS=OFF >/dev/null || exit 1
fi
ninja -C "$build" -j2 "${targets[@]}" >/dev/null || exit 1

# The targets unpack into a folder of their own; memory-backed when there is one.
scratch=${FUZZ_SCRATCH:-}
if [ -z "$scratch" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; fi
export FUZZ_SCRATCH=${scratch:-${TMPDIR:-/tmp}}

root=$PWD
pids=()
for t in "${targets[@]}"; do
    work="bench/work/fuzz/$t"
    mkdir -p "$work/corpus" "$work/crashes"
    # The seeds: the setups that the loader's and the packer's targets both read,
    # and the target's own finds (fuzz/corpus/<name>, where there are any).
    seeds=()
    case "$t" in loader_fuzz | pack_fuzz) seeds+=("$root/fuzz/corpus/setups") ;; esac
    [ -d "$root/fuzz/corpus/${t%_fuzz}" ] && seeds+=("$root/fuzz/corpus/${t%_fuzz}")
    (
        cd "$work" || exit 1
        # fork=1: one worker; a crash is saved and the run goes on.
        exec "$root/$build/bin/$t" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
            -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
            -artifact_prefix=crashes/ -print_final_stats=1 corpus "${seeds[@]}" >log 2>&1
    ) &
    pids+=($!)
    echo "fuzzing $t for ${seconds}s (log: $work/log)" >&2
done
for p in "${pids[@]}"; do wait "$p"; done

printf '%-12s %12s %8s %8s %8s %14s\n' target executions cov ft corpus oom/timeout/crash
for t in "${targets[@]}"; do
    work="bench/work/fuzz/$t"
    # Fork mode reports "#<execs>: cov: C ft: F corp: N exec/s E oom/timeout/crash: a/b/c time: ..."
    last=$(grep -E '^#[0-9]+: cov: ' "$work/log" | tail -n 1)
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
    ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
    corp=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$last")
    crashes=$(sed -E 's#.* oom/timeout/crash: ([0-9/]+).*#\1#' <<<"$last")
    printf '%-12s %12s %8s %8s %8s %14s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "${crashes:-?}"
done
# Each saved crash replayed once and told apart by where it happened: the failed
# check, or the first frame in this project's code.
for t in "${targets[@]}"; do
    work="bench/work/fuzz/$t"
    files=("$work"/crashes/*)
    [ -e "${files[0]}" ] || continue
    echo "$t: ${#files[@]} crash files in $work/crashes, by place:"
    for f in "${files[@]}"; do
        timeout 120 "$root/$build/bin/$t" "$f" 2>&1 |
            grep -m1 -E "fuzz check failed|out-of-memory|timeout|in .* $root/(archive|crypto|platform|loader|tools|fuzz)/" |
            sed -E "s#.* in (.*) $root/#\1 #; s#^\*\*\* ##"
    done | sort | uniq -c | sort -rn | sed 's/^/  /'
done
