# Sourced by the scripts of tools/: the one place that sets the Wine environment, and the virtual display
# with the waits that go with it.

# wine_env PREFIX: the environment every Wine call of ours runs in (no Mono or Gecko install prompts, no
# debug output unless the caller asked for it).
wine_env() {
    export WINEPREFIX=$1
    # Wine makes the host's file names of Windows names in the locale's character set: under the POSIX
    # locale of a bare system no name outside ASCII can be made at all. Every Wine call of ours runs in a
    # UTF-8 locale (C.UTF-8 is always there).
    case $(locale charmap 2>/dev/null) in
    UTF-8) ;;
    *) export LC_ALL=C.UTF-8 ;;
    esac
    export WINEDEBUG=${WINEDEBUG:--all}
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree=;mshtml="}
}

# start_display WIDTHxHEIGHT: a virtual display on a number the X server picks itself (-displayfd), so
# that parallel runs never collide; sets DISPLAY and XVFB_PID. Fails when the server does not come up.
start_display() {
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    local number=''
    # The server writes its display number once it accepts connections; give it up to 20 seconds.
    read -r -t 20 number <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$number" ]; then
        echo "$(basename "$0"): the virtual display did not start" >&2
        return 1
    fi
    export DISPLAY=:$number
}

stop_display() {
    [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=''
}

# wait_for_window TITLE_REGEX [SECONDS]: until a window of that title exists.
wait_for_window() {
    local deadline=$((SECONDS + ${2:-30}))
    until xdotool search --name "$1" >/dev/null 2>&1; do
        [ $SECONDS -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# wait_painted GEOMETRY [SECONDS]: until that part of the screen (WxH+X+Y) has stopped changing: two
# captures a moment apart are the same. Returns even if it never settles, after the timeout.
wait_painted() {
    local deadline=$((SECONDS + ${2:-10})) previous='' now
    while [ $SECONDS -lt "$deadline" ]; do
        now=$(screen_sum "$1")
        [ -n "$previous" ] && [ "$now" = "$previous" ] && return 0
        previous=$now
        sleep 0.2
    done
}

# screen_sum GEOMETRY: a checksum of that part of the screen.
screen_sum() {
    import -window root -crop "$1" +repage rgb:- 2>/dev/null | md5sum
}

# wait_screen_change GEOMETRY CHECKSUM [SECONDS]: until that part of the screen differs from CHECKSUM.
wait_screen_change() {
    local deadline=$((SECONDS + ${3:-10}))
    while [ $SECONDS -lt "$deadline" ]; do
        [ "$(screen_sum "$1")" != "$2" ] && return 0
        sleep 0.2
    done
    return 1
}

# build_program: builds what the program folder holds (the application, its engine, KVClean, the
# definitions and the files staged beside them), and nothing else: every script that stages the program
# builds it this way, so none stages a folder with a part missing.
build_program() {
    "$(dirname "${BASH_SOURCE[0]}")/build" --target Scoutra kvctl KVClean kvdefs product_files
}
