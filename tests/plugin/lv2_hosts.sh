#!/usr/bin/env bash
# The staged LV2 bundle in hosts nobody here wrote.
#
#   lv2_hosts.sh <mode> <bundles folder> <product name> <LV2 URI> <maker> <support address>
#
#   mode lilv   lv2ls lists the plug-in, lv2info describes it
#   mode jalv   jalv runs it on a private dummy JACK server: a test tone goes in, jack_rec
#               records what comes out. The plug-in's JUCE opens the X display as it loads, so
#               jalv gets an X server of the test's own too.
#
# The build passes the product's name, URI, maker and address. Exits 77 (skipped) only when a
# host tool is not installed.
set -uo pipefail

readonly SKIP=77

mode="${1:-}"
bundles="${2:-}"
product="${3:-}"
URI="${4:-}"
maker="${5:-}"
address="${6:-}"

work=""

# Every server's and host's log, so that a failure says why.
show_logs() {
    [[ -n $work ]] || return 0
    local log
    for log in "$work"/*.log; do
        [[ -s $log ]] || continue
        echo "--- ${log##*/}:"
        tail -n 40 "$log"
    done
}

fail() {
    echo "FAIL: $*" >&2
    show_logs >&2
    exit 1
}

[[ -n "$product" && -n "$URI" && -n "$maker" && -n "$address" ]] \
    || fail "usage: $0 lilv|jalv <bundles folder> <product name> <LV2 URI> <maker> <support address>"

require() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit "$SKIP"; }
    done
}

[[ -d "$bundles/$product.lv2" ]] || fail "no staged LV2 bundle in '$bundles'"
export LV2_PATH="$bundles"

# The hosts are not sanitized; a sanitized build's plug-in needs the ASan runtime loaded into them
# first of all libraries. The sanitizer build's test launcher says where it is, and with what
# options. A prefix for the command line, so a host started in the background is still the
# process whose id $! gives.
host=()
if [[ -n ${QF_SANITIZER_PRELOAD:-} ]]; then
    host=(env "LD_PRELOAD=$QF_SANITIZER_PRELOAD${LD_PRELOAD:+:$LD_PRELOAD}"
              "ASAN_OPTIONS=${QF_SANITIZER_HOST_ASAN_OPTIONS:-${ASAN_OPTIONS:-}}")
fi

work="$(mktemp -d)"
pids=()

running() {
    [[ -e "/proc/$1" ]] && [[ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != "Z" ]]
}

# Asks a child to quit, gives it five seconds to shut down cleanly, then insists.
stop() {
    local pid="$1"
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 50); do
        running "$pid" || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

cleanup() {
    # Clients first, the server last, so the server can let them go cleanly.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop "${pids[i]}"
    done
    if [[ -n "${JACK_DEFAULT_SERVER:-}" ]]; then
        rm -f /dev/shm/jack_"${JACK_DEFAULT_SERVER}"_* /dev/shm/jack_sem.*_"${JACK_DEFAULT_SERVER}"_*
    fi
    rm -rf "$work"
}
trap cleanup EXIT
# A test time-out still shows the logs and stops the servers.
trap 'echo "FAIL: stopped from outside (time-out?)" >&2; show_logs >&2; exit 143' TERM INT

# An X server of this test's own (Xvfb picks a free display number), so the plug-in never
# reaches one somebody else started, nor ":0" for an unset DISPLAY.
start_xvfb() {
    mkfifo "$work/displayfd"
    Xvfb -displayfd 5 -screen 0 640x480x24 -nolisten tcp 5>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    local number
    read -r -t 30 number <"$work/displayfd" || fail "Xvfb did not start"
    export DISPLAY=":$number"
}

