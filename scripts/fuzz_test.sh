#!/usr/bin/env bash
# scripts/fuzz over three stand-in targets, the middle one failing as libFuzzer
# does: every target must still run, the summary must name all three (the
# failure with its cause and reproducer) and the exit status must be 1.
#
#   fuzz_test.sh SOURCE_DIR
set -euo pipefail
SOURCE=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$WORK/build/fuzz"
for t in first_fuzz broken_fuzz last_fuzz; do
  if [[ $t == broken_fuzz ]]; then
    body='echo "==7==ERROR: AddressSanitizer: stack-overflow on address 0x1"; echo "Test unit written to crashes/broken_fuzz/crash-0a1b"; exit 1'
  else
    body='echo "#4096	DONE   cov: 12 ft: 34 corp: 5/60b exec/s: 100 rss: 30Mb"; echo "stat::number_of_executed_units: 4096"'
  fi
  printf '#!/usr/bin/env bash\necho "ran $*" >>"%s/ran"\n%s\n' "$WORK" "$body" >"$WORK/build/fuzz/$t"
  chmod +x "$WORK/build/fuzz/$t"
done

rc=0
(cd "$SOURCE" && FUZZ_PREBUILT=1 FUZZ_BUILD="$WORK/build" FUZZ_SECONDS=1 bash scripts/fuzz first_fuzz broken_fuzz last_fuzz) \
  >"$WORK/out" 2>&1 || rc=$?
[[ $rc -eq 1 ]] || fail "exit status $rc, want 1: $(cat "$WORK/out")"
[[ $(wc -l <"$WORK/ran") -eq 3 ]] || fail "not every target ran: $(cat "$WORK/ran")"
grep -qx 'first_fuzz: ok: #4096	DONE   cov: 12 ft: 34 corp: 5/60b exec/s: 100 rss: 30Mb' "$WORK/out" ||
  fail "no summary line for first_fuzz: $(cat "$WORK/out")"
grep -q '^broken_fuzz: FAILED: ==7==ERROR: AddressSanitizer: stack-overflow.*reproducer: .*crashes/broken_fuzz/crash-0a1b' \
  "$WORK/out" || fail "no summary line for broken_fuzz: $(cat "$WORK/out")"
grep -q '^last_fuzz: ok: #4096' "$WORK/out" || fail "no summary line for last_fuzz: $(cat "$WORK/out")"
echo "ok"
