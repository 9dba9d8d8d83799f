# Sourced by scripts/test and .ci/run: `stage NAME COMMAND...` runs the
# command and says on standard error how long it took, in wall time and in
# processor time (user and system, of everything the command started and
# waited for: what a machine with fewer processors would have to spend).
# The lines are also kept in $PLATTERLY_STAGE_LOG when that names a file.

# Processor time of this shell's finished children so far, in seconds, into
# _stage_seconds. `times` must run in this shell, not in a subshell, whose
# children are others.
_stage_cpu() {
  local f
  f=$(mktemp)
  times >"$f"
  _stage_seconds=$(awk 'NR == 2 { split($1, u, /m|s/); split($2, s, /m|s/)
    printf "%.2f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$f")
  rm -f "$f"
}

stage() {
  local name=$1 status=0 started before line
  shift
  started=$(date +%s.%N)
  _stage_cpu
  before=$_stage_seconds
  "$@" || status=$?
  _stage_cpu
  line=$(awk -v n="$name" -v s="$started" -v e="$(date +%s.%N)" -v b="$before" -v a="$_stage_seconds" \
    'BEGIN { printf "stage %-22s %6.0f s wall %7.0f s processor\n", n, e - s, a - b }')
  echo "$line" >&2
  [ -z "${PLATTERLY_STAGE_LOG:-}" ] || echo "$line" >>"$PLATTERLY_STAGE_LOG"
  return "$status"
}
