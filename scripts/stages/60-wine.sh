# The real executables of both mingw-w64 builds (scripts/stages/30-mingw.sh) end to end under Wine,
# against the virtual Quadrilux Pro behind our Wine MIDI driver. The i686 one, the release build,
# runs on every machine: natively where the kernel runs 32-bit programs, else in the emulated
# machine of tests/wine/vm/ (QLX_WINE_EMULATED=1 forces that, =0 forbids it).
set -euo pipefail
cd "$QLX_ROOT"
tests/wine/run.sh
