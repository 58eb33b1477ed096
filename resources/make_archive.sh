#!/usr/bin/env bash
# make_archive.sh <bundles folder> <output zip> <epoch> <entry>...
#
# Zips plug-in bundle files with Info-ZIP zip, entries exactly in the order given (names ending
# in "/" are folders). Modes and times are normalised first, so the archive depends only on the
# files' bytes: folders and shared objects 0755, other files 0644, every entry dated <epoch>
# (seconds since 1970, UTC). zip then records the Unix mode, an extended timestamp and the owner.
set -euo pipefail

src=$1
out=$2
epoch=$3
shift 3
[[ $epoch =~ ^[0-9]+$ ]] || { echo "make_archive.sh: the epoch must be seconds since 1970, not '$epoch'" >&2; exit 2; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

for entry in "$@"; do
    if [[ $entry == */ ]]; then
        mkdir -p "$stage/$entry"
        chmod 0755 "$stage/$entry"
    else
        mkdir -p "$stage/$(dirname "$entry")"
        cp "$src/$entry" "$stage/$entry"
        case $entry in
            *.so|*.clap) chmod 0755 "$stage/$entry" ;;
            *)           chmod 0644 "$stage/$entry" ;;
        esac
    fi
done

# Times last, once every file is in place (adding a file would touch its folder again).
find "$stage" -mindepth 1 -exec touch -h -d "@$epoch" {} +

rm -f "$out.tmp"
(cd "$stage" && TZ=UTC zip -q "$out.tmp" "$@")
mv -f "$out.tmp" "$out"
