#!/usr/bin/env bash
# End-to-end tests: the real qf_installer in a real X server (Xvfb), driven with xdotool like a
# user, checked on screen (pixels at the main screen's coordinates) and on disk.
#
#   e2e.sh <scenario> <qf_installer> <x11_close> <archives folder> <product> <version>
#          <product page> <support address> <chat invitation>
set -euo pipefail

scenario=$1
app=$2
x11_close=$3
archives=$4
product=$5           # the plug-in's name, base of every bundle name
version=$6           # the plug-in's version
page=$7              # the product page that WEBSITE and MANUAL open
support_address=$8   # where MAIL writes to
chat_invitation=$9   # what DISCORD opens

work=$(mktemp -d)
export HOME="$work/home"
mkdir -p "$HOME"
app_pid=""
xvfb_pid=""

cleanup() {
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [[ -s $work/app.log ]] && { echo "installer output:" >&2; tail -n 20 "$work/app.log" >&2; }
    exit 1
}
note() { echo "-- $*"; }

# --- X server: Xvfb picks a free display itself, so tests can run in parallel.
start_xvfb() {
    local fifo="$work/displayfd"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    local number
    read -r -t 20 number <"$fifo" || fail "Xvfb did not start"
    export DISPLAY=":$number"
    "$x11_close" --intern   # kept by -noreset for the server's lifetime
}

# --- The application. Links go to a recording xdg-open that comes first on PATH.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<'SH'
#!/bin/sh
printf '%s\n' "$#:$*" >>"$XDG_OPEN_LOG"
SH
chmod +x "$work/bin/xdg-open"
export XDG_OPEN_LOG="$work/xdg-open.log"
export PATH="$work/bin:$PATH"

window=""
wx=0
wy=0
ww=0
wh=0

# --- Talking to the X server. A query can fail for reasons of no importance to the test (a
# window vanishes while xdotool walks the tree, and one X error ends the whole command), so
# every query is retried until a deadline instead of being trusted to fail only for real.

# retry <seconds> <command...>: runs the command until it succeeds or the time is up.
retry() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" 2>>"$work/x-errors.log"; do
        (( SECONDS < deadline )) || return 1
        sleep 0.2
    done
}

# Reads the window's position and size into wx wy ww wh.
read_geometry() {
    local out WINDOW X Y WIDTH HEIGHT SCREEN
    out=$(xdotool getwindowgeometry --shell "$1") || return 1
    eval "$out"
    wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
}

# The visible window titled qf_installer, once it answers a geometry query.
find_window() {
    local id
    id=$(xdotool search --onlyvisible --name '^qf_installer$' | head -n 1) || return 1
    [[ -n $id ]] && read_geometry "$id" && window=$id
}

# Polls until the window is size x size; a resize is done on the X server's own time.
has_size() { read_geometry "$window" && (( ww == $1 && wh == $1 )); }

start_app() {
    "$app" "$@" >"$work/app.log" 2>&1 &
    app_pid=$!
    retry 30 find_window || fail "no window titled qf_installer"
    set_unit 600
    # Mapped is not drawn: a user sees the main screen before clicking, and so do the tests.
    until_screen "main screen drawn" main_screen_drawn
}

# JUCE can replace the window it shows first, even one already at full size (seen at 0,0 on a
# busy machine), so the window is looked for again on every try.
main_screen_drawn() {
    why="no visible window titled qf_installer"
    find_window 2>>"$work/x-errors.log" || return 1
    why="window is ${ww}x${wh}, not 600x600"
    (( ww == 600 && wh == 600 )) && pixel_is "$(px 50)" "$(px 0.5)" "$highlight2"
}

# Asks the window to close like a window manager would; the process must end with status 0.
quit_app() {
    "$x11_close" "$window"
    local status=0
    wait_for 20 "! kill -0 $app_pid 2>/dev/null" || fail "the installer did not quit"
    wait "$app_pid" || status=$?
    app_pid=""
    [[ $status == 0 ]] || fail "exit status $status after closing the window"
}

settle() { sleep 0.6; }

# The installer's exited children nobody has waited for, by name. JUCE's X11 setup runs gsettings
# for the scale factor and gives up on it after 200 ms without reaping it, so on a busy machine
# one such zombie stays for the installer's lifetime: JUCE's, not a link's.
unreaped_children() {
    ps -o stat=,comm= --ppid "$app_pid" | awk '$1 ~ /^Z/ && $2 != "gsettings" { print $2 }'
}

# poll <seconds> <command...>: runs the command until it succeeds or the time is up. The
# installer gets no help here: events it left unread must reach it on their own.
poll() {
    local start=$SECONDS limit=$1
    shift
    until "$@"; do
        (( SECONDS - start < limit )) || return 1
        sleep 0.2
    done
}

# wait_for <seconds> <bash condition>: polls until the condition holds or the time is up.
wait_for() { poll "$1" eval "$2"; }

# Window-relative pointer actions.
move_to()  { xdotool mousemove "$((wx + $1))" "$((wy + $2))"; settle; }
click_at() { move_to "$1" "$2"; xdotool click 1; settle; }
leave()    { xdotool mousemove 5 5; settle; }

# --- Layout units: the main screen and its panels measure everything in width / 100.
unit=6
size=600
set_unit() { size=$1; unit=$(($1 / 100)); }

# px <units>: that many units in whole pixels, rounded.
px() { awk -v v="$1" -v u="$unit" 'BEGIN { printf "%d", v * u + 0.5 }'; }

# --- Reading the screen.
shot="$work/shot.png"
screenshot() { retry 10 import -window root "$shot"; }

# The pixels of a window-relative rectangle in the last screenshot, one "r g b" a line, row by row.
pixels() {   # x y w h
    convert "$shot" -crop "${3}x${4}+$((wx + $1))+$((wy + $2))" +repage -depth 8 rgb:- | od -An -v -tu1 -w3
}

