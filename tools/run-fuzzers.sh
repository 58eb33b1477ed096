#!/usr/bin/env bash
# tools/run-fuzzers.sh [seconds]
#
# Builds the libFuzzer targets of fuzz/ in build-fuzz (clang, -DQF_FUZZ=ON), replays every
# committed input (fuzz/corpus/<target>/, regressions/ included), then fuzzes each target for the
# given time (default 60 s), several at once up to the number of cores. A crash, a hang (an input
# taking longer than 10 s), a memory blow-up (over 2 GiB), a leak or any sanitizer report fails
# the run; every input that failed is copied to fuzz/corpus/<target>/regressions/ to be committed.
#
# Prints per target the inputs tried and the failures. With QF_SUMMARY_FILE set, also appends one
# line per target to that file: "fuzz <target> <runs> <failures>".
#
# Needs clang and libclang-rt-14-dev (tools/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "run-fuzzers.sh: the time must be whole seconds, not '$seconds'" >&2; exit 2; }

targets=(settings moduleinfo zip changelog state)
declare -A max_len=([settings]=8192 [moduleinfo]=8192 [zip]=16384 [changelog]=8192 [state]=512)

build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQF_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" --target qf_fuzzers

# The targets write what they install under TMPDIR: tmpfs when there is one, so the install
# engine's syncs cost nothing. Everything a run leaves goes when the script ends.
work=$(mktemp -d "$([[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/qf-fuzzers-XXXXXX")
trap 'rm -rf "$work"' EXIT

# No display for the change-log target: JUCE is initialised, but nothing is shown. A DISPLAY that
# names no server (no ':'), because JUCE takes ":0.0" for an unset one.
export DISPLAY=no-server-of-its-own
unset WAYLAND_DISPLAY
export TMPDIR=$work
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -detect_leaks=1)

declare -A runs failures

# Copies the inputs libFuzzer left for a failure (crash-, leak-, timeout-, oom-) into the
# target's regressions folder; prints how many there were.
keep_failures() {
    local target=$1 artifacts=$2 count=0 file
    mkdir -p "$root/fuzz/corpus/$target/regressions"
    for file in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
        [[ -f $file ]] || continue
        cp "$file" "$root/fuzz/corpus/$target/regressions/"
        echo "  kept $(basename "$file") in fuzz/corpus/$target/regressions/" >&2
        count=$((count + 1))
        rm -f "$file"
    done
    echo "$count"
}

# --- Replay: every committed input, one process per target; when that fails, one per input,
# so each failing input is named.
echo "== replaying the committed inputs"
for target in "${targets[@]}"; do
    binary=$build/fuzz/fuzz_$target
    mapfile -t inputs < <(find "$root/fuzz/corpus/$target" -type f | sort)
    artifacts=$work/replay-$target
    mkdir -p "$artifacts"
    failures[$target]=0
    runs[$target]=0

    if "$binary" "${limits[@]}" -artifact_prefix="$artifacts/" "${inputs[@]}" > "$work/replay-$target.log" 2>&1; then
        runs[$target]=${#inputs[@]}
        echo "  $target: ${#inputs[@]} inputs, all pass"
        continue
    fi

    bad=0
    for input in "${inputs[@]}"; do
        runs[$target]=$((runs[$target] + 1))
        if ! "$binary" "${limits[@]}" -artifact_prefix="$artifacts/" "$input" > "$work/replay-one.log" 2>&1; then
            bad=$((bad + 1))
            echo "  $target: FAILS on ${input#"$root"/}" >&2
            grep -E "==qf-fuzz==|ERROR:|runtime error|SUMMARY" "$work/replay-one.log" | head -5 | sed 's/^/    /' >&2
        fi
    done
    rm -f "$artifacts"/*   # the inputs are in the repository already
    failures[$target]=$bad
    echo "  $target: ${#inputs[@]} inputs, $bad failing"
done

# --- Fuzzing: each target for the given time, at most as many at once as there are cores.
if ((seconds > 0)); then
    echo "== fuzzing each target for $seconds s"
    jobs_max=$(nproc)
    for target in "${targets[@]}"; do
        while (($(jobs -rp | wc -l) >= jobs_max)); do
            wait -n || true
        done

        corpus=$build/corpus-work/$target   # grows from run to run; not committed
        artifacts=$work/fuzz-$target
        mkdir -p "$corpus" "$artifacts"
        (
            status=0
            timeout --kill-after=30 $((seconds + 300)) "$build/fuzz/fuzz_$target" "${limits[@]}" \
                -max_total_time="$seconds" -max_len="${max_len[$target]}" -print_final_stats=1 \
                -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/corpus/$target" \
                > "$work/fuzz-$target.log" 2>&1 || status=$?
            echo "$status" > "$work/fuzz-$target.status"
        ) &
    done
    wait

    for target in "${targets[@]}"; do
        log=$work/fuzz-$target.log
        status=$(cat "$work/fuzz-$target.status")
        tried=$(grep -oE "stat::number_of_executed_units: [0-9]+" "$log" | grep -oE "[0-9]+$" | tail -1 || true)
        [[ -n $tried ]] || tried=$(grep -oE "^#[0-9]+" "$log" | tr -d '#' | tail -1 || true)
        tried=${tried:-0}
        kept=$(keep_failures "$target" "$work/fuzz-$target")

        if [[ $status != 0 ]]; then
            # A leak found only at exit, or a kill from outside, leaves no input behind: still one.
            ((kept > 0)) || kept=1
            echo "  $target: FAILED (exit $status); the report:" >&2
            grep -E "==qf-fuzz==|ERROR:|runtime error|SUMMARY|Test unit written" "$log" | head -8 | sed 's/^/    /' >&2
        fi

        runs[$target]=$((runs[$target] + tried))
        failures[$target]=$((failures[$target] + kept))
    done
fi

# --- Summary
echo "== fuzz summary (${seconds} s per target)"
printf "  %-12s %12s %9s\n" target inputs failures
total=0
for target in "${targets[@]}"; do
    printf "  %-12s %12s %9s\n" "$target" "${runs[$target]}" "${failures[$target]}"
    total=$((total + failures[$target]))
    if [[ -n ${QF_SUMMARY_FILE:-} ]]; then
        echo "fuzz $target ${runs[$target]} ${failures[$target]}" >> "$QF_SUMMARY_FILE"
    fi
done

if ((total > 0)); then
    echo "run-fuzzers.sh: $total failure(s); new failing inputs are in fuzz/corpus/<target>/regressions/" >&2
    exit 1
fi
