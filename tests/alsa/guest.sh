#!/bin/bash
# Runs inside the emulated machine (started by /sbin/qlx-init) for the ALSA stage: the virtual
# Quadrilux Pro becomes a USB device there (qlx-usb-quadrilux, a whole device in user space through
# gadgetfs on dummy_hcd), the kernel's USB audio driver makes it an ALSA card, and
# quadrilux-update --alsa updates it. One line per scenario in /job/out/run.log, the figures after.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root
out=/job/out
mkdir -p "$out"
log() { echo "$*" >>"$out/run.log"; }
say() { echo "qlx-guest: $*" >/dev/console; }
work=/tmp/qlx
mkdir -p "$work"
cp -a /job/bin /job/lib /job/firmware.syx "$work/"
say "$(uname -r), $(nproc) processors, up $(cut -d' ' -f1 /proc/uptime) s"

# The updater runs with the loader and libraries it was built with (handed in beside it), so a
# build from a newer Debian runs here too.
updater=("$work/lib/ld-linux-x86-64.so.2" --library-path "$work/lib" "$work/bin/quadrilux-update")
now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds_since() { local ms=$(($(now_ms) - $1)); printf '%d.%03d' $((ms / 1000)) $((ms % 1000)); }

for module in dummy_hcd gadgetfs snd-usb-audio snd-rawmidi snd-seq snd-seq-midi; do
    modprobe "$module" 2>>"$out/modprobe.log" || log "SETUP: modprobe $module failed"
done
mkdir -p /dev/gadget
mount -t gadgetfs gadgetfs /dev/gadget || log "SETUP: gadgetfs mount failed"
udc=/dev/gadget/$(ls /dev/gadget | head -n 1)
[ -e "$udc" ] || log "SETUP: no USB device controller in gadgetfs"

gadget=""
start_device() { # name scenario
    "$work/bin/qlx-usb-quadrilux" --udc="$udc" --scenario="$2" --report="$out/$1.device" \
        2>"$out/$1.gadget.log" &
    gadget=$!
}
stop_device() {
    [ -n "$gadget" ] || return 0
    kill -TERM "$gadget" 2>/dev/null
    wait "$gadget" 2>/dev/null
    gadget=""
    # Back to no card before the next scenario.
    for _ in $(seq 1 100); do
        amidi -l 2>/dev/null | grep -q 'Quadrilux Pro' || return 0
        sleep 0.2
    done
}
card_there() { amidi -l 2>/dev/null | grep -q 'Quadrilux Pro MIDI 1'; }
wait_card() { # seconds
    local i
    for ((i = 0; i < $1 * 5; i++)); do
        card_there && return 0
        sleep 0.2
    done
    return 1
}
value() { sed -n "s/^$2=//p" "$out/$1.device" 2>/dev/null; }