# "r g b" of a window-relative pixel in the last screenshot.
pixel() { pixels "$1" "$2" 1 1 | xargs; }

# Palette colour c at alpha a over the background colorDark1 (17,17,17), as "r g b".
over() {
    local r=$1 g=$2 b=$3 a=$4
    awk -v r="$r" -v g="$g" -v b="$b" -v a="$a" \
        'BEGIN { printf "%d %d %d", 17 + (r - 17) * a + 0.5, 17 + (g - 17) * a + 0.5, 17 + (b - 17) * a + 0.5 }'
}

# Pixels in a window-relative rectangle whose colour is within the tolerance (24 unless given) of "r g b".
count_near() {   # x y w h "r g b" [tolerance]
    pixels "$1" "$2" "$3" "$4" | awk -v e="$5" -v t="${6:-24}" 'BEGIN { split(e, y, " ") }
        { ok = 1; for (i = 1; i <= 3; ++i) if ($i - y[i] > t || y[i] - $i > t) ok = 0; n += ok }
        END { print n + 0 }'
}

# --- Checks on the screen. The application repaints on its own time, later on a busy machine:
# each check is a predicate that leaves its finding in $why, and until_screen takes screenshots
# until the predicate holds on one, failing with the last finding once the time is up.
why=""

until_screen() {   # what predicate [arguments...]
    local what=$1
    shift
    poll 20 on_screenshot "$@" || fail "$what: $why"
}
on_screenshot() { screenshot && "$@"; }

# pixel_is x y "r g b": the pixel is within 4 of the colour in each channel.
pixel_is() {
    local actual
    actual=$(pixel "$1" "$2")
    why="pixel ($1,$2) is ($actual), expected ($3)"
    awk -v a="$actual" -v e="$3" 'BEGIN { split(a, x, " "); split(e, y, " ");
        for (i = 1; i <= 3; ++i) if (x[i] - y[i] > 4 || y[i] - x[i] > 4) exit 1 }'
}

# in_range low high command...: the number the command prints is within [low, high].
in_range() {
    local low=$1 high=$2 n
    shift 2
    n=$("$@")
    why="$* gave $n, expected $low..$high"
    (( n >= low && n <= high ))
}
at_least() { in_range "$1" 999999999 "${@:2}"; }
none()     { in_range 0 0 "$@"; }

# Palette (r g b).
dark1="17 17 17"
light2="170 166 166"
highlight1="134 207 122"
highlight2="0 148 216"
highlight3="211 197 95"

# Tile geometry at 600 px (unit 6): centres, a clear interior point, and a point on the
# selection outline just left of the tile's edge.
declare -A centre=([VST3]="159 210" [CLAP]="441 210" [LV2]="159 282" [SELECT_ALL]="519 147"
                   [INSTALL]="546 471" [EULA]="54 471" [MANUAL]="123 471" [WEBSITE]="192 471")
declare -A interior=([VST3]="276 198" [CLAP]="558 198" [LV2]="276 270")
declare -A outline=([VST3]="23 210" [CLAP]="305 210" [LV2]="23 282")

tile_is() {   # format "not|installed" "selected|unselected"
    local fill ix iy ox oy outline_colour
    if [[ $2 == installed ]]; then fill=$(over $highlight2 0.9); else fill=$(over $light2 0.35); fi
    if [[ $3 == selected ]]; then outline_colour=$highlight3; else outline_colour=$dark1; fi
    read -r ix iy <<<"${interior[$1]}"
    read -r ox oy <<<"${outline[$1]}"
    pixel_is "$ix" "$iy" "$fill" || { why="$1 tile fill ($2): $why"; return 1; }
    pixel_is "$ox" "$oy" "$outline_colour" || { why="$1 outline ($3): $why"; return 1; }
}

status_text_pixels() { count_near 24 540 552 18 "$(over $light2 0.5)"; }
text_ends_after() {   # x: the status text's rightmost ink lies at x or beyond
    local box x0 y0 x1 y1
    box=$(ink_box 24 536 552 26 "$(over $light2 0.5)" 40)
    why="no status text"
    [[ -n $box ]] || return 1
    read -r x0 y0 x1 y1 <<<"$box"
    why="the status text's ink spans x $x0 to $x1, expected to reach $1"
    (( x1 >= $1 ))
}
install_label_pixels() { count_near 516 505 60 18 "$light2"; }
success_icon_pixels() { count_near 96 240 408 84 "$highlight1"; }

# --- Information panels. Their checks take every position in layout units (px), so they hold at
# any window size.
light1="245 245 245"
dark2="23 23 23"
half_light2=$(over $light2 0.5)

# Red channel of the brightest pixel in a rectangle: the panels' marks and texts are greys.
peak() {   # x y w h
    pixels "$@" | awk '{ s = $1 + $2 + $3; if (s > best) { best = s; red = $1 } } END { print red + 0 }'
}

# Pixels in a rectangle that are not the panels' background colorDark1.
lit() {   # x y w h
    echo $(( $3 * $4 - $(count_near "$1" "$2" "$3" "$4" "$dark1" 8) ))
}

# "x0 y0 x1 y1" around the pixels of a rectangle within 24 of "r g b", window-relative; empty if none.
ink_box() {   # x y w h "r g b" [tolerance]
    pixels "$1" "$2" "$3" "$4" | awk -v x="$1" -v y="$2" -v w="$3" -v e="$5" -v t="${6:-24}" '
        BEGIN { split(e, c, " ") }
        { for (i = 1; i <= 3; ++i) if ($i - c[i] > t || c[i] - $i > t) next
          px = x + (NR - 1) % w; py = y + int((NR - 1) / w)
          if (n++ == 0) { x0 = x1 = px; y0 = y1 = py }
          if (px < x0) x0 = px; if (px > x1) x1 = px; if (py > y1) y1 = py }
        END { if (n) print x0, y0, x1, y1 }'
}

