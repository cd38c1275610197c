#!/usr/bin/env bash
# The executable's command line without any display: help and version, wrong
# usage, the desktop start failing as it must when there is no display, and
# `serve` answering the embedded page over HTTP (it must never need GTK).
#
#   cli_test.sh BIVERA SOURCE_DIR DESKTOP(ON|OFF)
set -euo pipefail

BIVERA=$1
SOURCE=$2
DESKTOP=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v node >/dev/null || fail "node is missing (scripts/setup installs it)"

# get URL FILE: the body of a GET, failing on any status but 200.
get() {
  node -e '
    const [url, out] = process.argv.slice(1);
    fetch(url).then(async (r) => {
      if (r.status !== 200) throw new Error(`status ${r.status}`);
      require("fs").writeFileSync(out, Buffer.from(await r.arrayBuffer()));
    }).catch((e) => { console.error(String(e)); process.exit(1); });
  ' "$1" "$2"
}

WORK=$(mktemp -d)
SERVER=
cleanup() {
  if [[ -n $SERVER ]]; then kill "$SERVER" 2>/dev/null || true; fi
  rm -rf "$WORK" || true
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME=$WORK/config

# status WANT CMD...: runs CMD, checks its exit status, keeps its output.
status() {
  local want=$1
  shift
  local rc=0
  "$@" >"$WORK/out" 2>"$WORK/err" || rc=$?
  [[ $rc -eq $want ]] || fail "$* exited with $rc, want $want: $(cat "$WORK/err")"
}

status 0 "$BIVERA" --help
grep -q 'bivera serve' "$WORK/out" || fail "--help does not list serve"
grep -q 'bivera compare' "$WORK/out" || fail "--help does not list compare"
status 0 "$BIVERA" --version
[[ $(cat "$WORK/out") == "Bivera 0.1.0" ]] || fail "--version printed $(cat "$WORK/out")"

status 2 "$BIVERA" only-one-file.docx
status 2 "$BIVERA" --no-such-option
status 2 "$BIVERA" "$WORK/missing-a.docx" "$WORK/missing-b.docx"
grep -q 'cannot open' "$WORK/err" || fail "a missing launch file is not named"
status 2 "$BIVERA" serve --port nope
status 2 "$BIVERA" serve --port 70000
status 2 "$BIVERA" serve --bogus

if [[ $DESKTOP == ON ]]; then
  status 101 "$BIVERA"
  grep -q 'error while running Bivera' "$WORK/err" || fail "no display: wrong message: $(cat "$WORK/err")"
else
  status 1 "$BIVERA"
  grep -q 'bivera serve' "$WORK/err" || fail "without the desktop the start does not point to serve"
fi
[[ ! -e $XDG_CONFIG_HOME/app.bivera.Bivera/.window-state.json ]] || fail "a failed start wrote a window state"

# compare: Word and text files on the command line.
EX=$SOURCE/examples
status 0 "$BIVERA" compare "$EX/original.txt" "$EX/revised.txt"
grep -q '^Text in common: [0-9]*%$' "$WORK/out" || fail "compare printed no share in common"
grep -q 'changed: "dodici" → "ventiquattro"' "$WORK/out" || fail "compare missed a changed word"
grep -q 'moved' "$WORK/out" || fail "compare missed the moved clause"
status 0 "$BIVERA" compare --json "$EX/original.txt" "$EX/revised.txt"
node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).result;
  if (!(r.sim > 0 && r.sim < 1) || !r.hunks.length || !r.segs.length) process.exit(1);' "$WORK/out" ||
  fail "compare --json is not the whole result"
