# The release road, from two fresh clones of the commit: scripts/release in each, the unsigned
# executables of both clones byte for byte the same (both bitnesses, different folders, different
# times) with the commit's time as their PE time stamp, Authenticode signatures made with a
# throwaway CA's code-signing certificate (PKCS#12 and a time stamp from a throwaway time-stamp
# server in one clone, PEM files in the other) that verify against that CA and no other, the
# signed executables passing the PE check, and the signed executables completing the Wine success
# scenario. Also: a release run from another folder with relative paths; a release whose signing
# fails (a wrong password) leaving dist/ empty; the signed executable, its signature removed, equal
# to the other clone's rebuild and to SHA256SUMS's unsigned/ line. Needs the Wine MIDI driver of
# scripts/stages/30-mingw.sh. Every check that fails prints a FAIL line.
set -eEuo pipefail
cd "$QLX_ROOT"
work=$(mktemp -d)
tsa=""
trap '[ -z "$tsa" ] || kill "$tsa" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
    echo "FAIL  $*" >&2
    exit 1
}
# Anything else that fails ends the stage with a FAIL line as well.
trap 'fail "line $LINENO: $BASH_COMMAND (exit $?)"' ERR

commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=normal)" ] ||
    echo "note: the tree has changes; this stage releases the commit $commit without them"

tests/tools/make_test_ca.sh "$work/ca" "throwaway $$"
tests/tools/make_test_ca.sh "$work/other-ca" "other $$"
# A time-stamp server of the throwaway CA on this machine.
/usr/bin/python3 tests/tools/test_tsa.py "$work/ca" "$work/tsa-port" 2>"$work/tsa.log" &
tsa=$!
for _ in $(seq 100); do
    [ -s "$work/tsa-port" ] && break
    sleep 0.1
done
[ -s "$work/tsa-port" ] || fail "the test time-stamp server did not start"

# Two clones whose paths differ in length as well as in name.
one="$work/one/QuadriluxPro"
two="$work/second-clone/elsewhere/src"
git clone -q --no-hardlinks "$QLX_ROOT" "$one"
git clone -q --no-hardlinks "$QLX_ROOT" "$two"

release() { # clone folder-run-from log arguments...
    local clone=$1 from=$2 log=$3
    shift 3
    local start
    start=$(date +%s)
    if ! (cd "$from" && QLX_JOBS=${QLX_JOBS:-2} "$clone/scripts/release" "$@") >"$log" 2>&1; then
        cat "$log"
        fail "scripts/release $* in $clone"
    fi
    cat "$log"
    echo "--- scripts/release in $clone: $(($(date +%s) - start)) s"
}

# Run from the folder of the keys, every path relative to it: taken from there, not from the clone.
echo "=== release in $one, run from $work/ca with relative paths, signed with the PKCS#12 file, time-stamped"
release "$one" "$work/ca" "$work/one.log" --pkcs12 sign.p12 --password-file password.txt \
    --ca ca.pem --timestamp "http://127.0.0.1:$(cat "$work/tsa-port")/" --tsa-ca ./ca.pem
