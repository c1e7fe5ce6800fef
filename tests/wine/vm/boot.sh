#!/usr/bin/env bash
# Boots the emulated machine (tests/wine/vm/build-image.sh makes it, or finds it cached) on a job
# folder shared with it, and waits for it to power off:
#
#   tests/wine/vm/boot.sh JOB
#
# JOB holds guest.sh, which the machine's init runs, and gets back out/ with its results,
# console.log with everything the machine printed and image.log with the image build's progress.
# Software emulation only (TCG), so it runs on any x86-64 machine. Bounded: QLX_VM_TIMEOUT seconds
# in all (default 2700), counted from the start, so the bound covers building the image (and the
# first boot that makes its Wine prefix) as well as the run; and QLX_VM_SILENCE seconds without a
# new line from the build or the machine (default 900). Past either, the build or the machine is
# stopped and its last lines shown. However this script ends (a bound, a failure, a signal to it
# alone), the image build and qemu end with it: on a signal it stops them itself, and qemu also
# gets SIGKILL from the kernel when this script's process is gone (parent-death signal).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
job=$(cd "$1" && pwd)
t0=$(date +%s)
# The image build's own first boot keeps the bound of the run that builds it.
deadline=${QLX_VM_DEADLINE:-$((t0 + ${QLX_VM_TIMEOUT:-2700}))}
export QLX_VM_DEADLINE=$deadline
silence=${QLX_VM_SILENCE:-900}
command -v qemu-system-x86_64 >/dev/null ||
    { echo "emulated machine: qemu-system-x86_64 is missing (scripts/install-deps installs qemu-system-x86)"; exit 1; }
mkdir -p "$job/out"
console="$job/console.log"
: >"$console"

building="" qemu="" why=""
# TERM, then KILL if it is still there after 10 s. A group is named -PGID.
stop() { # pid or -pgid
    kill -TERM -- "$1" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 -- "$1" 2>/dev/null || return 0
        sleep 0.2
    done
    kill -KILL -- "$1" 2>/dev/null
}
on_exit() {
    trap '' TERM INT HUP
    [ -n "$building" ] && stop "-$building" && echo "emulated machine: the image build was stopped"
    [ -n "$qemu" ] && stop "$qemu" && echo "emulated machine: qemu was stopped"
    wait 2>/dev/null
}
trap on_exit EXIT
trap 'echo "emulated machine: ended by SIGTERM"; exit 143' TERM
trap 'echo "emulated machine: ended by SIGHUP"; exit 129' HUP
trap 'echo "emulated machine: ended by SIGINT"; exit 130' INT
now() { date +%s; }
past_bounds() { # last change: sets why when a bound is passed
    if [ "$(now)" -ge "$deadline" ]; then
        why="still running after $((deadline - t0)) s in all (QLX_VM_TIMEOUT)"
    elif [ $(($(now) - $1)) -ge "$silence" ]; then
        why="silent for $silence s (QLX_VM_SILENCE)"
    fi
    [ -n "$why" ]
}

if [ -n "${QLX_VM_IMAGE:-}" ]; then
    image=$QLX_VM_IMAGE # the image being built, for its own first boot
else
    # In a process group of its own, so everything it starts can be stopped with it; its progress
    # shown as it comes, the folder it prints kept for below.
    : >"$job/image.log"
    setsid "$here/build-image.sh" >"$job/image.path" 2>"$job/image.log" &
    building=$!
    shown=0 last_change=$(now)
    show_build() {
        local n
        n=$(wc -l <"$job/image.log")
        if [ "$n" -gt "$shown" ]; then
            sed -n "$((shown + 1)),${n}p" "$job/image.log"
            shown=$n
            last_change=$(now)
        fi
    }
    while kill -0 "$building" 2>/dev/null; do
        sleep 1
        show_build
        if past_bounds "$last_change"; then
            echo "emulated machine: the image build is $why; stopping it"
            stop "-$building"
            break
        fi
    done
    wait "$building"
    built_rc=$?
    building=""
    show_build
    [ -z "$why" ] || exit 1
    [ "$built_rc" -eq 0 ] || { echo "emulated machine: the image could not be built"; exit 1; }
    image=$(tail -n 1 "$job/image.path")
    # Shared while this run boots from it: no other run removes it meanwhile.
    exec 8>>"$image.lock"
    flock -s 8
fi
[ -s "$image/root.img" ] || { echo "emulated machine: no image at $image"; exit 1; }
built=$(($(now) - t0))
# The root image is shared by every run: snapshot=on keeps the machine's writes out of it.
setpriv --pdeathsig KILL -- qemu-system-x86_64 -accel tcg -smp "${QLX_VM_CPUS:-2}" -m "${QLX_VM_MEMORY:-3072}" \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=/dev/vda ro rootfstype=ext4 init=/sbin/qlx-init console=ttyS0 panic=1 loglevel=4" \
    -drive "file=$image/root.img,if=virtio,format=raw,snapshot=on" \
    -virtfs "local,path=$job,mount_tag=qlxjob,security_model=none,id=qlxjob" \
    -nic none -vga none -display none -monitor none -serial "file:$console" -no-reboot \
    >"$job/qemu.log" 2>&1 &
qemu=$!
echo "emulated machine: started (image ready after ${built} s), console in $console"
# The machine's own lines as they come, and the tier's PASS and FAIL lines.
shown_console=0 shown_run=0 last_change=$(now)
show_new() {
    local n
    n=$(wc -l <"$console")
    if [ "$n" -gt "$shown_console" ]; then
        sed -n "$((shown_console + 1)),${n}p" "$console" | tr -d '\r' | grep -a '^qlx-guest:' | sed 's/^/    /'
        shown_console=$n
        last_change=$(now)
    fi
    if [ -e "$job/out/run.log" ]; then
        n=$(wc -l <"$job/out/run.log")
        if [ "$n" -gt "$shown_run" ]; then
            sed -n "$((shown_run + 1)),${n}p" "$job/out/run.log" | sed 's/^/    /'
            shown_run=$n
            last_change=$(now)
        fi
    fi
}
while kill -0 "$qemu" 2>/dev/null; do
    sleep 1
    show_new
    if past_bounds "$last_change"; then
        stop "$qemu"
        break
    fi
done
wait "$qemu"
qemu_rc=$?
qemu=""
show_new
echo "emulated machine: powered off after $(($(now) - t0 - built)) s ($(($(now) - t0)) s in all)"
if [ -n "$why" ] || [ ! -s "$job/out/rc" ]; then
    echo "emulated machine: ${why:-ended without results (qemu exit $qemu_rc)}; its console, last lines:"
    tail -n 60 "$console" | tr -d '\r' | sed 's/^/    | /'
    [ -s "$job/qemu.log" ] && sed 's/^/    qemu: /' "$job/qemu.log"
    exit 1
fi
exit 0
