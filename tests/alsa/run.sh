#!/usr/bin/env bash
# The ALSA tier: quadrilux-update --alsa against the virtual Quadrilux Pro as a USB device, inside
# the emulated Debian machine of tests/wine/vm/ (whose stock kernel has dummy_hcd, FunctionFS and
# the USB audio driver). Builds what it hands in (the host preset), boots the machine once, and
# prints its lines and the figures.
#
#   tests/alsa/run.sh [SCENARIO...]     (default: every scenario of tests/alsa/scenarios)
#
# The gadget program is linked statically; the updater goes in with the loader and libraries it
# was built against, so what this host builds runs in the Debian 12 machine whatever its release.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=${QLX_JOBS:-2}
pkg-config --exists alsa || { echo "alsa tier: ALSA's development files are missing (libasound2-dev)"; exit 1; }
# QLX_ALSA_BUILD: a build folder made elsewhere (for example in a chroot of another Debian
# release, QLX_ALSA_SYSROOT, whose libraries then go in with the updater).
build=${QLX_ALSA_BUILD:-build/host}
sysroot=${QLX_ALSA_SYSROOT:-}
if [ -z "${QLX_ALSA_BUILD:-}" ]; then
    cmake --preset host >/dev/null
    cmake --build --preset host -j "$jobs" --target quadrilux-update qlx-usb-quadrilux qlx-alsa-probe
fi
job=$(mktemp -d "${TMPDIR:-/tmp}/qlx-alsa.XXXXXX")
trap 'rm -rf "$job"' EXIT
mkdir -p "$job/bin" "$job/lib"
cp "$build/quadrilux-update" "$build/qlx-usb-quadrilux" "$build/qlx-alsa-probe" "$job/bin/"
# The updater's loader and every library it loads, from this host.
if [ -n "$sysroot" ]; then
    libraries=$(chroot "$sysroot" ldd "/${build#"$sysroot"/}/quadrilux-update")
else
    libraries=$(ldd "$build/quadrilux-update")
fi
while read -r path; do
    cp -L "$sysroot$path" "$job/lib/"
done < <(awk '/=> \// {print $3} /^[ \t]*\/.*ld-linux/ {print $1}' <<<"$libraries")
[ -e "$job/lib/ld-linux-x86-64.so.2" ] || { echo "alsa tier: no loader found for quadrilux-update"; exit 1; }
cp res/firmware.syx "$job/firmware.syx"
cp tests/alsa/guest.sh "$job/guest.sh"
if [ $# -gt 0 ]; then
    for name in "$@"; do
        grep "^$name|" tests/alsa/scenarios || { echo "alsa tier: no scenario $name"; exit 1; }
    done >"$job/scenarios"
else
    grep -v -e '^#' -e '^$' tests/alsa/scenarios >"$job/scenarios"
fi
echo "success slow" >"$job/figures"
# amidi on the same device: with the gap Linux users take (250 ms after every message; the first
# 121 messages, then scaled to the image), and without gaps (the whole image).
if [ "${QLX_ALSA_AMIDI:-1}" = 1 ] && [ $# -eq 0 ]; then
    printf 'amidi-gap250 250 %d\namidi-nogap 0 %d\n' $((15 + 120 * 44)) "$(stat -c %s res/firmware.syx)" >"$job/amidi"
fi
start=$(date +%s)
tests/wine/vm/boot.sh "$job" || { echo "alsa tier: the emulated machine failed"; exit 1; }
echo "--- the emulated machine's run: $(($(date +%s) - start)) s"
[ -s "$job/out/run.log" ] || { echo "alsa tier: no results"; tail -n 40 "$job/console.log"; exit 1; }
mkdir -p build/alsa
rm -rf build/alsa/out
cp -a "$job/out" build/alsa/out
summary=$(tail -n 1 "$job/out/run.log")
# One line for every scenario handed in, or the run is not whole.
missing=$(cut -d'|' -f1 "$job/scenarios" | while read -r name; do
    grep -q "^ROW $name|" "$job/out/run.log" || echo "$name"
done)
echo "| scenario | result | exit | the controller's verdict | seconds |"
echo "|---|---|---|---|---|"
sed -n 's/^ROW //p' "$job/out/run.log" | awk -F'|' '{ printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5 }'
{ grep -E '^(SAID|FIGURE|AMIDI|LOSS)' "$job/out/run.log" || true; } | while read -r kind line; do echo "$kind $line"; done
if grep -q '^AMIDI amidi-gap250' "$job/out/run.log"; then
    awk '/^AMIDI amidi-gap250/ { for (i = 1; i <= NF; i++) if ($i == "after") t = $(i + 1); n = 121;
         printf "amidi -i 250 scaled to the whole image (2,758 messages): %.0f s (%.1f min)\n", t / n * 2758, t / n * 2758 / 60 }' "$job/out/run.log"
fi
echo "$summary"
[ -z "$missing" ] || { echo "alsa tier: no line for $(echo $missing)"; exit 1; }
[[ "$summary" =~ ^[0-9]+\ passed,\ 0\ failed$ ]]
