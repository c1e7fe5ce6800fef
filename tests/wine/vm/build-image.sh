#!/usr/bin/env bash
# Makes the emulated machine the Wine tier runs i686 programs in where the kernel cannot: Debian 12
# from debootstrap, its stock kernel (which runs 32-bit programs), both Wine loaders, Xvfb and
# ImageMagick, and our init. The result is cached outside the clone, keyed by what went into it,
# and the cache folder is printed on the last line:
#
#   tests/wine/vm/build-image.sh        -> <cache>/<key>/{vmlinuz,initrd.img,root.img}
#
# QLX_VM_CACHE picks the cache (default ~/.cache/qlx-vm), QLX_VM_MIRROR the Debian mirror.
# Needs root (debootstrap, chroot), or sudo.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${QLX_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qlx-vm}
mirror=${QLX_VM_MIRROR:-http://deb.debian.org/debian}
security=${QLX_VM_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
mapfile -t packages < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
key=$(cat "$here/build-image.sh" "$here/packages.txt" "$here/init" | sha256sum | cut -c1-16)
dest="$cache/$key"
if [ -s "$dest/root.img" ] && [ -s "$dest/vmlinuz" ] && [ -s "$dest/initrd.img" ]; then
    echo "emulated machine: cached at $dest"
    echo "$dest"
    exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
for tool in debootstrap mkfs.ext4; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
        { echo "build-image: $tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
done
mkdir -p "$cache"
work=$(mktemp -d "$cache/build.XXXXXX")
rootfs="$work/rootfs"
mounted=()
cleanup() {
    local m
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do $sudo umount -l "${mounted[$i]}" 2>/dev/null || true; done
    $sudo rm -rf "$work"
}
trap cleanup EXIT
step() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }
t0=$(date +%s)

step "debootstrap bookworm into $rootfs"
$sudo /usr/sbin/debootstrap --variant=minbase --arch=amd64 bookworm "$rootfs" "$mirror" 2>&1 |
    grep --line-buffered -E '^I: (Retrieving Release|Validating Packages|Resolving dependencies of base|Installing core|Unpacking the base|Configuring the base|Base system installed)' || true
[ -x "$rootfs/bin/bash" ] || { echo "build-image: debootstrap failed" >&2; exit 1; }

step "Wine, kernel, Xvfb and ImageMagick into the machine"
$sudo mount -t proc proc "$rootfs/proc" && mounted+=("$rootfs/proc")
$sudo mount --bind /dev "$rootfs/dev" && mounted+=("$rootfs/dev")
$sudo mount -t devpts -o newinstance devpts "$rootfs/dev/pts" && mounted+=("$rootfs/dev/pts")
$sudo mount -t sysfs sysfs "$rootfs/sys" && mounted+=("$rootfs/sys")
cat <<SOURCES | $sudo tee "$rootfs/etc/apt/sources.list" >/dev/null
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
SOURCES
# No documentation, manuals or translations: the machine only runs the tier.
cat <<'DPKG' | $sudo tee "$rootfs/etc/dpkg/dpkg.cfg.d/qlx-nodoc" >/dev/null
path-exclude /usr/share/doc/*
path-exclude /usr/share/man/*
path-exclude /usr/share/info/*
path-exclude /usr/share/locale/*
path-include /usr/share/locale/locale.alias
DPKG
in_root() { $sudo chroot "$rootfs" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
in_root dpkg --add-architecture i386
in_root apt-get update -q 2>&1 | grep --line-buffered -E '^(Get|Err|E:)' || true
# Progress as one line every few packages, not silence.
in_root apt-get install -y -q --no-install-recommends "${packages[@]}" 2>&1 |
    awk '/^(E:|Err)/ {print; fflush(); next}
         /^Get:/ {g++; if (g % 50 == 0) {print "  downloaded " g " packages"; fflush()}}
         /^Unpacking / {u++; if (u % 50 == 0) {print "  unpacked " u " packages"; fflush()}}
         /^Setting up / {s++; if (s % 50 == 0) {print "  set up " s " packages"; fflush()}}
         /^[0-9]+ upgraded/ {print "  " $0; fflush()}
         END {print "  " g " downloaded, " u " unpacked, " s " set up"}'
in_root dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' wine wine32:i386 wine64 linux-image-amd64 xvfb imagemagick ||
    { echo "build-image: the packages did not install" >&2; exit 1; }
in_root apt-get clean
$sudo rm -rf "$rootfs/var/lib/apt/lists/"*
$sudo install -m 0755 "$here/init" "$rootfs/sbin/qlx-init"
echo qlx-vm | $sudo tee "$rootfs/etc/hostname" >/dev/null
for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do $sudo umount -l "${mounted[$i]}"; done
mounted=()

kernel=$(ls "$rootfs"/boot/vmlinuz-* | sort -V | tail -n 1)
initrd=$(ls "$rootfs"/boot/initrd.img-* | sort -V | tail -n 1)
$sudo cp "$kernel" "$work/vmlinuz"
$sudo cp "$initrd" "$work/initrd.img"
make_disk() {
    local size_mb
    size_mb=$(($($sudo du -sm "$rootfs" | cut -f1) * 13 / 10 + 512))
    rm -f "$work/root.img"
    truncate -s "${size_mb}M" "$work/root.img"
    $sudo /usr/sbin/mkfs.ext4 -q -F -L qlxroot -d "$rootfs" "$work/root.img"
    $sudo chown "$(id -u):$(id -g)" "$work/vmlinuz" "$work/initrd.img" "$work/root.img"
}
step "disk image"
make_disk

# A Wine prefix made once by the machine itself (wineboot -i takes minutes under emulation): the
# tier starts each run from a copy of it. Made there, not here, so its 32-bit half is set up by
# the 32-bit loader whatever this kernel can run.
step "Wine prefix, made inside the machine"
job="$work/prefix-job"
mkdir -p "$job/out"
cat >"$job/guest.sh" <<'GUEST'
export WINEPREFIX=/tmp/wine-prefix WINEARCH=win64 WINEDEBUG=-all DISPLAY=:90
Xvfb :90 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
start=$(cut -d' ' -f1 /proc/uptime)
/usr/lib/wine/wine64 wineboot -i >/job/out/wineboot.log 2>&1 || exit 1
# wineboot returns before its 32-bit half is done: wait for every process and the server to end.
/usr/lib/wine/wineserver64 -w
for dll in system32/msvcrt.dll syswow64/msvcrt.dll system32/winmm.dll syswow64/winmm.dll; do
    [ -e "/tmp/wine-prefix/drive_c/windows/$dll" ] || { echo "qlx-guest: the prefix has no $dll"; exit 1; }
done
echo "qlx-guest: wineboot -i from $start s to $(cut -d' ' -f1 /proc/uptime) s"
tar -C /tmp -cf /job/out/wine-prefix.tar wine-prefix && echo 0 >/job/out/rc
GUEST
QLX_VM_IMAGE=$work "$here/boot.sh" "$job" || { echo "build-image: the machine could not make its Wine prefix" >&2; exit 1; }
$sudo mkdir -p "$rootfs/opt/qlx"
$sudo tar -C "$rootfs/opt/qlx" -xf "$job/out/wine-prefix.tar"
step "disk image with the prefix"
make_disk

in_versions=$($sudo chroot "$rootfs" dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' | sort)
printf '%s\n' "$in_versions" >"$work/packages.lock"
$sudo rm -rf "$rootfs"
rm -rf "$dest"
mkdir -p "$dest"
mv "$work/vmlinuz" "$work/initrd.img" "$work/root.img" "$work/packages.lock" "$dest/"
step "emulated machine built in $(($(date +%s) - t0)) s: $(du -sh --apparent-size "$dest" | cut -f1) in $dest (disk use $(du -sh "$dest" | cut -f1))"
echo "$dest"