# Rows of a rectangle whose brightest pixel is within 6 of "r g b" (text of that colour, not of a
# brighter one nearby).
rows_peaking() {   # x y w h "r g b"
    pixels "$1" "$2" "$3" "$4" | awk -v w="$3" -v e="$5" '
        BEGIN { split(e, c, " ") }
        { s = $1 + $2 + $3; if (s > best) { best = s; r = $1; g = $2; b = $3 } }
        NR % w == 0 { if (best && r - c[1] <= 6 && c[1] - r <= 6 && g - c[2] <= 6 && c[2] - g <= 6 \
                              && b - c[3] <= 6 && c[3] - b <= 6) ++n
                      best = 0 }
        END { print n + 0 }'
}

# Where the extras tiles that open panels sit, centres in units.
declare -A panel_tile=([EULA]="9 78.5" [SUPPORT]="43.5 78.5" [CHANGES]="55 78.5")

open_panel() {
    local cx cy
    read -r cx cy <<<"${panel_tile[$1]}"
    click_at "$(px "$cx")" "$(px "$cy")"
    leave
    seen_width=()   # measured afresh for each panel
    seen_unit=()
}

close_button_centre() { echo "$(px 92) $(px 5.5)"; }

# Resizes the window like a window manager would, and waits until the X server has done it.
resize_to() {   # size in px
    retry 10 xdotool windowsize "$window" "$1" "$1" || fail "the window could not be resized"
    retry 10 has_size "$1" || fail "window is ${ww}x${wh} after resizing, not $1x$1"
    set_unit "$1"
}

main_screen_shown() {
    pixel_is "$(px 50)" "$(px 0.5)" "$highlight2" || { why="top stripe: $why"; return 1; }
    pixel_is "$(px 5)" "$(px 78.5)" "$half_light2" || { why="EULA tile: $why"; return 1; }
}

# Ink where no panel draws: the band at the top where the main screen has its stripe, and the
# margins left, right and below the panel's content.
margin_pixels() {
    echo $(( $(lit 0 0 "$size" "$(px 1)")
           + $(lit 0 0 $(( $(px 4) - 1 )) "$size")
           + $(lit $(( $(px 96) + 1 )) 0 $(( $(px 4) - 1 )) "$size")
           + $(lit 0 $(( $(px 92) + 1 )) "$size" $(( $(px 8) - 1 ))) ))
}

# The ring and X of the close mark, every part reaching the brightness of "r g b" (colorLight2 at
# half alpha, opaque while hovered) and no more: the four sides of the ring, then the X.
close_mark_is() {   # "r g b"
    local want=${1%% *} cx cy r d side bx by
    read -r cx cy <<<"$(close_button_centre)"
    r=$(px 2)
    d=$(px 0.4)
    for side in "$((cx - r)) $cy" "$((cx + r)) $cy" "$cx $((cy - r))" "$cx $((cy + r))"; do
        read -r bx by <<<"$side"
        in_range $((want - 5)) $((want + 5)) peak $((bx - d)) $((by - d)) $((2 * d + 1)) $((2 * d + 1)) \
            || { why="close ring: $why"; return 1; }
    done
    d=$(px 0.6)
    in_range $((want - 5)) $((want + 5)) peak $((cx - d)) $((cy - d)) $((2 * d + 1)) $((2 * d + 1)) \
        || { why="close X: $why"; return 1; }
}

# ink_scales name x y w h "r g b": the ink of that colour in the rectangle is as wide as it was
# the first time it was seen since the panel opened, scaled to the current unit: text drawn in
# the unit follows it. Leaves the ink's box in $box.
declare -A seen_width=() seen_unit=()
box=""
ink_scales() {
    local name=$1 x0 y0 x1 y1 expected
    box=$(ink_box "${@:2}")
    why="no $name ink in (${*:2:4})"
    [[ -n $box ]] || return 1
    read -r x0 y0 x1 y1 <<<"$box"
    if [[ -z ${seen_width[$name]:-} ]]; then
        seen_width[$name]=$((x1 - x0))
        seen_unit[$name]=$unit
    fi
    expected=$((seen_width[$name] * unit / seen_unit[$name]))
    why="$name is $((x1 - x0)) px wide at unit $unit, expected $expected (${seen_width[$name]} at unit ${seen_unit[$name]})"
    (( x1 - x0 >= expected - 3 && x1 - x0 <= expected + 3 ))
}

# The title in colorLight1 from x 4 u, resting on the baseline at 6 u, sized in the unit.
title_shown() {
    local x0 y0 x1 y1
    ink_scales title 0 0 "$(px 88)" "$(px 9)" "$light1" || return 1
    read -r x0 y0 x1 y1 <<<"$box"
    why="title ink at ($box), expected from x $(px 4) to the baseline at y $(px 6)"
    (( x0 >= $(px 4) && x0 <= $(px 4.5) && y1 >= $(px 6) - 2 && y1 <= $(px 6) ))
}

# A scrolling text laid out in the whole content area (4, 12, 92, 80): the scroll bar's thumb in
# colorLight2 along its right edge, and text down to its bottom.
content_fills_area() {
    at_least $((4 * unit * unit)) count_near "$(px 94)" "$(px 12)" "$(px 2)" "$(px 80)" "$light2" \
        || { why="no scroll bar at the content area's right edge: $why"; return 1; }
    at_least $((unit * unit)) count_near "$(px 4)" "$(px 88)" "$(px 88)" "$(px 4)" "$light2" \
        || { why="no text at the content area's bottom: $why"; return 1; }
}

# The licence in colorLight2 in the editor at (4, 12, 92, 80); its scroll bar's column is left out.
eula_content() {
    local area=("$(px 4)" "$(px 12)" "$(px 88)" "$(px 80)")
    at_least $((40 * unit * unit)) count_near "${area[@]}" "$light2" || { why="licence text: $why"; return 1; }
    none count_near "${area[@]}" "$light1" || { why="licence text in colorLight1: $why"; return 1; }
    content_fills_area
}

