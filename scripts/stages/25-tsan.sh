# Host build with ThreadSanitizer (the release's clang) and every host test under it; the benches are left out
# of this build. Any report fails its test.
set -euo pipefail
cd "$QLX_ROOT"
start=$(date +%s)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$QLX_JOBS"
echo "--- tsan: configured and built in $(( $(date +%s) - start )) s"
# The fault pairs drawn from the commit: a rerun of it is the same run (QLX_SWEEP_SEED=random by hand).
export QLX_SWEEP_SEED=${QLX_SWEEP_SEED:-$(scripts/sweep-seed)}
echo "--- fault pairs: seed $QLX_SWEEP_SEED"
# halt_on_error: a data race ends the test binary with a failure instead of a line in its log.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" ctest --preset tsan -j "$QLX_JOBS"
echo "--- tsan: built and tested in $(( $(date +%s) - start )) s"
