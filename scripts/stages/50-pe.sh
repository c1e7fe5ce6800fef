# Proves from both Windows executables themselves: resources, GUI subsystem, system imports only.
set -euo pipefail
cd "$QLX_ROOT"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for preset in mingw-i686 mingw-x86_64; do
  exe="build/$preset/QuadriluxProUpdate.exe"
  [ -f "$exe" ] || { echo "missing $exe (stage 30 builds it)"; exit 1; }
  # The resources as windres compiles app.rc, which is what the host build's table is made from,
  # with the firmware image this build was configured with (build/<preset>/firmware/).
  x86_64-w64-mingw32-windres -Ires -I"build/$preset/firmware" -O res -i res/app.rc -o "$work/app.res"
  # Debian's python3-pefile lives with the system interpreter.
  /usr/bin/python3 tools/check_pe.py "$exe" res "$work/app.res"
done
# The delay-import check must catch the release build's old fault: every address slot 0, as i386
# GNU ld leaves them when it drops the load thunks. A copy with its slots cleared has to fail it,
# with every cleared slot reported by its DLL and function.
for preset in mingw-i686 mingw-x86_64; do
  /usr/bin/python3 - "build/$preset/QuadriluxProUpdate.exe" "$work/cleared.exe" <<'PY'
import sys

sys.path.insert(0, "tools")
import check_pe
import pefile

source, target = sys.argv[1], sys.argv[2]
pe = pefile.PE(source)
wide = pe.OPTIONAL_HEADER.Magic == 0x20B
cleared = []
for _, dll, functions, iat in check_pe.delay_descriptors(pe):
    for index, function in enumerate(functions):
        pe.set_bytes_at_rva(iat + index * (8 if wide else 4), bytes(8 if wide else 4))
        cleared.append("%s %s" % (dll, function))
pe.write(target)
# Each cleared slot must be named: "<dll> <function>: slot at rva ... holds 0, ...".
cleared_pe = pefile.PE(target)
problems = [p for d in check_pe.delay_descriptors(cleared_pe) for p in check_pe.delay_slot_problems(cleared_pe, d)]
named = {p.split(": slot at rva")[0] for p in problems if "holds 0," in p}
missed = [slot for slot in cleared if slot not in named]
if cleared and not missed:
    print("ok    %s: with its delay-import slots cleared, all %d are reported by name" % (source, len(cleared)))
else:
    print("FAIL  %s: with its delay-import slots cleared, %d of %d are reported; not reported: %s"
          % (source, len(cleared) - len(missed), len(cleared), ", ".join(missed) or "(no slot found)"))
sys.exit(0 if cleared and not missed else 1)
PY
done
# The simulated driver library as the maker builds it (MSVC C++ ABI): the machine of its target,
# KERNEL32 alone, and the three entries under their plain names, as the executable looks them up.
for preset in mingw-i686 mingw-x86_64; do
  dll="build/$preset/sim/shlk/qlx_shlk_msvc.dll"
  [ -f "$dll" ] || { echo "missing $dll (stage 30 builds it)"; exit 1; }
  /usr/bin/python3 - "$dll" "${preset#mingw-}" <<'PY'
import sys
import pefile

path, arch = sys.argv[1], sys.argv[2]
pe = pefile.PE(path)
machine = {"i686": 0x14C, "x86_64": 0x8664}[arch]
imports = sorted(e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT)
exports = sorted(s.name.decode() for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name)
failures = []
if pe.FILE_HEADER.Machine != machine:
    failures.append("machine %#x" % pe.FILE_HEADER.Machine)
if imports != ["kernel32.dll"]:
    failures.append("imports %s" % imports)
if exports != ["SHLKCreate", "SHLKDestroy", "SHLKGetVersion"]:
    failures.append("exports %s" % exports)
print(("FAIL  " if failures else "ok    ") + path + ": " + ("; ".join(failures) or "KERNEL32 only, SHLK exports"))
sys.exit(1 if failures else 0)
PY
done
