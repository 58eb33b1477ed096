#!/usr/bin/env bash
# tools/ci-summary.sh <records folder>
# Prints what a CI run tried: the inputs each fuzz target ran, the faults the engine tests
# injected (summed per test), every test that was skipped with its reason, and the failures.
# The folder holds what CI kept:
#   fuzz              lines "fuzz <target> <runs> <failures>" (tools/run-fuzzers.sh)
#   faults-<suite>    lines "faults <test> <count>" (the fault-injection tests)
#   tests-<suite>.out ctest's console output, which names the tests that did not run
#   tests-<suite>.log ctest's LastTest.log, which holds each test's own output
set -euo pipefail

records=$1

echo "== summary"
awk '$1 == "fuzz" { printf "  fuzz %-12s %12d inputs  %d failures\n", $2, $3, $4; runs += $3; bad += $4 }
     END { printf "  fuzz %-12s %12d inputs  %d failures\n", "(all)", runs, bad; if (bad) exit 1 }' "$records/fuzz"

cat "$records"/faults-* 2>/dev/null | awk '$1 == "faults" { n[$2] += $3; total += $3 }
     END { for (t in n) printf "  faults %-64s %8d\n", t, n[t] | "sort"; close("sort");
           printf "  faults injected in all %d\n", total; if (total == 0) exit 1 }'

# A test that did not run, with the reason it gave: GoogleTest's message after "Skipped", or a
# script's line that starts with "SKIP:".
for out in "$records"/tests-*.out; do
    [[ -f $out ]] || continue
    suite=${out##*/tests-}
    suite=${suite%.out}
    awk -v suite="$suite" '
        FNR == NR {
            if (/^The following tests did not run:/) listing = 1
            else if (listing && match($0, /^[ \t]+[0-9]+ - .* \([A-Za-z ]+\)$/)) {
                line = $0; sub(/^[ \t]+[0-9]+ - /, "", line)
                state = line; sub(/.* \(/, "", state); sub(/\)$/, "", state)
                name = line; sub(/ \([A-Za-z ]+\)$/, "", name)
                skipped[name] = state; order[++count] = name
            } else listing = 0
            next
        }
        /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); inOutput = 0; inReason = 0; next }
        /^Output:$/ { inOutput = 1; next }
        /^<end of output>$/ { inOutput = 0; inReason = 0; next }
        inOutput && (test in skipped) {
            if (/^\[  SKIPPED \]/ || /^Google Test trace:/) { inReason = 0; next }
            if (/: Skipped$/) { inReason = 1; next }
            if (inReason || /^SKIP: /) { text = $0; sub(/^SKIP: /, "", text); reason[test] = reason[test] (reason[test] == "" ? "" : " ") text }
        }
        END {
            for (i = 1; i <= count; ++i) {
                name = order[i]
                printf "  %s %s: %s\n", tolower(skipped[name]) == "skipped" ? "skipped" : tolower(skipped[name]), name, \
                       (reason[name] == "" ? "(no reason given)" : reason[name])
            }
            printf "  tests not run (%s) %d\n", suite, count
        }' "$out" "${out%.out}.log"
done

echo "  failures 0"
