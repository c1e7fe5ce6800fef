# Host build (g++) and every unit and scenario test on the virtual clock.
set -euo pipefail
cd "$QLX_ROOT"
start=$(date +%s)
cmake --preset host >/dev/null
cmake --build --preset host -j "$QLX_JOBS"
echo "--- host: configured and built in $(( $(date +%s) - start )) s"
# The fault pairs drawn from the commit: a rerun of it is the same run (QLX_SWEEP_SEED=random by hand).
export QLX_SWEEP_SEED=${QLX_SWEEP_SEED:-$(scripts/sweep-seed)}
echo "--- fault pairs: seed $QLX_SWEEP_SEED"
ctest --preset host -j "$QLX_JOBS"
