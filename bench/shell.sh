#!/usr/bin/env bash
# Process start-up of the executables, as a user or a script meets it: the
# median wall time of RUNS starts of each command.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${RUNS:-30}
BIVERA=$BUILD/shell/bivera
[[ -x $BIVERA ]] || { echo "shell.sh: no $BIVERA (build first)"; exit 0; }

median_ms() {
  local times=()
  for _ in $(seq "$RUNS"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f ms\n", a[int((NR+1)/2)]/1000}'
}

echo "bivera --version:                      $(median_ms "$BIVERA" --version)"
if [[ -f examples/original.txt && -f examples/revised.txt ]]; then
  echo "bivera compare original.txt revised.txt: $(median_ms "$BIVERA" compare examples/original.txt examples/revised.txt)"
fi
if [[ -x $BUILD/shell/bivera-desktop ]]; then
  # Stops at its argument check, after the toolkit and the web view are loaded.
  echo "bivera-desktop, loading only:          $(median_ms env -u DISPLAY -u WAYLAND_DISPLAY "$BUILD/shell/bivera-desktop" --no-such-option)"
fi