passed=0 failed=0
# name gadget-scenario plug(now|late) expected-exit expected-box expected-verdict
scenario() {
    local name=$1 settings=$2 plug=$3 want_exit=$4 want_box=$5 want_verdict=$6
    local t0 rc why=""
    t0=$(now_ms)
    rm -f "$work/answers"
    mkfifo "$work/answers"
    if [ "$plug" = now ]; then
        start_device "$name" "$settings"
        wait_card 60 || why="the card did not appear"
    fi
    [ "$name" = success ] && { amidi -l; aconnect -l; cat /proc/asound/cards; } >"$out/ports.txt" 2>&1
    timeout 300 "${updater[@]}" --alsa --trace="$out/$name.trace" <"$work/answers" >"$out/$name.stdout" 2>"$out/$name.stderr" &
    local run=$!
    exec 9>"$work/answers"
    if [ "$plug" = late ]; then
        for _ in $(seq 1 300); do
            grep -q 'Please connect your Quadrilux Pro' "$out/$name.stderr" 2>/dev/null && break
            sleep 0.2
        done
        grep -q 'Please connect your Quadrilux Pro' "$out/$name.stderr" || why="no connect prompt"
        sleep 2
        start_device "$name" "$settings"
        wait_card 60 || why="the card did not appear"
        sleep 1 # as the prompt asks: the driver has finished before OK
        echo ok >&9
    fi
    echo yes >&9
    echo ok >&9
    wait "$run"
    rc=$?
    exec 9>&-
    local took
    took=$(seconds_since "$t0")
    stop_device
    local verdict box=missing
    verdict=$(value "$name" verdict)
    grep -qF "$want_box" "$out/$name.stderr" && box=shown
    [ -z "$why" ] && [ "$rc" != "$want_exit" ] && why="exit $rc, expected $want_exit"
    [ -z "$why" ] && [ "$box" != shown ] && why="no box '$want_box'"
    if [ -z "$why" ]; then
        if [ "$want_verdict" = unfinished ]; then
            { [ -n "$verdict" ] && [ "$verdict" != "$intact" ]; } || why="device verdict '$verdict', expected an unfinished image"
        elif [ "$verdict" != "$want_verdict" ]; then
            why="device verdict '$verdict', expected '$want_verdict'"
        fi
    fi
    if [ -z "$why" ]; then
        passed=$((passed + 1))
        log "PASS $name: exit $rc, '$want_box', device: $verdict ($(value "$name" stream_messages) messages, $(value "$name" stream_bytes) bytes in update mode) [$took s]"
    else
        failed=$((failed + 1))
        log "FAIL $name: $why"
        sed 's/^/    | /' "$out/$name.stderr" | tail -n 15 >>"$out/run.log"
        sed 's/^/    gadget| /' "$out/$name.gadget.log" | tail -n 8 >>"$out/run.log"
    fi
}

completed="Quadrilux Pro firmware update completed."
error="An error occurred updating the Quadrilux Pro firmware."
intact="image received intact"
# shellcheck disable=SC2086
while IFS='|' read -r name settings plug want_exit want_box want_verdict; do
    case "$name" in '' | '#'*) continue ;; esac
    case "$want_box" in completed) want_box=$completed ;; error) want_box=$error ;; esac
    [ "$want_verdict" = intact ] && want_verdict=$intact
    say "scenario $name"
    scenario "$name" "$settings" "$plug" "$want_exit" "$want_box" "$want_verdict"
done </job/scenarios

# Figures: the stream against the device's link, at DIN rate and at 31,250 bytes per second.
for name in $(cat /job/figures 2>/dev/null); do
    [ -s "$out/$name.device" ] &&
        log "FIGURE $name: rate $(value "$name" rate) B/s, link busy $(value "$name" busy_s) s of a $(value "$name" stream_s) s stream ($(value "$name" link_bytes) bytes): efficiency $(value "$name" efficiency)"
done

# What Linux users have without the updater, on the same USB device at DIN rate: amidi, the device
# switched to update mode by hand (the header alone first), then the whole image.
if [ -s /job/amidi ]; then
    head -c 15 "$work/firmware.syx" >"$work/header.syx"
    while read -r name gap count; do
        say "amidi $name"
        head -c "$count" "$work/firmware.syx" >"$work/stream.syx"
        start_device "$name" "rate=3125,boot=2500ms"
        wait_card 60
        port=$(amidi -l | awk '/Quadrilux Pro MIDI 1/ {print $2; exit}')
        amidi -p "$port" -s "$work/header.syx"
        for _ in $(seq 1 100); do card_there || break; sleep 0.1; done
        wait_card 60
        port=$(amidi -l | awk '/Quadrilux Pro MIDI 1/ {print $2; exit}')
        t0=$(now_ms)
        if [ "$gap" = 0 ]; then
            amidi -p "$port" -s "$work/stream.syx" 2>"$out/$name.amidi"
        else
            amidi -p "$port" -s "$work/stream.syx" -i "$gap" 2>"$out/$name.amidi"
        fi
        arc=$?
        took=$(seconds_since "$t0")
        # amidi returns once the driver took the bytes: the device's own end comes later.
        sleep 3
        stop_device
        log "AMIDI $name: -i $gap, $count bytes ($(value "$name" stream_messages) messages taken), amidi returned $arc after $took s; device: $(value "$name" verdict), damaged $(value "$name" damaged)"
    done </job/amidi
fi

log "$passed passed, $failed failed"
dmesg >"$out/dmesg.log"
say "done, up $(cut -d' ' -f1 /proc/uptime) s"
echo 0 >"$out/rc"