# Headings in colorLight1 and the rest in colorLight2 in the viewport at (4, 12, 92, 80), with a
# bullet mark in the column between 0.5 u and 4 u from the viewport's left.
changelog_content() {
    local area=("$(px 4)" "$(px 12)" "$(px 88)" "$(px 80)")
    at_least $((2 * unit * unit)) count_near "${area[@]}" "$light1" || { why="headings: $why"; return 1; }
    # The first heading, sized in the unit, starts at the viewport's left.
    ink_scales "first heading" "$(px 4)" "$(px 12)" "$(px 88)" "$(px 8)" "$light1" || return 1
    why="first heading's ink at ($box), expected from x $(px 4)"
    (( ${box%% *} >= $(px 4) && ${box%% *} <= $(px 4.5) )) || return 1
    at_least $((40 * unit * unit)) count_near "${area[@]}" "$light2" || { why="bullet text: $why"; return 1; }
    at_least 4 rows_peaking "$(px 4.5)" "$(px 12)" "$(px 3.5)" "$(px 80)" "$light2" \
        || { why="bullet marks: $why"; return 1; }
    content_fills_area
}

# Fills of the DISCORD and MAIL tiles, probed left of their icons.
support_tiles_are() {   # discord_fill mail_fill
    pixel_is "$(px 11)" "$(px 20)" "$1" || { why="DISCORD tile: $why"; return 1; }
    pixel_is "$(px 11)" "$(px 40)" "$2" || { why="MAIL tile: $why"; return 1; }
}

# No title; the headers in colorLight1 from x 10 u; rounded tiles with their icons; descriptions
# and the about text in colorLight2.
support_content() {
    none count_near 0 0 "$(px 88)" "$(px 6)" "$light1" || { why="a title: $why"; return 1; }
    support_tiles_are "$half_light2" "$half_light2" || return 1
    local top box x0 rest
    for top in 7 27; do
        at_least $((3 * unit * unit)) count_near "$(px 10)" "$(px $top)" "$(px 80)" "$(px 10)" "$light1" \
            || { why="header at $top u: $why"; return 1; }
        box=$(ink_box "$(px 10)" "$(px $top)" "$(px 80)" "$(px 10)" "$light1")
        read -r x0 rest <<<"$box"
        why="header at $top u starts at x $x0, expected $(px 10)"
        (( x0 >= $(px 10) && x0 <= $(px 10.6) )) || return 1
        pixel_is "$(px 10)" "$(px $((top + 8)))" "$dark1" || { why="tile corner not rounded: $why"; return 1; }
        # Dark icons; the tile's fill around them is checked above.
        at_least $((unit * unit)) count_near "$(px 12)" "$(px $((top + 10)))" "$(px 6)" "$(px 6)" "$dark2" 10 \
            || { why="icon in the tile at $((top + 8)) u: $why"; return 1; }
        at_least $((5 * unit * unit)) count_near "$(px 22)" "$(px $((top + 8)))" "$(px 70)" "$(px 10)" "$light2" \
            || { why="description at $((top + 8)) u: $why"; return 1; }
    done
    at_least $((10 * unit * unit)) count_near "$(px 10)" "$(px 57)" "$(px 80)" "$(px 35)" "$light2" \
        || { why="about text: $why"; return 1; }
}

# A panel over the whole main screen, laid out in the current unit, its close mark not hovered.
panel_is() {   # EULA|SUPPORT|CHANGES
    none margin_pixels || { why="not covering the main screen: $why"; return 1; }
    close_mark_is "$half_light2" || return 1
    case $1 in
        EULA)    title_shown && eula_content ;;
        SUPPORT) support_content ;;
        CHANGES) title_shown && changelog_content ;;
    esac
}

# Extracts an embedded archive the reference way, to compare the installed bundle with.
reference() {   # zip name -> folder
    local dir="$work/ref-$1"
    mkdir -p "$dir"
    unzip -q -o "$archives/$1" -d "$dir"
    echo "$dir"
}

expect_bundle() {   # destination folder, bundle name, zip name
    local ref
    ref=$(reference "$3")
    diff -r "$ref/$2" "$1/$2" >/dev/null || fail "$1/$2 differs from $3"
    if find "$1/$2" -type f -perm /111 | grep -q .; then
        fail "$1/$2 has files with execute permission"
    fi
}

# --- Without a display. isolated <command...> runs the command in namespaces of its own: a
# network namespace (no abstract sockets, no TCP) and a mount namespace whose /tmp holds only
# links to what the real /tmp holds now, /tmp/.X11-unix left out. No X server that serves this
# machine is reachable from there, ":0" included; one started inside is reachable only inside.
isolated() {
    [[ -d /mnt ]] || fail "no /mnt to keep the real /tmp at"
    unshare --user --map-root-user --net --mount bash -euc '
        mount -t tmpfs none /mnt
        mkdir /mnt/tmp
        mount --bind /tmp /mnt/tmp
        mount -t tmpfs none /tmp
        for entry in /mnt/tmp/* /mnt/tmp/.[!.]*; do
            if [[ -e $entry && ${entry##*/} != .X11-unix ]]; then ln -s "$entry" /tmp/; fi
        done
        exec "$@"' isolated "$@"
}

# The status line's pixels, to compare one paint of it with another.
status_line_print() { pixels 24 540 552 18 | md5sum; }
status_line_is() { why="the status line is not as it was"; [[ $(status_line_print) == "$1" ]]; }
status_line_changed() {   # from the print given, to a text of its own
    why="the status line is as it was"
    [[ $(status_line_print) != "$1" ]] && at_least 21 status_text_pixels
}

case $scenario in

