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
