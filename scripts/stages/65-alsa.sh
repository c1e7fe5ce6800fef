# quadrilux-update --alsa against the virtual Quadrilux Pro as a USB MIDI device on the kernel's
# own drivers (a gadget on dummy_hcd, snd-usb-audio on the other side), inside the emulated Debian
# 12 machine of tests/wine/vm/ (built once and cached). Every scenario checks the exit code, the
# box and the device's verdict; the figures follow, and the closing line is "N passed, N failed".
# Bounded by the emulated machine's own limits (QLX_VM_TIMEOUT, QLX_VM_SILENCE).
set -euo pipefail
cd "$QLX_ROOT"
tests/alsa/run.sh
