#!/usr/bin/env bash
# Makes the emulated machine the Wine tier runs i686 programs in where the kernel cannot: Debian 12
# from debootstrap, its stock kernel (which runs 32-bit programs), both Wine loaders, Xvfb and
# ImageMagick, and our init. The result is cached outside the clone, keyed by what went into it;
# progress goes to standard error, the cache folder to standard output:
#
#   tests/wine/vm/build-image.sh        -> <cache>/<key>/{vmlinuz,initrd.img,root.img,packages.lock}
#
# QLX_VM_CACHE picks the cache (default ~/.cache/qlx-vm), QLX_VM_MIRROR the Debian mirror.
# Needs root (debootstrap, chroot), or sudo.
#
# <cache>/<key>.lock is held exclusively while that image is built and shared by every boot from
# it (boot.sh), so one build per key runs at a time and an image in use or being built is never
# removed. An image of another key, and a build folder whose build has ended without finishing
# (its key's lock is free), are removed once nothing holds them; nothing is removed while anything
# inside it is mounted.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${QLX_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qlx-vm}
mirror=${QLX_VM_MIRROR:-http://deb.debian.org/debian}
security=${QLX_VM_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
mapfile -t packages < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
key=$(cat "$here/build-image.sh" "$here/packages.txt" "$here/init" | sha256sum | cut -c1-16)
dest="$cache/$key"
tried=$(grep -v '^\s*#' "$here/wine-tried" | sed '/^\s*$/d' | head -n 1)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

say() { printf '%s\n' "$*" >&2; }
step() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() {
    say "build-image: $*"
    exit 1
}
complete() { [ -s "$1/root.img" ] && [ -s "$1/vmlinuz" ] && [ -s "$1/initrd.img" ] && [ -s "$1/packages.lock" ]; }
# Which Wine a machine holds, against the one the tier last passed with.
wine_note() { # folder
    local version
    version=$(awk '$1 ~ /^wine:/ { print $2 }' "$1/packages.lock")
    if [ "$version" = "$tried" ]; then
        say "emulated machine: Wine $version, the version the tier was last tried with"
    else
        say "emulated machine: NOTE Wine ${version:-(none)} from Debian 12, not $tried, the version the tier was last tried with (tests/wine/vm/wine-tried); once the tier passes with it, record it there"
    fi
}
mounts_under() { # folder: what is mounted at or below it
    awk -v p="$1" '$2 == p || index($2, p "/") == 1 { print $2 }' /proc/self/mounts
}
# Never through a mount: a bind mount of /dev left behind would otherwise take the host's with it.
safe_remove() { # folder
    local left
    left=$(mounts_under "$1")
    if [ -n "$left" ]; then
        say "build-image: $1 left in place, still mounted: $(tr '\n' ' ' <<<"$left")"
        return 1
    fi
    $sudo rm -rf --one-file-system "$1"
}
# Images of other keys nobody uses, and build folders whose build ended unfinished. Called with
# this key's lock held (shared or exclusive), so no build of this key runs elsewhere meanwhile.
remove_outdated() {
    local old name status
    for old in "$cache"/*/; do
        old=${old%/}
        name=$(basename "$old")
        [ "$old" = "${work:-}" ] || [ "$name" = "$key" ] && continue
        if [[ "$name" =~ ^build\.$key\. ]]; then
            safe_remove "$old" && say "emulated machine: removed the unfinished build $old"
        elif [[ "$name" =~ ^([0-9a-f]{16})$|^build\.([0-9a-f]{16})\. ]]; then
            # Removed only while its key's lock is free: no run builds it or boots from it.
            status=0
            (
                exec 7>>"$cache/${BASH_REMATCH[1]}${BASH_REMATCH[2]}.lock"
                flock -xn 7 || exit 3
                safe_remove "$old"
            ) || status=$?
            case "$status" in
                0) say "emulated machine: removed the outdated $old" ;;
                3) say "emulated machine: $old is in use by another run; left alone" ;;
            esac
        fi
    done
}

mkdir -p "$cache"
exec 8>>"$dest.lock"
flock -s 8 # waits while another run builds this image
if complete "$dest"; then
    say "emulated machine: cached at $dest"
    wine_note "$dest"
    remove_outdated
    echo "$dest"
    exit 0
fi
for tool in debootstrap mkfs.ext4; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
        die "$tool is missing (scripts/install-deps installs it)"
done
[ -s /usr/share/keyrings/debian-archive-keyring.gpg ] ||
    die "debian-archive-keyring is missing (scripts/install-deps installs it)"
flock -x 8
if complete "$dest"; then # another run built it while this one waited
    say "emulated machine: cached at $dest, built by another run"
    wine_note "$dest"
    echo "$dest"
    exit 0
fi

work=$(mktemp -d "$cache/build.$key.XXXXXX")
rootfs="$work/rootfs"
mounted=()
child=""
signalled=""
unmount_all() {
    local i status=0
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        if $sudo umount "${mounted[$i]}" 2>/dev/null || $sudo umount -l "${mounted[$i]}"; then
            unset 'mounted[i]'
        else
            say "build-image: cannot unmount ${mounted[$i]}"
            status=1
        fi
    done
    mounted=("${mounted[@]}")
    return $status
}
cleanup() {
    set +e
    trap '' TERM INT HUP
    # Ended by a signal: what runs on the build's behalf (debootstrap, apt, the first boot) goes too.
    if [ -n "$signalled" ]; then
        if [ "$(ps -o pgid= -p $$ | tr -d ' ')" = "$$" ]; then
            kill -TERM -- -$$ 2>/dev/null
        elif [ -n "$child" ]; then
            kill -TERM "$child" 2>/dev/null
        fi
    fi
    wait
    unmount_all || true
    safe_remove "$work" || true
}
trap cleanup EXIT
trap 'signalled=yes; exit 143' TERM HUP
trap 'signalled=yes; exit 130' INT
# Long steps run in the background and are waited for, so a signal is handled at once.
run() {
    "$@" &
    child=$!
    wait "$child"
}
t0=$(date +%s)
remove_outdated

debootstrap_quiet() {
    $sudo /usr/sbin/debootstrap --variant=minbase --arch=amd64 bookworm "$rootfs" "$mirror" 2>&1 |
        grep --line-buffered -E '^I: (Retrieving Release|Validating Packages|Resolving dependencies of base|Installing core|Unpacking the base|Configuring the base|Base system installed)' >&2 || true
}
step "debootstrap bookworm into $rootfs"
run debootstrap_quiet
[ -x "$rootfs/bin/bash" ] || die "debootstrap failed"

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
in_root apt-get update -q 2>&1 | grep --line-buffered -E '^(Get|Err|E:)' >&2 || true
# Wine as Debian 12 offers it today, every package of it at that one version (both halves must
# match), rather than a pin that fails the day the mirror moves on.
wine_version=$(in_root apt-cache policy wine | awk '$1 == "Candidate:" { print $2 }')
[ -n "$wine_version" ] && [ "$wine_version" != "(none)" ] || die "Debian 12 offers no wine package"
say "Wine from Debian 12: $wine_version"
install=()
for p in "${packages[@]}"; do
    case "${p%%:*}" in
        wine | wine64 | wine32 | libwine) install+=("$p=$wine_version") ;;
        *) install+=("$p") ;;
    esac
done
# Progress as one line every few packages, not silence.
install_quiet() {
    in_root apt-get install -y -q --no-install-recommends "${install[@]}" 2>&1 |
        awk '/^(E:|Err)/ {print; fflush(); next}
             /^Get:/ {g++; if (g % 50 == 0) {print "  downloaded " g " packages"; fflush()}}
             /^Unpacking / {u++; if (u % 50 == 0) {print "  unpacked " u " packages"; fflush()}}
             /^Setting up / {s++; if (s % 50 == 0) {print "  set up " s " packages"; fflush()}}
             /^[0-9]+ upgraded/ {print "  " $0; fflush()}
             END {print "  " g " downloaded, " u " unpacked, " s " set up"}' >&2
}
run install_quiet
in_root dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' wine wine32:i386 wine64 linux-image-amd64 xvfb imagemagick >&2 ||
    die "the packages did not install"
in_root apt-get clean
$sudo rm -rf "$rootfs/var/lib/apt/lists/"*
$sudo install -m 0755 "$here/init" "$rootfs/sbin/qlx-init"
echo qlx-vm | $sudo tee "$rootfs/etc/hostname" >/dev/null
unmount_all || die "the machine's folder is still mounted; nothing more is done in it"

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
run env QLX_VM_IMAGE="$work" "$here/boot.sh" "$job" >&2 || die "the machine could not make its Wine prefix"
$sudo mkdir -p "$rootfs/opt/qlx"
$sudo tar -C "$rootfs/opt/qlx" -xf "$job/out/wine-prefix.tar"
step "disk image with the prefix"
make_disk

$sudo chroot "$rootfs" dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' | sort >"$work/packages.lock"
safe_remove "$rootfs"
[ ! -e "$dest" ] || safe_remove "$dest"
mkdir -p "$dest"
mv "$work/vmlinuz" "$work/initrd.img" "$work/root.img" "$work/packages.lock" "$dest/"
step "emulated machine built in $(($(date +%s) - t0)) s: $(du -sh --apparent-size "$dest" | cut -f1) in $dest (disk use $(du -sh "$dest" | cut -f1))"
wine_note "$dest"
echo "$dest"