first_run)
    mkdir -p "$HOME/Music/Quillfen"
    start_xvfb
    start_app --ignored-argument   # start_app also waits for the top stripe
    for f in VST3 CLAP LV2; do until_screen "$f tile" tile_is "$f" not unselected; done
    until_screen "the status line shows the version" at_least 21 status_text_pixels

    settings="$HOME/Music/Quillfen/ToolcrateSettings.txt"
    [[ -f $settings ]] || fail "settings file not written"
    head -c 40 "$settings" | grep -q '^<?xml version="1.0" encoding="UTF-8"?>' || fail "settings declaration"
    grep -q "CLAP_Path=\"$HOME/.clap\"" "$settings" || fail "settings CLAP path"
    grep -q "VST3_Path=\"$HOME/.vst3\"" "$settings" || fail "settings VST3 path"
    grep -q "LV2_Path=\"$HOME/.lv2\"" "$settings" || fail "settings LV2 path"
    [[ $(grep -c $'\r$' "$settings") == $(wc -l <"$settings") ]] || fail "settings line ends are not CR LF"

    note "hover shows a text, leaving clears it"
    move_to ${centre[EULA]}
    until_screen "hover text over EULA" at_least 51 status_text_pixels
    leave
    until_screen "status line cleared after leaving" none status_text_pixels

    note "select VST3 and LV2, install"
    click_at ${centre[VST3]}
    click_at ${centre[LV2]}
    leave
    until_screen "VST3 tile" tile_is VST3 not selected
    until_screen "CLAP tile" tile_is CLAP not unselected
    until_screen "LV2 tile" tile_is LV2 not selected

    click_at ${centre[INSTALL]}
    wait_for 60 "[[ -d '$HOME/.lv2/$product.lv2' ]]" || fail "nothing installed"
    leave
    # The install runs on the message thread: once the success icon shows, every bundle is in place.
    until_screen "success icon" at_least 501 success_icon_pixels
    expect_bundle "$HOME/.vst3" "$product.vst3" vst3.zip
    expect_bundle "$HOME/.lv2" "$product.lv2" lv2.zip
    [[ ! -e $HOME/.clap/$product.clap ]] || fail "CLAP installed without being selected"
    if ls -A "$HOME/.vst3" "$HOME/.lv2" | grep -q '^\.'; then fail "hidden leftovers next to the bundles"; fi
    until_screen "format tiles gone after install" pixel_is 276 198 "$dark1"
    until_screen "status line empty after INSTALL" none status_text_pixels

    note "the hidden INSTALL button takes no click"
    rm -rf "$HOME/.vst3"
    click_at ${centre[INSTALL]}
    [[ ! -e $HOME/.vst3 ]] || fail "a second INSTALL ran"
    quit_app
    ;;

second_run)
    start_xvfb
    start_app
    click_at ${centre[SELECT_ALL]}
    click_at ${centre[INSTALL]}
    wait_for 60 "[[ -d '$HOME/.lv2/$product.lv2' ]]" || fail "nothing installed"
    until_screen "success icon" at_least 501 success_icon_pixels
    quit_app
    expect_bundle "$HOME/.clap" "$product.clap" clap.zip

    note "started again: every format installed and selected"
    start_app
    for f in VST3 CLAP LV2; do until_screen "$f tile" tile_is "$f" installed selected; done

    note "keep CLAP, Shift-click INSTALL to uninstall the others"
    click_at ${centre[CLAP]}
    leave
    until_screen "CLAP deselected" tile_is CLAP installed unselected
    install_label=$(install_label_pixels)
    move_to ${centre[INSTALL]}
    xdotool keydown shift
    until_screen "the label reads UNINSTALL with Shift (more ink than INSTALL's $install_label)" \
        at_least $((install_label + 1)) install_label_pixels
    xdotool click 1
    settle
    xdotool keyup shift
    leave
    until_screen "success picture after uninstall" at_least 501 success_icon_pixels
    [[ ! -e $HOME/.vst3/$product.vst3 ]] || fail "VST3 not uninstalled"
    [[ ! -e $HOME/.lv2/$product.lv2 ]] || fail "LV2 not uninstalled"
    [[ -f $HOME/.clap/$product.clap ]] || fail "CLAP was removed although deselected"
    until_screen "the label reads INSTALL again without Shift" in_range 1 "$install_label" install_label_pixels
    quit_app
    ;;

startup_notice)
    # A settings file that names another CLAP folder, refused for its DOCTYPE: the tiles then show
    # the default folders, and the user must be told why before anything is installed.
    mkdir -p "$HOME/Music/Quillfen" "$HOME/elsewhere"
    settings="$HOME/Music/Quillfen/ToolcrateSettings.txt"
    printf '<!DOCTYPE x>\n<Toolcrate_Settings CLAP_Path="%s/elsewhere"/>\n' "$HOME" >"$settings"
    cp "$settings" "$work/settings.before"
    cp "$archives/clap.zip" "$work/" && unzip -q "$work/clap.zip" -d "$HOME/elsewhere"
    start_xvfb
    start_app
    until_screen "CLAP tile (default folder)" tile_is CLAP not unselected
    # The version alone is a few characters in the middle; the notice runs from the left.
    until_screen "the status line tells the settings file was not read" at_least 200 status_text_pixels
    until_screen "the notice is a line of text, not the version" at_least 20 count_near 24 540 150 18 "$(over $light2 0.5)"
    cmp -s "$settings" "$work/settings.before" || fail "the refused settings file was changed"

    note "a hover's text replaces the notice while it lasts, on any tile"
    notice=$(status_line_print)
    for tile in EULA VST3; do
        move_to ${centre[$tile]}
        until_screen "hover text over $tile" status_line_changed "$notice"
        leave
        until_screen "the notice back after leaving $tile" status_line_is "$notice"
    done

    note "an install's outcome replaces it for good"
    click_at ${centre[INSTALL]}
    leave
    until_screen "success icon" at_least 501 success_icon_pixels
    until_screen "status line empty after INSTALL" none status_text_pixels
    move_to ${centre[EULA]}
    until_screen "hover text over EULA after INSTALL" at_least 21 status_text_pixels
    leave
    until_screen "status line empty after a hover" none status_text_pixels
    [[ -f $HOME/elsewhere/$product.clap ]] || fail "the user's bundle moved"
    quit_app
    ;;