[ "$(grep -c '"POST / ' "$work/tsa.log")" = 2 ] || fail "the time-stamp server was not asked once per executable"
sleep 1 # the second build is made at another time
echo "=== release in $two, unsigned"
release "$two" "$two" "$work/two-unsigned.log"
grep -q 'the executables are UNSIGNED' "$work/two-unsigned.log" || fail "an unsigned release does not say so"

# Byte-identical: what each clone built, before any signature.
for arch in i686 x86_64; do
    a=$(sha256sum <"$one/build/release/mingw-$arch/QuadriluxProUpdate.exe" | cut -d' ' -f1)
    b=$(sha256sum <"$two/build/release/mingw-$arch/QuadriluxProUpdate.exe" | cut -d' ' -f1)
    echo "$arch  $a  $one"
    echo "$arch  $b  $two"
    [ "$a" = "$b" ] || fail "the $arch executables of the two clones differ"
done
echo "ok    both bitnesses byte-identical from two clones of $commit"
committed=$(git log -1 --format=%ct)
for arch in i686 x86_64; do
    stamp=$(/usr/bin/python3 -c 'import pefile, sys; print(pefile.PE(sys.argv[1], fast_load=True).FILE_HEADER.TimeDateStamp)' \
        "$two/build/release/mingw-$arch/QuadriluxProUpdate.exe")
    [ "$stamp" = "$committed" ] || fail "the $arch PE time stamp is $stamp, the commit's time $committed"
done
echo "ok    the PE time stamp of both is the commit's time ($committed)"
(cd "$two/dist" && sha256sum -c --quiet --ignore-missing SHA256SUMS) || fail "SHA256SUMS of the unsigned release"
# The Linux package: named and versioned by the firmware, listed, and declaring what it needs.
firmware_version=$(sed -n 's/^#define QLX_FIRMWARE_VERSION "\(.*\)"$/\1/p' "$two/build/release/mingw-i686/firmware/qlx_firmware.h")
deb=quadrilux-update_${firmware_version}_$(dpkg --print-architecture).deb
[ -f "$two/dist/$deb" ] || fail "dist/ has no $deb: $(ls "$two/dist")"
grep -q "  $deb\$" "$two/dist/SHA256SUMS" || fail "SHA256SUMS does not list $deb"
[ "$(dpkg-deb -f "$two/dist/$deb" Version)" = "$firmware_version" ] || fail "$deb is not version $firmware_version"
dpkg-deb -f "$two/dist/$deb" Depends | grep -q 'libasound2' || fail "$deb does not depend on ALSA's library"
dpkg-deb --fsys-tarfile "$two/dist/$deb" | tar -x -O ./usr/bin/quadrilux-update >"$work/deb-updater"
chmod +x "$work/deb-updater"
"$work/deb-updater" --help | grep -q -- '--alsa' || fail "the packaged quadrilux-update has no --alsa"
echo "ok    dist/$deb: version $firmware_version, listed in SHA256SUMS, Depends: $(dpkg-deb -f "$two/dist/$deb" Depends)"
"$work/deb-updater" --version | grep -qx "quadrilux-update $firmware_version" || fail "the packaged quadrilux-update --version"
# What a Debian user expects of it: the manual page reads without a warning, the copyright file and
# the changelog are where Debian puts them, and Debian's own checker finds no error. Every tag it
# gives is shown; docs/releasing.md says why those left stay.
dpkg-deb -x "$two/dist/$deb" "$work/deb-root"
doc="$work/deb-root/usr/share/doc/quadrilux-update"
[ -f "$doc/copyright" ] && [ -f "$doc/changelog.gz" ] || fail "$deb lacks $doc/copyright or changelog.gz"
MANWIDTH=80 man --warnings -E UTF-8 -l "$work/deb-root/usr/share/man/man1/quadrilux-update.1.gz" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man cannot show the packaged manual page: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "the packaged manual page has warnings: $(cat "$work/man.err")"
echo "ok    $deb: man quadrilux-update without a warning ($(wc -l <"$work/man.txt") lines), copyright, changelog.gz, --version"
lintian_rc=0
lintian --fail-on error --display-info --show-overrides "$two/dist/$deb" >"$work/lintian.txt" 2>&1 || lintian_rc=$?
grep -v '^running with root privileges' "$work/lintian.txt" | sed 's/^/      /' || true
[ "$lintian_rc" = 0 ] || fail "lintian finds errors in $deb (above)"
echo "ok    $(lintian --version): no error in $deb ($(grep -c '^W: ' "$work/lintian.txt" || true) warnings," \
    "$(grep -c '^I: ' "$work/lintian.txt" || true) notes)"
# BUILDINFO names this machine: its Debian release and the toolchain packages that made the files.
scripts/buildinfo "$commit" res/firmware.syx >"$work/buildinfo.here" || fail "scripts/buildinfo on this machine"
diff -u "$work/buildinfo.here" "$two/dist/BUILDINFO" || fail "dist/BUILDINFO does not describe this machine (above)"
grep -qE '^  g\+\+-mingw-w64-i686-(win32|posix) ' "$two/dist/BUILDINFO" && grep -q '^  binutils-mingw-w64-i686 ' "$two/dist/BUILDINFO" &&
    grep -q '^  mingw-w64-i686-dev ' "$two/dist/BUILDINFO" || fail "dist/BUILDINFO lacks the i686 compiler, binutils or runtime"
echo "ok    dist/BUILDINFO names this machine: $(sed -n 's/^debian: //p' "$two/dist/BUILDINFO")," \
    "$(grep -c '^  ' "$two/dist/BUILDINFO") toolchain packages"
cmp -s "$two/dist/QuadriluxProUpdate.exe" "$two/build/release/mingw-i686/QuadriluxProUpdate.exe" ||
    fail "the unsigned dist/QuadriluxProUpdate.exe is not the i686 build"

# The README's comparison of a rebuild with a published, signed file: the signature removed from
# the signed executable of one clone, then the same hash as the other clone's unsigned rebuild,
# and as the unsigned/ line of the SHA256SUMS published beside it.
published="$work/published"
mkdir -p "$published"
cp "$one/dist/"* "$published/"
for exe in QuadriluxProUpdate.exe QuadriluxProUpdate-x64.exe; do
    osslsigncode remove-signature -in "$published/$exe" -out "$work/$exe" >"$work/strip.txt" 2>&1 || {
        cat "$work/strip.txt"
        fail "osslsigncode remove-signature of the signed $exe"
    }
    sha256sum "$work/$exe" "$two/dist/$exe"
    stripped=$(sha256sum <"$work/$exe" | cut -d' ' -f1)
    [ "$stripped" = "$(sha256sum <"$two/dist/$exe" | cut -d' ' -f1)" ] ||
        fail "the signed $exe without its signature differs from the rebuild"
    grep -qxF "$stripped  unsigned/$exe" "$published/SHA256SUMS" ||
        fail "SHA256SUMS does not list $stripped as unsigned/$exe"
    cmp -s "$work/$exe" "$published/$exe" && fail "the published $exe was not signed"
    echo "ok    the signed $exe, its signature removed, is the rebuild of the other clone and SHA256SUMS's unsigned/$exe"
done

# A signing step that fails: no file of the unsigned release before it may stay in dist/. The
# password comes from QLX_SIGN_PASSWORD this time, and cmake (so every compiler it starts) must
# not see it: a cmake of ours first on the PATH notes what it got.
echo "=== release in $two with a wrong password in QLX_SIGN_PASSWORD"
[ -e "$two/dist/QuadriluxProUpdate.exe" ] || fail "no earlier release in $two/dist to be removed"
mkdir -p "$work/shim"
cat >"$work/shim/cmake" <<SHIM
#!/bin/sh
echo "cmake \${QLX_SIGN_PASSWORD+with QLX_SIGN_PASSWORD}" >>"$work/cmake-env.log"
exec $(command -v cmake) "\$@"
SHIM
chmod +x "$work/shim/cmake"
if (cd "$two" && QLX_SIGN_PASSWORD="not the password" PATH="$work/shim:$PATH" QLX_JOBS=${QLX_JOBS:-2} \
    scripts/release --pkcs12 "$work/ca/sign.p12" --ca "$work/ca/ca.pem") >"$work/two-wrong.log" 2>&1; then
    cat "$work/two-wrong.log"
    fail "a release with a wrong password succeeded"
fi
[ "$(grep -c '^cmake' "$work/cmake-env.log")" -ge 4 ] || fail "the release did not run cmake through the shim"
! grep -q 'with QLX_SIGN_PASSWORD' "$work/cmake-env.log" || fail "cmake was started with QLX_SIGN_PASSWORD"
echo "ok    $(grep -c '^cmake' "$work/cmake-env.log") cmake runs of the release, none with QLX_SIGN_PASSWORD"
tail -n 1 "$work/two-wrong.log"
tail -n 1 "$work/two-wrong.log" | grep -qx 'release: dist/QuadriluxProUpdate.exe: signing failed (above); dist/ is empty' ||
    fail "a failed signing does not end with its one line"
[ -d "$two/dist" ] && [ -z "$(ls -A "$two/dist")" ] || fail "dist/ is not empty after a failed signing: $(ls -A "$two/dist")"
echo "ok    a release whose signing fails leaves dist/ empty"

echo "=== release in $two again, signed with the PEM files"
release "$two" "$two" "$work/two-pem.log" --cert "$work/ca/sign.pem" --key "$work/ca/sign.key" --ca "$work/ca/ca.pem"

for clone in "$one" "$two"; do
    (cd "$clone/dist" && sha256sum -c --quiet --ignore-missing SHA256SUMS) || fail "SHA256SUMS of $clone/dist"
    [ "$(grep -c '  unsigned/' "$clone/dist/SHA256SUMS")" = 2 ] || fail "SHA256SUMS of $clone/dist lists no unsigned hashes"
    for exe in QuadriluxProUpdate.exe QuadriluxProUpdate-x64.exe; do
        signed="$clone/dist/$exe"
        osslsigncode verify -CAfile "$work/ca/ca.pem" -in "$signed" >"$work/verify.txt" 2>&1 || {
            cat "$work/verify.txt"
            fail "$signed does not verify against the throwaway CA"
        }
        grep -q '^Signature verification: ok' "$work/verify.txt" || fail "$signed: no verified signature"
        if [ "$clone" = "$one" ]; then
            osslsigncode verify -CAfile "$work/ca/ca.pem" -TSA-CAfile "$work/ca/ca.pem" -in "$signed" >"$work/verify.txt" 2>&1 ||
                true # judged by its time-stamp line
            grep -q '^Timestamp Server Signature verification: ok' "$work/verify.txt" || {
                cat "$work/verify.txt"
                fail "$signed: no verified time stamp"
            }
        fi
        grep -qE '^Message digest algorithm *: *SHA256' "$work/verify.txt" || fail "$signed: not signed with SHA-256"
        if osslsigncode verify -CAfile "$work/other-ca/ca.pem" -in "$signed" >/dev/null 2>&1; then
            fail "$signed verifies against a CA that did not issue its certificate"
        fi
        echo "ok    $signed: SHA-256 Authenticode signature verifies against the throwaway CA, not against another"
    done
done
# The signed executables are what the PE check expects (resources, manifest, version block).
for arch in i686 x86_64; do
    exe=$one/dist/QuadriluxProUpdate.exe
    [ "$arch" = x86_64 ] && exe=$one/dist/QuadriluxProUpdate-x64.exe
    x86_64-w64-mingw32-windres -I"$one/res" -I"$one/build/release/mingw-$arch/firmware" -O res -i "$one/res/app.rc" \
        -o "$work/app.res"
    /usr/bin/python3 "$one/tools/check_pe.py" "$exe" "$one/res" "$work/app.res" >"$work/pe.txt" || {
        cat "$work/pe.txt"
        fail "the PE check of the signed $exe"
    }
    echo "ok    the PE check of the signed $exe ($(grep -c '^ok' "$work/pe.txt") checks)"
done

# The signed executables under Wine: the harness runs whatever executables it finds under
# build/mingw-<arch>/ of its root, so it runs from a root of its own that holds the signed ones,
# beside this build's Wine MIDI driver and simulated driver library.
shadow="$work/wine-root"
mkdir -p "$shadow"
ln -s "$QLX_ROOT/tests" "$shadow/tests"
for arch in i686 x86_64; do
    mkdir -p "$shadow/build/mingw-$arch"
    exe=$one/dist/QuadriluxProUpdate.exe
    [ "$arch" = x86_64 ] && exe=$one/dist/QuadriluxProUpdate-x64.exe
    cp "$exe" "$shadow/build/mingw-$arch/QuadriluxProUpdate.exe"
    for artifact in wineqlx.drv mmdevapi.dll qlx_shlk_msvc.dll; do
        found=$(find "build/mingw-$arch" -name "$artifact" -type f | head -n 1)
        [ -n "$found" ] || fail "build/mingw-$arch has no $artifact (stage 30 builds it)"
        cp "$found" "$shadow/build/mingw-$arch/"
    done
done
"$shadow/tests/wine/run.sh" success || fail "the signed executables under Wine"
echo "ok    the signed executables complete the Wine success scenario"
