#!/usr/bin/env bash
# Configures, builds and runs the whole test suite with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (cmake -DQF_SANITIZE=ON) in a build folder of its own, build-sanitize
# unless another is given. Fails when the build fails, a test fails or any process of a test wrote
# a sanitizer report. Needs what tools/install-deps.sh installs.
#
#   tools/run-sanitized-tests.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-sanitize}"

started=$SECONDS
cmake -S . -B "$build" -G Ninja -DQF_SANITIZE=ON
cmake --build "$build"
built=$SECONDS

status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$(nproc)" || status=$?

echo "sanitizer build: configure and build $((built - started)) s, tests $((SECONDS - built)) s"
exit "$status"