stuck_shift)
    # Shift pressed over the window and released outside it: no key event tells the installer.
    # The next plain click must install, not uninstall.
    start_xvfb
    start_app
    click_at ${centre[SELECT_ALL]}
    click_at ${centre[INSTALL]}
    until_screen "success icon" at_least 501 success_icon_pixels
    quit_app

    start_app
    for f in VST3 CLAP LV2; do until_screen "$f tile" tile_is "$f" installed selected; done
    leave
    install_label=$(on_screenshot install_label_pixels)
    move_to ${centre[INSTALL]}
    xdotool keydown shift
    until_screen "the label reads UNINSTALL with Shift" at_least $((install_label + 1)) install_label_pixels
    xdotool mousemove $((wx + size + 40)) $((wy + size / 2))
    settle
    xdotool keyup shift
    settle
    move_to ${centre[INSTALL]}
    until_screen "back over the window without Shift, the label reads INSTALL" in_range 1 "$install_label" install_label_pixels
    xdotool click 1
    settle
    leave
    until_screen "success picture" at_least 501 success_icon_pixels
    for b in .vst3/$product.vst3 .clap/$product.clap .lv2/$product.lv2; do
        [[ -e $HOME/$b ]] || fail "$b was removed by a plain click"
    done
    expect_bundle "$HOME/.lv2" "$product.lv2" lv2.zip
    quit_app
    ;;

links)
    start_xvfb
    start_app
    click_at ${centre[WEBSITE]}
    click_at ${centre[MANUAL]}
    expected=$(printf '1:%s\n1:%s' "$page" "$page")
    # The children run on their own time: wait for both, however busy the machine is.
    wait_for 20 "[[ \$(wc -l <'$XDG_OPEN_LOG' 2>/dev/null || echo 0) -ge 2 ]]" || true
    [[ $(cat "$XDG_OPEN_LOG" 2>/dev/null) == "$expected" ]] \
        || fail "xdg-open got: $(cat "$XDG_OPEN_LOG" 2>/dev/null || echo nothing)"
    wait_for 20 '[[ -z $(unreaped_children) ]]' \
        || fail "unreaped link process(es): $(unreaped_children | tr '\n' ' ')"
    quit_app
    ;;

panels)
    start_xvfb
    start_app
    for panel in EULA SUPPORT CHANGES; do
        note "$panel: opened from its tile, over the whole main screen"
        open_panel "$panel"
        until_screen "$panel panel" panel_is "$panel"

        note "$panel: the close mark lights up under the pointer only"
        move_to $(close_button_centre)
        until_screen "$panel close mark hovered" close_mark_is "$light2"
        leave
        until_screen "$panel close mark after leaving" close_mark_is "$half_light2"

        note "$panel: its X closes it"
        click_at $(close_button_centre)
        leave
        until_screen "main screen after closing $panel" main_screen_shown
    done
    quit_app
    ;;

