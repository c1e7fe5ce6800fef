#!/bin/bash
# Runs inside the emulated machine (started by /sbin/qlx-init) for the ALSA stage: the virtual
# Quadrilux Pro becomes a USB device there (qlx-usb-quadrilux, a whole device in user space through
# gadgetfs on dummy_hcd), the kernel's USB audio driver makes it an ALSA card, and
# quadrilux-update --alsa updates it. One line per scenario in /job/out/run.log, the figures after.
# A second controller, where a scenario asks for one, sits on dummy_hcd's second controller: the
# kernel takes only one gadgetfs device, so it is the kernel's own USB MIDI function (configfs)
# with a second qlx-usb-quadrilux on that function's port on this side.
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
probe=("$work/lib/ld-linux-x86-64.so.2" --library-path "$work/lib" "$work/bin/qlx-alsa-probe")
now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds_since() { local ms=$(($(now_ms) - $1)); printf '%d.%03d' $((ms / 1000)) $((ms % 1000)); }

for module in "dummy_hcd num=2" gadgetfs libcomposite snd-usb-audio snd-rawmidi snd-seq snd-seq-midi; do
    # shellcheck disable=SC2086 # a module and its parameters
    modprobe $module 2>>"$out/modprobe.log" || log "SETUP: modprobe $module failed"
done
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config 2>>"$out/modprobe.log"
mkdir -p /dev/gadget
mount -t gadgetfs gadgetfs /dev/gadget || log "SETUP: gadgetfs mount failed"
udc=/dev/gadget/$(ls /dev/gadget | head -n 1)
[ -e "$udc" ] || log "SETUP: no USB device controller in gadgetfs"

