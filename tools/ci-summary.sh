#!/usr/bin/env bash
# tools/ci-summary.sh <fuzz summary file> <fault log>...
# Prints what a CI run tried: the inputs each fuzz target ran, the faults the engine tests
# injected (summed per test), and the failures. The files hold the lines that
# tools/run-fuzzers.sh ("fuzz <target> <runs> <failures>") and the fault-injection tests
# ("faults <test> <count>") append.
set -euo pipefail

fuzz=$1
shift

echo "== summary"
awk '$1 == "fuzz" { printf "  fuzz %-12s %12d inputs  %d failures\n", $2, $3, $4; runs += $3; bad += $4 }
     END { printf "  fuzz %-12s %12d inputs  %d failures\n", "(all)", runs, bad; if (bad) exit 1 }' "$fuzz"

for log in "$@"; do if [[ -f $log ]]; then cat "$log"; fi; done | awk '$1 == "faults" { n[$2] += $3; total += $3 }
     END { for (t in n) printf "  faults %-64s %8d\n", t, n[t] | "sort"; close("sort");
           printf "  faults injected in all %d\n", total; if (total == 0) exit 1 }'

echo "  failures 0"