support_links)
    start_xvfb
    start_app
    open_panel SUPPORT
    until_screen "support panel" panel_is SUPPORT

    # Each tile by the row of its centre in units; while one is hovered or pressed, the other
    # stays at rest.
    hovered=$(over $light2 0.75)
    links=0
    for row in "DISCORD 20" "MAIL 40"; do
        read -r tile y <<<"$row"
        if [[ $tile == DISCORD ]]; then
            hover_fills=("$hovered" "$half_light2"); press_fills=("$highlight1" "$half_light2")
        else
            hover_fills=("$half_light2" "$hovered"); press_fills=("$half_light2" "$highlight1")
        fi
        note "$tile: hovered, pressed, released"
        move_to "$(px 15)" "$(px "$y")"
        until_screen "$tile hovered" support_tiles_are "${hover_fills[@]}"
        xdotool mousedown 1
        until_screen "$tile pressed" support_tiles_are "${press_fills[@]}"
        xdotool mouseup 1
        links=$((links + 1))
        wait_for 20 "[[ \$(wc -l <'$XDG_OPEN_LOG' 2>/dev/null || echo 0) -ge $links ]]" \
            || fail "no link opened by $tile; xdg-open got: $(cat "$XDG_OPEN_LOG" 2>/dev/null || echo nothing)"
        until_screen "$tile hovered after the click" support_tiles_are "${hover_fills[@]}"
        leave
        until_screen "support panel still open after $tile" panel_is SUPPORT
    done

    # One line a call: a raw line break in a link would show as a line too many.
    [[ $(wc -l <"$XDG_OPEN_LOG") == 2 ]] || fail "xdg-open got: $(cat "$XDG_OPEN_LOG")"
    discord=$(sed -n 1p "$XDG_OPEN_LOG")
    mail=$(sed -n 2p "$XDG_OPEN_LOG")
    [[ $discord == "1:$chat_invitation" ]] || fail "DISCORD opened: $discord"
    prefix="1:mailto:$support_address?subject=$product%20help&body="
    prefix+="Product%3A%20$product%20$version%0AOperating%20System%3A%20"
    suffix="%0A%0AYour%20problem%2C%20and%20the%20steps%20to%20recreate%20it%2C%20if%20possible%3A%0A"
    [[ $mail == "$prefix"* ]] || fail "MAIL link does not start with $prefix: $mail"
    [[ $mail == *"$suffix" ]] || fail "MAIL link does not end with $suffix: $mail"
    [[ $mail == *"%0ADevice%3A%20"*"%0ACPU%3A%20"* ]] || fail "MAIL body lacks the device and CPU lines: $mail"
    [[ $mail != *[\ \"\']* ]] || fail "MAIL link has a raw space or quote: $mail"
    ampersands=${mail//[^&]/}
    [[ $ampersands == "&" ]] || fail "MAIL link has ${#ampersands} '&', expected only the one before body=: $mail"
    wait_for 20 '[[ -z $(unreaped_children) ]]' \
        || fail "unreaped link process(es): $(unreaped_children | tr '\n' ' ')"

    click_at $(close_button_centre)
    leave
    until_screen "main screen after closing the support panel" main_screen_shown
    quit_app
    ;;

panel_resize)
    # Each panel opens at one size, follows the window to the other and back, and closes at the
    # other; the next one opens where the last one closed, so each size sees every step.
    start_xvfb
    start_app
    other=700
    for panel in EULA SUPPORT CHANGES; do
        opened_at=$size
        note "$panel: opened at $size px"
        open_panel "$panel"
        until_screen "$panel at $size px" panel_is "$panel"
        for step in "$other" "$opened_at" "$other"; do
            note "$panel: window resized to $step px"
            resize_to "$step"
            until_screen "$panel re-fitted to $size px" panel_is "$panel"
        done
        move_to $(close_button_centre)
        until_screen "$panel close mark hovered at $size px" close_mark_is "$light2"
        click_at $(close_button_centre)
        leave
        until_screen "main screen after closing $panel at $size px" main_screen_shown
        other=$opened_at
    done
    quit_app
    ;;

startup_repair)
    # Earlier runs killed between the two renames of an update on a file system without
    # RENAME_EXCHANGE: each bundle path is empty, the old bundle aside and the complete new one
    # in a hidden folder. The next start puts the new ones in place before the tiles show them.
    dead=$(sh -c 'echo $$')   # a process that has ended
    for f in vst3 clap lv2; do
        staging="$HOME/.$f/.$product.$f.qf-staging-$dead-5eed"
        mkdir -p "$staging/previous"
        cp -R --no-preserve=mode "$(reference "$f.zip")/$product.$f" "$staging/complete"   # as unpacked: 0644
        echo "3.1.0" >"$staging/previous/old.txt"
    done
    start_xvfb
    start_app
    for f in VST3 CLAP LV2; do until_screen "$f tile after the repair" tile_is "$f" installed selected; done
    until_screen "the status line shows the version, no notice" in_range 21 199 status_text_pixels
    for f in vst3 clap lv2; do
        expect_bundle "$HOME/.$f" "$product.$f" "$f.zip"
        if ls -A "$HOME/.$f" | grep -q '^\.'; then fail "hidden leftovers in $HOME/.$f: $(ls -A "$HOME/.$f")"; fi
    done
    quit_app
    ;;

locked_folders)
    # Another installer holds all three folders for the whole install: one wait, then a failure
    # that ends inside the status line, and in full on standard error.
    mkdir -p "$HOME/.vst3" "$HOME/.clap" "$HOME/.lv2"
    start_xvfb
    start_app
    # Each lock is held by a sleep of its own, which ends by itself should the test fail.
    lockers=()
    for f in vst3 clap lv2; do
        ( exec 9<"$HOME/.$f" && flock -x 9 && touch "$work/locked-$f" && exec sleep 60 ) >/dev/null 2>&1 &
        lockers+=($!)
    done
    wait_for 20 "[[ -e $work/locked-vst3 && -e $work/locked-clap && -e $work/locked-lv2 ]]" || fail "the folders were not locked"
    click_at ${centre[SELECT_ALL]}
    clicked=$SECONDS
    click_at ${centre[INSTALL]}
    leave
    until_screen "the failure picture" at_least 500 count_near 96 168 408 228 "224 138 42"
    note "failure shown $((SECONDS - clicked)) s after the click (one wait of at most 3 s)"
    kill "${lockers[@]}" 2>/dev/null || true

    expected="VST3: another installer is using $HOME/.vst3; CLAP: another installer is using $HOME/.clap"
    expected+="; LV2: another installer is using $HOME/.lv2"
    grep -qxF "$expected" "$work/app.log" || fail "standard error lacks the whole failure text"
    # The line is filled up to an ellipsis at its end, and nothing is drawn past its edges.
    until_screen "the failure text fills the status line" at_least 400 status_text_pixels
    until_screen "nothing left of the status line" none count_near 0 536 24 26 "$(over $light2 0.5)"
    until_screen "nothing right of the status line" none count_near 576 536 24 26 "$(over $light2 0.5)"
    # Its last ink (the ellipsis) stands near the line's right end, wherever the cut falls in
    # this run's folder names.
    until_screen "the text reaches the line's right end" text_ends_after 556
    [[ -z $(ls -A "$HOME/.vst3" "$HOME/.clap" "$HOME/.lv2" | grep -v ':$' | grep .) ]] || fail "something was written into a busy folder"
    quit_app
    ;;

module_versions)
    # What a VST3 bundle's module information says, as its tile shows it. An escaped version is
    # read as written; one far too long stays inside its tile.
    highlight4="224 138 42"
    info="$HOME/.vst3/$product.vst3/Contents/Resources/moduleinfo.json"
    mkdir -p "$(dirname "$info")"
    printf '{"Version": "\\u0033.1.0"}' >"$info"
    start_xvfb
    start_app
    read -r ix iy <<<"${interior[VST3]}"
    until_screen "an escaped older version needs an update" pixel_is "$ix" "$iy" "$(over $highlight4 0.9)"
    quit_app

    printf '{"Version": "%s"}' "$(head -c 10240 /dev/zero | tr '\0' 9)" >"$info"
    start_app
    until_screen "a long version: VST3 tile installed" tile_is VST3 installed selected
    # The tile's right margin of 1.5 units (9 px) holds no text.
    until_screen "a long version keeps the tile's right margin" \
        in_range 240 240 count_near 287 186 5 48 "$(over $highlight2 0.9)" 4
    quit_app
    ;;

no_display)
    # Nothing to show a window on: the installer says which display and why in one line on
    # standard error and ends with status 1, before it writes the settings file.
    mkdir -p "$HOME/Music/Quillfen"
    settings="$HOME/Music/Quillfen/ToolcrateSettings.txt"
    # with-locked-xvfb.sh <work> <command...>, run isolated: an Xvfb that takes only clients
    # holding the cookie in <work>/cookie, then the command with DISPLAY naming it.
    cat >"$work/with-locked-xvfb.sh" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
