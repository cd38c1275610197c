#!/usr/bin/env bash
# The whole `bivera compare --json` process against the established tools on the
# same generated pairs: git's token-level patience diff (one token per line;
# --word-diff would diff lines first) and diff-match-patch in word mode.
# Prints seconds and peak memory per tool and pair size; RUNS=N takes the median
# of N runs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
DMP_LIMIT_S=${DMP_LIMIT_S:-600}
out=bench/.out/tools
mkdir -p "$out"
RUNS=${RUNS:-1}
measure() {  # label, command...: the median wall time of RUNS runs and the largest peak
  local label=$1
  shift
  local t times=() peak=0
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -o "$out/time.txt" -f '%e %M' "$@" >/dev/null 2>&1 || true
    t=$(tail -n 1 "$out/time.txt")
    times+=("${t% *}")
    (( ${t#* } > peak )) && peak=${t#* }
  done
  t=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p")
  printf '%-34s %8s s %8s MB\n' "$label" "$t" "$(( peak / 1024 ))"
}
for words in ${WORDS:-10000 100000 1000000}; do
  d=$out/$words
  mkdir -p "$d"
  "$BUILD/bench/engine_bench" --write-pair "$d" "$words"
  node bench/dmp_words.mjs --lines "$d/a.txt" >"$d/a.tok"
  node bench/dmp_words.mjs --lines "$d/b.txt" >"$d/b.tok"
  echo "== $words words ($(wc -c <"$d/a.txt") + $(wc -c <"$d/b.txt") bytes, $(wc -l <"$d/a.tok") + $(wc -l <"$d/b.tok") tokens)"
  measure "bivera compare --json" "$BUILD/shell/bivera" compare --json "$d/a.txt" "$d/b.txt"
  measure "git diff --no-index --patience" git diff --no-index --patience --no-color "$d/a.tok" "$d/b.tok"
  t0=$(date +%s.%N)
  if ms=$(timeout "$DMP_LIMIT_S" node bench/dmp_words.mjs "$d/a.txt" "$d/b.txt"); then
    printf '%-34s %8.2f s   (diff only: %s ms)\n' "diff-match-patch (words)" "$(echo "$(date +%s.%N) - $t0" | bc)" "${ms%% *}"
  else
    printf '%-34s  > %s s (stopped)\n' "diff-match-patch (words)" "$DMP_LIMIT_S"
  fi
done
