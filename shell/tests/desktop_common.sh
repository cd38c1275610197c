# What every test of the desktop window starts with; sourced, not run. After
# `desktop_setup [TOOL...]`: the tools (xvfb-run, dbus-run-session, node and the ones
# named) are there or the test fails, the page is built, $WORK is a fresh folder removed
# at exit, and the window keeps its state and caches inside it.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

desktop_setup() {
  local tool
  for tool in xvfb-run dbus-run-session node "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
  done
  [[ -f $SOURCE/dist/index.html ]] || fail "the page is not built (make build)"
  WORK=$(mktemp -d)
  # The web view's helper processes may still be writing their caches for a moment.
  trap 'rm -rf "$WORK" 2>/dev/null || { sleep 1; rm -rf "$WORK" 2>/dev/null; } || true' EXIT
  export XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache
  unset BIVERA_DEVTOOLS
}

# desktop_run SCRIPT A B [NAME=VALUE...]: the window opened on two launch files, with
# SCRIPT as the page's test script and the given environment; the page's result line
# goes to $WORK/result.json. No result fails the test with what the window said.
desktop_run() {
  local script=$1 a=$2 b=$3
  shift 3
  env "$@" BIVERA_SHELL_TEST_SCRIPT="$script" timeout 150 \
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$BIVERA" "$a" "$b" >"$WORK/out.txt" 2>"$WORK/err.txt" || true
  if ! grep -q '^BIVERA_TEST_RESULT ' "$WORK/out.txt"; then
    cat "$WORK/out.txt" >&2
    grep -v dbus-daemon "$WORK/err.txt" >&2 || true
    fail "no result from the desktop window for $(basename "$a") and $(basename "$b")"
  fi
  sed -n 's/^BIVERA_TEST_RESULT //p' "$WORK/out.txt" >"$WORK/result.json"
}