work=$1
shift
[[ -f $work/cookie ]] || xauth -q -f "$work/cookie" add :0 . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" 2>/dev/null
[[ -s $work/cookie ]]
rm -f "$work/locked-displayfd"
mkfifo "$work/locked-displayfd"
Xvfb -displayfd 3 -auth "$work/cookie" -nolisten tcp 3>"$work/locked-displayfd" 2>"$work/locked-xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
read -r -t 20 number <"$work/locked-displayfd"
DISPLAY=":$number" "$@"
SH
    chmod +x "$work/with-locked-xvfb.sh"
    cannot='qf_installer: cannot open X display'
    cases=(
        "DISPLAY unset|env -u DISPLAY|^$cannot \":0\\.0\": DISPLAY is not set and no X server answers at :0\\.0\$"
        "DISPLAY empty|env DISPLAY=|^$cannot \":0\\.0\": DISPLAY is not set and no X server answers at :0\\.0\$"
        "no server at :7|env DISPLAY=:7|^$cannot \":7\": no X server answers there\$"
        "not a display name|env DISPLAY=nowhere|^$cannot \"nowhere\": not an X display name"
        "a server that refuses us|$work/with-locked-xvfb.sh $work env XAUTHORITY=$work/no-cookie|^$cannot \":[0-9]+\": the X server refused the connection \(Authorization required"
    )
    for row in "${cases[@]}"; do
        IFS='|' read -r what how expected <<<"$row"
        note "$what"
        status=0
        # shellcheck disable=SC2086  # $how is words
        isolated $how "$app" >"$work/app.out" 2>"$work/app.err" </dev/null || status=$?
        [[ $status == 1 ]] || fail "$what: exit status $status, expected 1; stderr: $(head -c 2000 "$work/app.err")"
        [[ ! -s $work/app.out ]] || fail "$what: standard output: $(head -c 2000 "$work/app.out")"
        [[ $(wc -l <"$work/app.err") == 1 ]] || fail "$what: not one line on standard error: $(head -c 2000 "$work/app.err")"
        grep -Eq "$expected" "$work/app.err" || fail "$what: standard error: $(cat "$work/app.err")"
        [[ -z $(ls -A "$HOME/Music/Quillfen") ]] || fail "$what: written beside the settings: $(ls -A "$HOME/Music/Quillfen")"
    done

    note "the same server with the cookie: the check lets the installer through"
    XAUTHORITY="$work/cookie" isolated "$work/with-locked-xvfb.sh" "$work" \
        bash -c '"$1" & pid=$!; for _ in $(seq 300); do [[ -f $2 ]] && break; sleep 0.1; done; kill $pid; wait $pid' _ "$app" "$settings" \
        >"$work/app.log" 2>&1 || true
    [[ -f $settings ]] || fail "the installer did not start with the cookie"
    ;;

huge_window)
    # The stripe at the top and the EULA tile at 9 u, 78.5 u, for a size whose unit is no whole
    # number of pixels.
    main_screen_at() {
        pixel_is $(($1 / 2)) 3 "$highlight2" || { why="top stripe: $why"; return 1; }
        pixel_is $(($1 * 9 / 100)) $(($1 * 785 / 1000)) "$half_light2" || { why="EULA tile: $why"; return 1; }
    }
    # The window is square and resizable, up to the largest display's size (this Xvfb has one
    # screen, 1280 x 1024): a larger request, even one the renderer could not allocate a frame
    # for, is taken back to that, without a window manager to do it.
    start_xvfb
    start_app
    retry 10 xdotool windowmove "$window" 0 0 || fail "the window could not be moved"
    for row in "32767 32767 1280" "10000 10000 1280" "32767 600 600"; do
        read -r w h expected <<<"$row"
        note "asked for $w x $h"
        retry 10 xdotool windowsize "$window" "$w" "$h" || fail "the window could not be resized"
        kill -0 "$app_pid" 2>/dev/null && retry 10 has_size "$expected" \
            || fail "after asking for $w x $h: $(kill -0 "$app_pid" 2>/dev/null && echo "the window is ${ww}x${wh}, not ${expected}x$expected" || echo "the installer ended")"
        kill -0 "$app_pid" 2>/dev/null || fail "the installer ended after asking for $w x $h"
        until_screen "main screen at $expected px" main_screen_at "$expected"
    done
    note "a window manager is told the maximum"
    xprop -id "$window" WM_NORMAL_HINTS | grep -q "program specified maximum size: 1280 by 1280" \
        || fail "no maximum size for a window manager: $(xprop -id "$window" WM_NORMAL_HINTS)"
    resize_to 600
    until_screen "main screen back at 600 px" main_screen_shown
    quit_app
    ;;

changelog_margin)
    # The change log's text keeps a unit clear of the scroll bar (JUCE's default one, 8 px wide,
    # at the content area's right edge) from the first paint on, not only after a resize.
    start_xvfb
    start_app
    open_panel CHANGES
    until_screen "change log" panel_is CHANGES
    margin=("$(( $(px 96) - 8 - unit ))" "$(px 12)" "$unit" "$(px 80)")
    none count_near "${margin[@]}" "$light2" || fail "text in the margin at the first paint: $why"
    none count_near "${margin[@]}" "$light1" || fail "heading in the margin at the first paint: $why"
    first=$(pixels "$(px 4)" "$(px 12)" "$(px 92)" "$(px 80)" | md5sum)
    resize_to 700
    until_screen "change log at 700 px" panel_is CHANGES
    resize_to 600
    until_screen "change log back at 600 px" panel_is CHANGES
    [[ $(pixels "$(px 4)" "$(px 12)" "$(px 92)" "$(px 80)" | md5sum) == "$first" ]] \
        || fail "the first paint differs from the same size laid out again"
    quit_app
    ;;

*)
    fail "unknown scenario $scenario"
    ;;
esac

echo "PASS: $scenario"
