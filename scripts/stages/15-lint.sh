# Style and static checks: clang-format over every C++ source, clang-tidy over the product and the
# host stand-in (with the compile commands of the host build). Any finding fails the stage.
set -euo pipefail
cd "$QLX_ROOT"

mapfile -t sources < <(find . -path ./build -prune -o -path ./.git -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
# The code and .clang-format are kept so that clang-format 14 (Debian 12) and 19 (Debian 13) give the
# same layout; the few declarations they break differently are fenced off where they stand.
echo "clang-format: $(clang-format --version | sed 's/^.*version //'), ${#sources[@]} files"
[ "${#sources[@]}" -gt 0 ] || { echo "clang-format: no sources found" >&2; exit 1; }
# The check must be able to fail: a misformatted copy of a source is refused.
canary=$(mktemp --suffix=.cpp)
trap 'rm -f "$canary"' EXIT
sed 's/^    //' "${sources[0]}" | sed '1i int  canary (  ) { return 0 ; }' >"$canary"
if clang-format --style=file:"$QLX_ROOT/.clang-format" --dry-run --Werror "$canary" 2>/dev/null; then
  echo "clang-format: a misformatted file passed: the check is not working" >&2
  exit 1
fi
clang-format --dry-run --Werror "${sources[@]}"

if [ ! -f build/host/compile_commands.json ]; then
  cmake --preset host >/dev/null
fi
mapfile -t checked < <(printf '%s\n' "${sources[@]}" |
  grep -E '^(app|update|midi|device|diag|platform/host|terminal|sim)/.*\.cpp$' || true)
# .clang-tidy leaves out the checks that version 19 has and 14 has not, so both run the same ones.
echo "clang-tidy: $(clang-tidy --version | sed -n 's/^.*LLVM version //p'), $(clang-tidy --list-checks | grep -c '^    ') checks, ${#checked[@]} files"
# One file per run: clang-tidy 14 carries analyzer state from one file to the next within a run and
# then reports a va_list that is plainly initialised.
report=$(mktemp)
trap 'rm -f "$report" "$canary"' EXIT
status=0
printf '%s\n' "${checked[@]}" |
  xargs -r -P "$QLX_JOBS" -n 1 clang-tidy -p build/host --quiet \
    --header-filter="^$QLX_ROOT/(app|update|midi|device|diag|platform|terminal|sim|tools)/" >"$report" 2>&1 || status=$?
# Drop clang-tidy's per-file tally of suppressed warnings from other code.
grep -v -E '^[0-9]+ warnings? generated\.$' "$report" || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: clean"
