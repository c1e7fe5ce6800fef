#!/bin/bash
# Runs inside the emulated machine (started by /sbin/qlx-init): the i686 scenarios of the same
# tests/wine/run.sh, on the build handed in through /job/tree, with the results handed back in
# /job/out. The work itself happens in memory: the shared folder only carries files.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root USER=root
out=/job/out
mkdir -p "$out"
echo "qlx-guest: $(uname -r), $(nproc) processors, $(awk '/^MemTotal:/ {print int($2 / 1024)}' /proc/meminfo) MiB, up $(cut -d' ' -f1 /proc/uptime) s"
work=/tmp/qlx
mkdir -p "$work"
cp -a /job/tree/. "$work/"
mapfile -t scenarios </job/scenarios
cd "$work" || exit 1
# Each scenario's results are handed back as it ends (QLX_WINE_HAND_BACK), the rest at the end.
QLX_WINE_SEED="$(cat /job/seed 2>/dev/null || echo 1)" QLX_WINE_PREFIX_TEMPLATE=/opt/qlx/wine-prefix QLX_WINE_ARCHS=i686 QLX_WINE_TOOLS="$work/tools" QLX_WINE_TIME_SCALE="$(cat /job/time-scale)" \
    QLX_WINE_HAND_BACK="$out" bash tests/wine/run.sh "${scenarios[@]}" >"$out/run.log" 2>&1
rc=$?
[ -d build/wine/i686 ] && cp -a build/wine/i686 "$out/"
if [ -d build/wine/screenshots/i686 ]; then
    mkdir -p "$out/screenshots"
    cp -a build/wine/screenshots/i686 "$out/screenshots/"
fi
cp build/wine/*.log build/wine/stacks.txt "$out/" 2>/dev/null
echo "qlx-guest: the tier ended with $rc, up $(cut -d' ' -f1 /proc/uptime) s"
echo "$rc" >"$out/rc"