check_lilv() {
    require lv2ls lv2info

    "${host[@]}" lv2ls >"$work/lv2ls.txt" 2>"$work/lv2ls.err" || fail "lv2ls failed: $(cat "$work/lv2ls.err")"
    grep -qxF "$URI" "$work/lv2ls.txt" || fail "lv2ls does not list $URI: $(cat "$work/lv2ls.txt")"

    "${host[@]}" lv2info "$URI" >"$work/info.txt" 2>"$work/info.err" || fail "lv2info failed: $(cat "$work/info.err")"
    local info="$work/info.txt"
    cat "$info"

    # lilv also walks the VST3 bundle and the CLAP beside it and says so; errors about the LV2
    # bundle itself are real.
    if grep -F "$product.lv2" "$work/info.err" | grep -qi "error"; then
        fail "lilv reports errors in the LV2 bundle: $(grep -F "$product.lv2" "$work/info.err")"
    fi

    grep -qE "^${URI}\$" "$info" || fail "lv2info does not name the plug-in by its URI"
    grep -qE "Name:[[:space:]]+${product}\$" "$info" || fail "wrong or missing name"
    grep -qE "Author:[[:space:]]+${maker}\$" "$info" || fail "wrong or missing author"
    grep -qE "Author Email:[[:space:]]+mailto:${address}\$" "$info" || fail "the e-mail is not a mailto: IRI"
    grep -qE "Binary:[[:space:]]+file://.*/${product}\.lv2/lib${product}\.so\$" "$info" || fail "wrong binary"
    grep -qF "${URI}:UI" "$info" || fail "the UI is not described"

    [[ "$(grep -c "lv2core#AudioPort" "$info")" == 4 ]] || fail "expected four audio ports"
    for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
        grep -qE "Symbol:[[:space:]]+${symbol}\$" "$info" || fail "no port $symbol"
    done
    echo "lv2ls and lv2info: ok"
}

wait_for_port() {
    local port="$1"
    for _ in $(seq 1 100); do
        timeout 5 jack_lsp 2>/dev/null | grep -qxF "$port" && return 0
        sleep 0.1
    done
    return 1
}

# Opening a JACK client can fail for a moment while other servers start up; try a few times.
connect() {
    for _ in 1 2 3 4 5; do
        timeout 5 jack_connect "$1" "$2" >>"$work/connect.log" 2>&1 && return 0
        sleep 0.3
    done
    return 1
}

check_jalv() {
    require jackd jack_wait jack_lsp jack_connect jack_simple_client jack_rec jalv python3 flock Xvfb
    start_xvfb

    # A private server name, so parallel runs and a real JACK session cannot collide. Names come
    # from a small pool, each held under a lock while in use: JACK keeps a machine-wide table of
    # a few server names and only reclaims a dead server's entry when its name is used again,
    # so fresh names for every run would fill it up after a few crashed runs.
    local slot
    for slot in 0 1 2 3 4 5; do
        exec 4>"/tmp/corvane-jack-test-${slot}.lock"
        if flock -n 4; then
            export JACK_DEFAULT_SERVER="corvane-test-${slot}"
            break
        fi
        exec 4>&-
    done
    [[ -n "${JACK_DEFAULT_SERVER:-}" ]] || fail "all private JACK server names are in use"
    export JACK_NO_AUDIO_RESERVATION=1

    jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
    pids+=($!)
    timeout 20 jack_wait -w -t 15 >/dev/null 2>&1 || fail "the dummy JACK server did not start"

    # jalv's console reads commands from stdin: give it a pipe that stays open while it runs.
    mkfifo "$work/stdin"
    exec 3<>"$work/stdin"
    "${host[@]}" jalv -x -n corvane_jalv "$URI" >"$work/jalv.log" 2>&1 <&3 &
    local jalv_pid=$!
    pids+=("$jalv_pid")
    wait_for_port corvane_jalv:audio_out_2 || fail "jalv did not instantiate the plug-in"

    jack_simple_client >"$work/tone.log" 2>&1 &
    pids+=($!)
    wait_for_port jack_simple_client:output2 || fail "the test tone client did not start"
    connect jack_simple_client:output1 corvane_jalv:audio_in_1 || fail "cannot connect the left input"
    connect jack_simple_client:output2 corvane_jalv:audio_in_2 || fail "cannot connect the right input"

    # Record about a second and a half of what the plug-in produces.
    timeout 20 jack_rec -f "$work/out.wav" -d 1.5 -b 16 corvane_jalv:audio_out_1 corvane_jalv:audio_out_2 \
        >"$work/rec.log" 2>&1 || fail "jack_rec failed"

    kill -0 "$jalv_pid" 2>/dev/null || fail "jalv died while running"
    stop "$jalv_pid"
    # Its console output is buffered until it exits.
    grep -qF "Sample rate:  48000" "$work/jalv.log" || fail "jalv did not report its session"

    python3 - "$work/out.wav" <<'PY' || fail "the recorded output is not the processed tone"
import array, math, sys, wave
w = wave.open(sys.argv[1])
assert w.getnchannels() == 2 and w.getsampwidth() == 2, "unexpected recording format"
frames = w.getnframes()
data = array.array("h", w.readframes(frames))
left, right = data[0::2], data[1::2]
def rms(xs):
    return math.sqrt(sum(x * x for x in xs) / max(1, len(xs))) / 32768.0
# Skip the start, before the connections were made; the tone through the reverb is well above
# silence and nowhere near clipping.
tail = slice(len(left) // 3, None)
l, r = rms(left[tail]), rms(right[tail])
peak = max(abs(x) for x in data) / 32768.0
print(f"frames={frames} rms_left={l:.4f} rms_right={r:.4f} peak={peak:.4f}")
assert frames > 24000, "too little was recorded"
assert l > 0.01 and r > 0.01, "silence came out"
assert peak < 0.99, "the output clips"
PY
    echo "jalv on dummy JACK: ok"
}

case "$mode" in
    lilv) check_lilv ;;
    jalv) check_jalv ;;
    *) fail "usage: $0 lilv|jalv <bundles folder>" ;;
esac
