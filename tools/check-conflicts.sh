#!/usr/bin/env bash
# Fails when a merge left conflict markers (<<<<<<<, |||||||, =======, >>>>>>> at the start of a
# line) in any file of the tree that git tracks, and names where.
set -euo pipefail
cd "$(dirname "$0")/.."

if hits=$(git grep -n -I -E '^(<<<<<<<|\|\|\|\|\|\|\||=======|>>>>>>>)( |$)'); then
    echo "merge conflict markers left in the tree:" >&2
    echo "$hits" >&2
    exit 1
fi
