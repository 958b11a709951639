# Sourced by the scripts that build or run work in parallel: the machine's
# budget of parallel jobs. ROZIV_JOBS sets it (a whole number from 1); unset
# or empty, it is the number of cores. A script that runs several things at
# once shares the budget between them rather than giving each all of it.
# Callers use `set -euo pipefail`, so a bad value stops them.

# Prints the budget; fails with a message when ROZIV_JOBS is no whole number
# from 1.
roziv_jobs() {
  local jobs=${ROZIV_JOBS:-}
  if [ -z "$jobs" ]; then
    nproc
  elif [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "$jobs"
  else
    echo "ROZIV_JOBS must be a whole number from 1, not '$jobs'" >&2
    return 1
  fi
}
