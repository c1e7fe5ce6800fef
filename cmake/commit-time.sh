# Linker launcher of the Windows builds: commit-time.sh <source folder> <link command...>
# Runs the link with SOURCE_DATE_EPOCH set to the time of the commit being built, unless the caller
# set it already, so that GNU ld writes that time into the PE header rather than the clock's. Outside
# a git checkout the time stamp is 0.
src=$1
shift
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=
  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0}
  export SOURCE_DATE_EPOCH
fi
exec "$@"
