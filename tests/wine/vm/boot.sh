#!/usr/bin/env bash
# Boots the emulated machine (tests/wine/vm/build-image.sh makes it, or finds it cached) on a job
# folder shared with it, and waits for it to power off:
#
#   tests/wine/vm/boot.sh JOB
#
# JOB holds guest.sh, which the machine's init runs, and gets back out/ with its results and
# console.log with everything the machine printed. Software emulation only (TCG), so it runs on
# any x86-64 machine. Bounded: QLX_VM_TIMEOUT seconds in all (default 1800), and QLX_VM_SILENCE
# seconds without a new line from the machine (default 900); a machine past either is stopped,
# and its console shown.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
job=$(cd "$1" && pwd)
limit=${QLX_VM_TIMEOUT:-1800}
silence=${QLX_VM_SILENCE:-900}
command -v qemu-system-x86_64 >/dev/null ||
    { echo "emulated machine: qemu-system-x86_64 is missing (scripts/install-deps installs qemu-system-x86)"; exit 1; }
t0=$(date +%s)
if [ -n "${QLX_VM_IMAGE:-}" ]; then
    image=$QLX_VM_IMAGE # the image being built, for its own first boot
else
    # Its progress as it comes; its last line is the folder, kept for below.
    "$here/build-image.sh" | tee "$job/image.log" | sed -u '$d'
    [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "emulated machine: the image could not be built"; exit 1; }
    image=$(tail -n 1 "$job/image.log")
    # Machines of earlier versions of the scripts are not used again: 3.6 GB each.
    for old in "$(dirname "$image")"/*/; do
        old=${old%/}
        [ "$old" != "$image" ] && [ -e "$old/root.img" ] && rm -rf "$old" && echo "emulated machine: removed the outdated $old"
    done
fi
[ -s "$image/root.img" ] || { echo "emulated machine: no image at $image"; exit 1; }
built=$(($(date +%s) - t0))
mkdir -p "$job/out"
console="$job/console.log"
: >"$console"
# The root image is shared by every run: snapshot=on keeps the machine's writes out of it.
qemu-system-x86_64 -accel tcg -smp "${QLX_VM_CPUS:-2}" -m "${QLX_VM_MEMORY:-3072}" \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=/dev/vda ro rootfstype=ext4 init=/sbin/qlx-init console=ttyS0 panic=1 loglevel=4" \
    -drive "file=$image/root.img,if=virtio,format=raw,snapshot=on" \
    -virtfs "local,path=$job,mount_tag=qlxjob,security_model=none,id=qlxjob" \
    -nic none -vga none -display none -monitor none -serial "file:$console" -no-reboot \
    >"$job/qemu.log" 2>&1 &
qemu=$!
echo "emulated machine: started (image ready after ${built} s), console in $console"
# The machine's own lines as they come, and the tier's PASS and FAIL lines.
shown_console=0 shown_run=0 last_change=$(date +%s) why=""
show_new() {
    local n
    n=$(wc -l <"$console")
    if [ "$n" -gt "$shown_console" ]; then
        sed -n "$((shown_console + 1)),${n}p" "$console" | tr -d '\r' | grep -a '^qlx-guest:' | sed 's/^/    /'
        shown_console=$n
        last_change=$(date +%s)
    fi
    if [ -e "$job/out/run.log" ]; then
        n=$(wc -l <"$job/out/run.log")
        if [ "$n" -gt "$shown_run" ]; then
            sed -n "$((shown_run + 1)),${n}p" "$job/out/run.log" | sed 's/^/    /'
            shown_run=$n
            last_change=$(date +%s)
        fi
    fi
}
while kill -0 "$qemu" 2>/dev/null; do
    sleep 2
    show_new
    now=$(date +%s)
    if [ $((now - t0 - built)) -ge "$limit" ]; then
        why="still running after $limit s"
    elif [ $((now - last_change)) -ge "$silence" ]; then
        why="silent for $silence s"
    fi
    if [ -n "$why" ]; then
        kill -TERM "$qemu" 2>/dev/null
        sleep 3
        kill -KILL "$qemu" 2>/dev/null
        break
    fi
done
wait "$qemu"
qemu_rc=$?
show_new
echo "emulated machine: powered off after $(($(date +%s) - t0 - built)) s"
if [ -n "$why" ] || [ ! -s "$job/out/rc" ]; then
    echo "emulated machine: ${why:-ended without results (qemu exit $qemu_rc)}; its console, last lines:"
    tail -n 60 "$console" | tr -d '\r' | sed 's/^/    | /'
    [ -s "$job/qemu.log" ] && sed 's/^/    qemu: /' "$job/qemu.log"
    exit 1
fi
exit 0