status 0 "$BIVERA" compare "$EX/original.txt" "$EX/original.txt"
grep -q 'identical' "$WORK/out" || fail "identical texts not said so"
if [[ -f $EX/original.docx && -f $EX/revised.docx ]]; then
  status 0 "$BIVERA" compare --json "$EX/original.docx" "$EX/revised.docx" --mode-b accept
  cp "$WORK/out" "$WORK/accept.json"
  status 0 "$BIVERA" compare --json "$EX/original.docx" "$EX/revised.docx" --mode-b reject
  cmp -s "$WORK/out" "$WORK/accept.json" && fail "the revision modes give the same comparison"
  status 0 "$BIVERA" compare "$EX/original.docx" "$EX/revised.docx" --docx "$WORK/tracked.docx"
  status 0 "$BIVERA" compare "$EX/revised.docx" "$WORK/tracked.docx"
  grep -q 'identical' "$WORK/out" || fail "the tracked-changes file, accepted, is not the new version"
fi
printf 'not a zip' >"$WORK/broken.docx"
status 1 "$BIVERA" compare "$WORK/broken.docx" "$EX/original.txt"
grep -q 'Il file non è un documento Word valido (.docx).' "$WORK/err" || fail "a broken .docx: $(cat "$WORK/err")"
status 1 "$BIVERA" compare "$WORK/old.doc" "$EX/original.txt"
grep -q 'I file .doc non sono supportati' "$WORK/err" || fail "a .doc file: $(cat "$WORK/err")"
printf 'caf\xe9\n' >"$WORK/latin1.txt"
status 2 "$BIVERA" compare "$WORK/latin1.txt" "$EX/original.txt"
grep -q 'not UTF-8' "$WORK/err" || fail "a Latin-1 text: $(cat "$WORK/err")"
status 2 "$BIVERA" compare "$WORK/missing.txt" "$EX/original.txt"
status 2 "$BIVERA" compare "$EX/original.txt"
status 2 "$BIVERA" compare "$EX/original.txt" "$EX/revised.txt" --mode-a maybe

# serve: the embedded page over HTTP, no display needed.
"$BIVERA" serve --port 0 >"$WORK/serve.out" 2>"$WORK/serve.err" &
SERVER=$!
for _ in $(seq 100); do
  grep -q '^http://' "$WORK/serve.out" && break
  kill -0 "$SERVER" 2>/dev/null || fail "serve stopped: $(cat "$WORK/serve.err")"
  sleep 0.1
done
ADDRESS=$(grep -m1 '^http://' "$WORK/serve.out") || fail "serve printed no address"
BASE=${ADDRESS%%\?*}
get "$BASE" "$WORK/index.html" || fail "serve did not answer the page"
get "${BASE}no/such/file.js" "$WORK/other.html" || fail "serve did not answer an unknown path"
if [[ -f $SOURCE/dist/index.html ]]; then
  cmp -s "$WORK/index.html" "$SOURCE/dist/index.html" || fail "serve's index.html is not the built one"
  if [[ -f $SOURCE/dist/vendor/pdfjs/pdf.worker.min.mjs ]]; then
    get "${BASE}vendor/pdfjs/pdf.worker.min.mjs" "$WORK/worker.mjs" || fail "no pdf.js worker"
    cmp -s "$WORK/worker.mjs" "$SOURCE/dist/vendor/pdfjs/pdf.worker.min.mjs" || fail "the worker differs from dist/"
  fi
else
  grep -q 'page not built: run make build' "$WORK/index.html" || fail "no notice without a page"
fi
cmp -s "$WORK/index.html" "$WORK/other.html" || fail "an unknown path did not get index.html"
# The browser gets the page under the same content-security policy as the window.
csp=$(node -e 'fetch(process.argv[1]).then((r) => console.log(r.headers.get("content-security-policy") ?? ""))' "$BASE")
[[ $csp == *"default-src 'self'"* && $csp == *"object-src 'none'"* ]] || fail "serve sends no content-security policy: $csp"
kill -TERM "$SERVER"
rc=0
wait "$SERVER" || rc=$?
SERVER=
[[ $rc -eq 0 ]] || fail "serve did not stop cleanly on SIGTERM (status $rc)"

echo "cli_test: every check passed"