gadget=""
start_device() { # name scenario [unplug]
    "$work/bin/qlx-usb-quadrilux" --udc="$udc" --scenario="$2" --report="$out/$1.device" ${3:+--unplug="$3"} \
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
cards_there() { amidi -l 2>/dev/null | grep -c 'Quadrilux Pro MIDI 1'; }
wait_card() { # seconds [how many]
    local i
    for ((i = 0; i < $1 * 5; i++)); do
        [ "$(cards_there)" -eq "${2:-1}" ] && return 0
        sleep 0.2
    done
    return 1
}

# The second controller: the kernel's USB MIDI function on dummy_udc.1, named as the controller is,
# and qlx-usb-quadrilux on its port on this side.
second="" second_gadget=/sys/kernel/config/usb_gadget/qlx-second
start_second() { # name
    local g=$second_gadget f=$second_gadget/functions/midi.usb0 node=""
    mkdir -p "$g" && mkdir -p "$g/strings/0x409" "$f" "$g/configs/c.1" || return 1
    echo 0x1209 >"$g/idVendor"
    echo 0x0002 >"$g/idProduct"
    echo Quadrilux >"$g/strings/0x409/manufacturer"
    echo "Quadrilux Pro" >"$g/strings/0x409/product"
    echo QLX0002 >"$g/strings/0x409/serialnumber"
    echo qlxsecond >"$f/id"
    [ -e "$g/configs/c.1/midi.usb0" ] || ln -s "$f" "$g/configs/c.1/"
    echo dummy_udc.1 >"$g/UDC" || return 1
    for _ in $(seq 1 100); do
        node=$(readlink /proc/asound/qlxsecond 2>/dev/null | sed -n 's/^card\([0-9]*\)$/\/dev\/snd\/midiC\1D0/p')
        [ -n "$node" ] && [ -e "$node" ] && break
        sleep 0.1
    done
    [ -n "$node" ] && [ -e "$node" ] || return 1
    "$work/bin/qlx-usb-quadrilux" --midi-port="$node" --report="$out/$1.second.device" 2>"$out/$1.second.log" &
    second=$!
}
unplug_second() { echo "" >"$second_gadget/UDC"; }
stop_second() {
    if [ -n "$second" ]; then
        kill -TERM "$second" 2>/dev/null
        wait "$second" 2>/dev/null
        second=""
    fi
    [ -e "$second_gadget" ] || return 0
    [ -z "$(cat "$second_gadget/UDC" 2>/dev/null)" ] || unplug_second
    rm -f "$second_gadget/configs/c.1/midi.usb0"
    rmdir "$second_gadget/configs/c.1" "$second_gadget/functions/midi.usb0" "$second_gadget/strings/0x409" \
        "$second_gadget" 2>/dev/null
}
second_value() { sed -n "s/^$2=//p" "$out/$1.second.device" 2>/dev/null; }
# Once, before the scenarios that use it: the second controller gets what is sent to its card, so
# that its "nothing received" means something.
second_works=""
check_second() {
    local port
    if start_second second-check && wait_card 30 1; then
        port=$(amidi -l | awk '/Quadrilux Pro MIDI 1/ {print $2; exit}')
        amidi -p "$port" -S 'F0 7D 01 02 03 F7' 2>>"$out/second-check.second.log"
        sleep 1
    fi
    stop_second
    wait_card 30 0
    [ "$(second_value second-check received_bytes)" = 6 ]
}

# The box shown instead of the question while more than one controller is connected, as the
# terminal draws it, caption and buttons included: its text must be exactly this.
more_box="+-- Quadrilux Pro Update $(printf -- '-%.0s' $(seq 1 40))
| More than one Quadrilux Pro is connected.
| 
| Please disconnect all but one, then press 'OK'
| to begin the firmware update.
| 
| Press 'Cancel' to skip the update.
+-- [O]K  [C]ancel "
more_box_shown() { # name
    local drawn
    drawn=$(cat "$out/$1.stderr" 2>/dev/null)
    [[ "$drawn" == *"$more_box"* ]]
}
value() { sed -n "s/^$2=//p" "$out/$1.device" 2>/dev/null; }

# How long the pulled device took to reach its card: the probe's first loss after the pull.
loss_line() { # name
    local pulled lost gone
    pulled=$(value "$1" unplug_ns)
    [ -n "$pulled" ] && [ -s "$out/$1.probe" ] || { log "LOSS $1: not measured (no pull, or no probe)"; return; }
    lost=$(awk -v t="$pulled" '$1 == "lost" && $3 >= t { printf "%.1f ms (error %s)", ($3 - t) / 1e6, $4; exit }' "$out/$1.probe")
    gone=$(awk -v t="$pulled" '$1 == "gone" && $3 >= t { printf "%.1f", ($3 - t) / 1e6; exit }' "$out/$1.probe")
    log "LOSS $1: its card answered an error ${lost:-(never)} after the pull; its node left /dev/snd after ${gone:-?} ms"
}

# Another program holding the controller's port, started once its card is there: `raw`, a program
# with its raw MIDI node open for writing (a copy of sleep named midi-holder, as a program of the
# person's own); `seq`, a sequencer client (aseqnet's, "Net Client") that aconnect has connected to
# the card's sequencer port, so that the kernel holds the port for it. Sets holder (its process)
# and said (the line the updater must print, as a pattern for grep -E).
holder="" said=""
start_holder() { # raw|seq
    local port card node client
    port=$(amidi -l | awk '/Quadrilux Pro MIDI 1/ {print $2; exit}')
    card=${port#hw:}
    card=${card%%,*}
    node=/dev/snd/midiC${card}D0
    case "$1" in
        raw)
            cp /bin/sleep "$work/midi-holder"
            "$work/midi-holder" 600 3>"$node" &
            holder=$!
            said="^quadrilux-update: port Quadrilux Pro MIDI 1 \(hw:$card,0,0\) is held by midi-holder \(process $holder\), which has $node open\.$"
            ;;
        seq)
            aseqnet >>"$out/$name.holder.log" 2>&1 &
            holder=$!
            for _ in $(seq 1 50); do
                client=$(sed -n 's/^Client *\([0-9]*\) : "Net \(Server\|Client\)".*/\1/p' /proc/asound/seq/clients 2>/dev/null)
                [ -n "$client" ] && break
                sleep 0.1
            done
            aconnect "$client:0" "$((16 + 8 * card)):0" >>"$out/$name.holder.log" 2>&1 ||
                { cat /proc/asound/seq/clients >>"$out/$name.holder.log" 2>&1; return 1; }
            said="^quadrilux-update: port Quadrilux Pro MIDI 1 \(hw:$card,0,0\) is held by the ALSA sequencer: $client:0 \"Net (Server|Client)\" \(aseqnet, process $holder\) is connected to it as $((16 + 8 * card)):0 \(aconnect -d $client:0 $((16 + 8 * card)):0 removes the connection\)\.$"
            ;;
    esac
}
stop_holder() {
    [ -n "$holder" ] || return 0
    kill -TERM "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    holder=""
}
# The user without access to the sound devices: not in the audio group, no seat (the machine has no
# udev: its device nodes are root's alone, mode 0600).
id qlxuser >/dev/null 2>&1 || useradd --no-create-home --shell /bin/sh qlxuser 2>>"$out/modprobe.log" ||
    log "SETUP: useradd qlxuser failed"
mkdir -p "$work/user"
chmod 1777 "$work/user"

