#!/usr/bin/env bash
# Runs one test of the sanitizer build (cmake -DQF_SANITIZE=ON), which starts every test through
# this script, and fails it when any process it started wrote a sanitizer report.
#
#   sanitized-test.sh --runtime <libasan.so> -- <command> [arguments...]
#
# The reports go to files in a folder of this run rather than to standard error, so one from a
# forked child, a death test's child or a plug-in host whose exit status the test does not see
# fails the test as well. They are printed at the end. The exit status is the command's, or 1
# when there were reports.
set -uo pipefail

tools="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
runtime=""
while [[ $# -gt 0 && $1 != -- ]]; do
    case $1 in
        --runtime) runtime=$2; shift 2 ;;
        *) echo "sanitized-test.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[[ ${1:-} == -- ]] && shift
[[ $# -gt 0 ]] || { echo "usage: $0 --runtime <libasan.so> -- <command> [arguments...]" >&2; exit 2; }

reports="$(mktemp -d "${TMPDIR:-/tmp}/sanitizer-reports.XXXXXX")"
# Children that drop root write their reports here too.
chmod 1777 "$reports"

# detect_leaks: LeakSanitizer at every sanitized process's exit (exit, not _exit).
# detect_stack_use_after_return, check_initialization_order, strict_init_order: faults that are
#   off by default because they cost time or are rare; they are ours to find.
# handle_abort: an abort becomes a report, which is how UBSan's reports reach the folder (below).
# print_suppressions=0: a leak suppressed for a reason given in the file is not news.
export ASAN_OPTIONS="log_path=$reports/asan:halt_on_error=1:handle_abort=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$tools/sanitizers/lsan.supp:print_suppressions=0"
# GCC's UBSan is a runtime of its own beside ASan's, and its call to set its report file binds to
# ASan's: its log_path moves ASan's reports (so it is the same one), while UBSan itself writes to
# standard error. So it aborts at its first report, and ASan writes that abort, with the stack,
# to the folder. The message itself is in the test's output (or the log of the process).
export UBSAN_OPTIONS="log_path=$reports/asan:suppressions=$tools/sanitizers/ubsan.supp:halt_on_error=1:abort_on_error=1:print_stacktrace=1"
# For tests that load the sanitized plug-in into a host that is not sanitized (lv2ls, lv2info,
# jalv): the runtime to preload, and ASan's options there. Such hosts are not searched for leaks:
# jalv 1.6.6 leaks a plug-in state that lilv's state code builds for it at start, and frames of
# theirs (built without frame pointers) cannot be told from the plug-in's own in a suppression.
# The plug-in is searched for leaks in corvane_host_tests, a sanitized host.
export QF_SANITIZER_PRELOAD="$runtime"
export QF_SANITIZER_HOST_ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"

# In the foreground, so the test keeps the signal dispositions it was given; a time-out ends the
# whole tree (ctest kills it), this script with it.
status=0
"$@" || status=$?

shopt -s nullglob
found=("$reports"/asan.*)
for report in "${found[@]}"; do
    echo "==== sanitizer report of process ${report##*.} ====" >&2
    cat "$report" >&2
done
rm -rf "$reports"

if ((${#found[@]})); then
    echo "FAILED: ${#found[@]} sanitizer report(s) from this test" >&2
    exit 1
fi
exit "$status"
