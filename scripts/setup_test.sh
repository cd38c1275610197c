#!/usr/bin/env bash
# scripts/setup against a stand-in apt and dpkg: what it asks apt to install for
# what is missing, that either variant of a package meets an "a|b" entry, and
# that apt is always told to refuse removals.
#   setup_test.sh SOURCE_DIR
set -euo pipefail
SOURCE=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A copy of the script alone: no package.json beside it, so npm is left alone.
mkdir -p "$WORK/tree/scripts" "$WORK/bin"
cp "$SOURCE/scripts/setup" "$WORK/tree/scripts/setup"
cat >"$WORK/bin/dpkg-query" <<'SH'
#!/usr/bin/env bash
p=${!#}
for m in $FAKE_MISSING; do [[ $m == "$p" ]] && exit 1; done
printf 'install ok installed'
SH
cat >"$WORK/bin/apt-get" <<'SH'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_LOG"
SH
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$WORK/bin/sudo"
chmod +x "$WORK/bin"/*

# run FOR MISSING...: runs the copy with those packages missing; the apt calls in $WORK/log.
run() {
  local for=$1
  shift
  : >"$WORK/log"
  FAKE_MISSING="$*" FAKE_LOG=$WORK/log PATH=$WORK/bin:$PATH bash "$WORK/tree/scripts/setup" "$for" >"$WORK/out" 2>&1 ||
    fail "setup $for exited with $?: $(cat "$WORK/out")"
}
installs() { grep '^install' "$WORK/log" || true; }
# asked: the packages of the install line, sorted.
asked() { tr ' ' '\n' <<<"${1##*--no-remove}" | grep . | sort | tr '\n' ' '; }

# The full word processor in place of the one without a window: nothing to do.
run test libreoffice-writer-nogui
[[ -z $(installs) ]] || fail "installed with libreoffice-writer present: $(installs)"
run test libreoffice-writer
[[ -z $(installs) ]] || fail "installed with libreoffice-writer-nogui present: $(installs)"

# Neither: the first variant, with removals refused; nothing else asked for.
run test libreoffice-writer-nogui libreoffice-writer qpdf
line=$(installs)
[[ -n $line ]] || fail "nothing installed: $(cat "$WORK/out")"
[[ " $line " == *" --no-remove "* ]] || fail "apt may remove packages: $line"
[[ $(asked "$line") == "libreoffice-writer-nogui qpdf " ]] || fail "asked apt for: $(asked "$line")"

# What running needs only: the tests' packages are not asked for.
run run libreoffice-writer-nogui libreoffice-writer qpdf cmake
line=$(installs)
[[ " $line " == *" --no-remove "* ]] || fail "apt may remove packages: $line"
[[ $(asked "$line") == "cmake " ]] || fail "run asked apt for: $(asked "$line")"

# Everything there: apt is not even updated.
run test
[[ ! -s $WORK/log ]] || fail "apt called with nothing missing: $(cat "$WORK/log")"
echo "ok"