passed=0 failed=0
# name gadget-scenario plug(now|late) expected-exit expected-box expected-verdict [options]
scenario() {
    local name=$1 settings=$2 plug=$3 want_exit=$4 want_box=$5 want_verdict=$6 options=${7:-}
    local t0 rc why="" unplug="" watcher="" word two="" more="" hold="" user="" trace="$out/$name.trace"
    for word in $options; do
        case "$word" in
            unplug=*) unplug=${word#unplug=} ;;
            second) two=1 ;;
            more=cancel | more=unplug-ok) more=${word#more=} ;;
            hold=raw | hold=seq) hold=${word#hold=} ;;
            user=noaccess) user=qlxuser ;;
            *) why="unknown option '$word'" ;;
        esac
    done
    said=""
    t0=$(now_ms)
    rm -f "$work/answers"
    mkfifo "$work/answers"
    if [ -n "$unplug" ]; then
        "${probe[@]}" --card="Quadrilux Pro" --out="$out/$name.probe" 2>"$out/$name.probe.log" &
        watcher=$!
    fi
    if [ "$plug" = now ]; then
        start_device "$name" "$settings" "$unplug"
        wait_card 60 || why="the card did not appear"
    fi
    if [ -n "$two" ]; then
        [ "$second_works" = 1 ] || why="the second controller does not receive (SETUP line)"
        start_second "$name" || why="the second controller could not be set up"
        wait_card 60 2 || why="the second controller's card did not appear"
        amidi -l >"$out/$name.ports" 2>&1
    fi
    if [ -n "$hold" ]; then
        start_holder "$hold" || why="the holder ($hold) could not be started"
        sleep 0.5
    fi
    local as=()
    if [ -n "$user" ]; then
        # The card as that user finds it: its nodes there, none of them to be opened.
        local control
        control=/dev/snd/controlC$(amidi -l | awk '/Quadrilux Pro MIDI 1/ {sub(/^hw:/, "", $2); sub(/,.*/, "", $2); print $2; exit}')
        as=(setpriv --reuid="$user" --regid="$user" --init-groups)
        [ -e "$control" ] || why="no control node for the card"
        "${as[@]}" test -w "$control" && why="$user may open $control"
        trace="$work/user/$name.trace"
        said="^quadrilux-update: the Quadrilux Pro is plugged in \(card [0-9]+\), but /dev/snd/controlC[0-9]+ cannot be opened: Permission denied\.$"
    fi
    [ "$name" = success ] && { amidi -l; aconnect -l; cat /proc/asound/cards; } >"$out/ports.txt" 2>&1
    timeout 300 "${as[@]}" "${updater[@]}" --alsa --trace="$trace" <"$work/answers" >"$out/$name.stdout" 2>"$out/$name.stderr" &
    local run=$!
    exec 9>"$work/answers"
    if [ "$plug" = late ]; then
        for _ in $(seq 1 300); do
            grep -q 'Please connect your Quadrilux Pro' "$out/$name.stderr" 2>/dev/null && break
            sleep 0.2
        done
        grep -q 'Please connect your Quadrilux Pro' "$out/$name.stderr" || why="no connect prompt"
        sleep 2
        start_device "$name" "$settings" "$unplug"
        wait_card 60 || why="the card did not appear"
        sleep 1 # as the prompt asks: the driver has finished before OK
        echo ok >&9
    fi
    if [ -n "$more" ]; then
        for _ in $(seq 1 300); do
            grep -q 'More than one Quadrilux Pro' "$out/$name.stderr" 2>/dev/null && break
            sleep 0.2
        done
        more_box_shown "$name" || why="no 'More than one Quadrilux Pro' box"
        if [ "$more" = cancel ]; then
            echo cancel >&9
        else
            unplug_second
            wait_card 30 1 || why="the second controller did not leave"
            sleep 1 # as the box asks: the one unplugged has gone before OK
            echo ok >&9
        fi
    fi
    if [ "$more" != cancel ]; then
        echo yes >&9
        echo ok >&9
    fi
    wait "$run"
    rc=$?
    exec 9>&-
    local took
    took=$(seconds_since "$t0")
    stop_holder
    [ -z "$user" ] || cp "$trace" "$out/$name.trace" 2>/dev/null
    if [ -n "$unplug" ]; then
        # The pull may come after the updater has ended (a controller that leaves once done).
        for _ in $(seq 1 50); do
            [ "$(cut -d' ' -f3 "/proc/$gadget/stat" 2>/dev/null)" = Z ] || [ ! -e "/proc/$gadget" ] && break
            sleep 0.1
        done
    fi
    stop_device
    stop_second
    if [ -n "$watcher" ]; then
        kill -TERM "$watcher" 2>/dev/null
        wait "$watcher" 2>/dev/null
        loss_line "$name"
    fi
    local verdict box=missing
    verdict=$(value "$name" verdict)
    if [ "$want_box" = none ]; then
        grep -qF -e "$completed" -e "$error" "$out/$name.stderr" || box=shown
    else
        grep -qF "$want_box" "$out/$name.stderr" && box=shown
    fi
    [ -z "$why" ] && [ "$rc" != "$want_exit" ] && why="exit $rc, expected $want_exit"
    [ -z "$why" ] && [ "$box" != shown ] && why="no box '$want_box'"
    # The line for the person: there once, before any box that follows; for the user without
    # access, with the remedy after it, and instead of the connect prompt.
    if [ -z "$why" ] && [ -n "$said" ]; then
        local count
        count=$(grep -cE "$said" "$out/$name.stderr")
        if [ "$count" != 1 ]; then
            why="the line /$said/ is there $count times"
        elif [ "$want_box" != none ] &&
            [ "$(grep -nE "$said" "$out/$name.stderr" | cut -d: -f1)" -gt "$(grep -nF "$want_box" "$out/$name.stderr" | cut -d: -f1)" ]; then
            why="the line comes after the box"
        elif [ -n "$user" ] && ! grep -qx "quadrilux-update: This user may not use the sound devices: add it to the audio group (sudo usermod -aG audio $user, then log in again), or run quadrilux-update in a local session at this machine, which is given access to them (an SSH session is not)." "$out/$name.stderr"; then
            why="no remedy after the line"
        elif [ -n "$user" ] && grep -q 'Please connect your Quadrilux Pro' "$out/$name.stderr"; then
            why="the connect prompt was shown"
        fi
        # The remedy is the line after it.
        grep -E -A"$([ -n "$user" ] && echo 1 || echo 0)" "$said" "$out/$name.stderr" | sed "s/^/SAID $name: /" >>"$out/run.log"
    fi
    # Nothing at all reached a controller that got no image: it was not switched either.
    if [ -z "$why" ] && [ "$want_verdict" = "no image received" ] &&
        { [ "$(value "$name" headers)" != 0 ] || [ "$(value "$name" received_bytes)" != 0 ]; }; then
        why="the controller got $(value "$name" received_bytes) bytes, $(value "$name" headers) headers"
    fi
    # The second controller is never updated: nothing reaches it.
    if [ -z "$why" ] && [ -n "$two" ] &&
        { [ "$(second_value "$name" verdict)" != "no image received" ] ||
            [ "$(second_value "$name" headers)" != 0 ] || [ "$(second_value "$name" received_bytes)" != 0 ]; }; then
        why="the second controller: $(second_value "$name" verdict), $(second_value "$name" received_bytes) bytes, $(second_value "$name" headers) headers"
    fi
    if [ -z "$why" ]; then
        if [ "$want_verdict" = unfinished ]; then
            { [ -n "$verdict" ] && [ "$verdict" != "$intact" ]; } || why="device verdict '$verdict', expected an unfinished image"
        elif [ "$verdict" != "$want_verdict" ]; then
            why="device verdict '$verdict', expected '$want_verdict'"
        fi
    fi
    if [ -z "$why" ]; then
        passed=$((passed + 1))
        log "PASS $name: exit $rc, '$want_box', device: $verdict ($(value "$name" stream_messages) messages, $(value "$name" stream_bytes) bytes in update mode)${two:+, second: $(second_value "$name" verdict), $(second_value "$name" received_bytes) bytes} [$took s]"
        log "ROW $name|passed|$rc|$verdict|$took"
    else
        failed=$((failed + 1))
        log "FAIL $name: $why [$took s]"
        log "ROW $name|FAILED|$rc|$verdict|$took"
        sed 's/^/    | /' "$out/$name.stderr" | tail -n 15 >>"$out/run.log"
        sed 's/^/    gadget| /' "$out/$name.gadget.log" | tail -n 8 >>"$out/run.log"
        [ -z "$hold" ] || sed 's/^/    holder| /' "$out/$name.holder.log" 2>/dev/null | tail -n 30 >>"$out/run.log"
        [ -z "$two" ] || sed 's/^/    second| /' "$out/$name.second.log" | tail -n 4 >>"$out/run.log"
    fi
}

completed="Quadrilux Pro firmware update completed."
error="An error occurred updating the Quadrilux Pro firmware."
intact="image received intact"
if awk -F'|' '$7 ~ /(^| )second( |$)/ { found = 1 } END { exit !found }' /job/scenarios; then
    if check_second; then
        second_works=1
        log "SETUP: the second controller got the 6 bytes sent to its card"
    else
        log "SETUP: the second controller did not get what was sent to its card: $(second_value second-check received_bytes) bytes"
    fi
fi
# shellcheck disable=SC2086
while IFS='|' read -r name settings plug want_exit want_box want_verdict options; do
    case "$name" in '' | '#'*) continue ;; esac
    case "$want_box" in completed) want_box=$completed ;; error) want_box=$error ;; esac
    [ "$want_verdict" = intact ] && want_verdict=$intact
    say "scenario $name"
    scenario "$name" "$settings" "$plug" "$want_exit" "$want_box" "$want_verdict" "$options"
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
