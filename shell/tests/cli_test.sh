#!/usr/bin/env bash
# The executable's command line without any display: help and version, wrong
# usage, the desktop start failing as it must when there is no display,
# `compare` on files it reads, refuses or cannot read (folders, devices, FIFOs,
# files past the size limit) and on outputs it must not write (an input under
# another spelling, a missing or locked folder) or must write whole, everything
# said in the application's language, and `serve` answering the embedded page
# over HTTP (it must never need GTK).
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
OPEN=
cleanup() {
  if [[ -n $SERVER ]]; then kill "$SERVER" 2>/dev/null || true; fi
  rm -rf "$WORK" || true
  if [[ -n $OPEN ]]; then rm -rf "$OPEN" || true; fi
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME=$WORK/config

# status WANT CMD...: runs CMD, checks its exit status (which the README's table must
# list), keeps its output.
status() {
  local want=$1
  grep -q "^| $want |" "$SOURCE/README.md" || fail "exit status $want is not in the README's table"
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

# The README starts with what a new user types, and says what they would otherwise ask.
[[ $(grep -m1 '^## ' "$SOURCE/README.md") == "## Quick start" ]] || fail "the README does not start with its quick start"
quick=$(awk '/^## Quick start/{on=1; next} /^## /{on=0} on' "$SOURCE/README.md")
for want in "bivera compare" "--help" "--version" "ssh -N -L" "127.0.0.1" "Downloads" "dates" "⇄"; do
  grep -qF -- "$want" <<<"$quick" || fail "the README's quick start does not mention $want"
done

# expect WANT FILE: FILE holds the text WANT (fixed, not a pattern).
expect() { grep -qF -- "$1" "$2" || fail "wanted \"$1\" in $2: $(cat "$2")"; }
# Every line the command line writes is in the application's language: no English
# word of the old messages comes back.
no_english() {
  if grep -Eiq '\b(usage|cannot|unknown|give|needs|takes|wrote|changed|added|removed|moved|identical)\b' "$1"; then
    fail "English in $1: $(cat "$1")"
  fi
}

status 2 "$BIVERA" a.docx b.docx c.docx
expect 'indica uno o due file da confrontare, oppure nessuno' "$WORK/err"
status 2 "$BIVERA" --no-such-option
expect 'opzione sconosciuta: --no-such-option' "$WORK/err"
# A mistyped command is named as one, with the usage; a file of that name is a file.
status 2 "$BIVERA" frobnicate
expect 'bivera: comando sconosciuto: frobnicate' "$WORK/err"
expect 'bivera compare A B' "$WORK/err"
no_english "$WORK/err"
status 2 "$BIVERA" serve --port nope
expect '--port vuole un numero da 0 a 65535, non «nope»' "$WORK/err"
status 2 "$BIVERA" serve --port 70000
status 2 "$BIVERA" serve --bogus
expect 'opzione sconosciuta per serve: --bogus' "$WORK/err"
no_english "$WORK/err"

if [[ $DESKTOP == ON ]]; then
  status 101 "$BIVERA"
  expect 'errore all’avvio di Bivera: non riesco ad aprire lo schermo' "$WORK/err"
  expect 'bivera serve' "$WORK/err"
  no_english "$WORK/err"
  # One file, or a file that is not there, still opens the window (here: tries to):
  # the start screen takes the file, or says why it can't.
  status 101 "$BIVERA" "$SOURCE/examples/original.docx"
  # (the router's tests check what the start screen is told about such files).
  for files in "$WORK/not-there.docx $SOURCE/examples/original.docx" "$WORK/missing-a.docx $WORK/missing-b.docx" \
    "$WORK $WORK"; do
    read -ra named <<<"$files"
    status 101 "$BIVERA" "${named[@]}"
    expect 'non riesco ad aprire lo schermo' "$WORK/err"
  done
else
  status 1 "$BIVERA"
  grep -q 'bivera serve' "$WORK/err" || fail "without the desktop the start does not point to serve"
fi
[[ ! -e $XDG_CONFIG_HOME/app.bivera.Bivera/.window-state.json ]] || fail "a failed start wrote a window state"

# compare: Word and text files on the command line.
EX=$SOURCE/examples
status 0 "$BIVERA" compare "$EX/original.txt" "$EX/revised.txt"
grep -q '^Testo in comune [0-9]*%$' "$WORK/out" || fail "compare printed no share in common: $(cat "$WORK/out")"
grep -q 'Modifica: "dodici" → "ventiquattro"' "$WORK/out" || fail "compare missed a changed word"
grep -q 'Spostamento da qui (vedi [0-9]*)' "$WORK/out" || fail "compare missed where the clause moved from"
grep -q 'Spostamento qui (vedi [0-9]*)' "$WORK/out" || fail "compare missed where the clause moved to"
no_english "$WORK/out"
status 0 "$BIVERA" compare --help
expect 'uso: bivera compare ORIGINALE NUOVO' "$WORK/out"
no_english "$WORK/out"
status 0 "$BIVERA" compare --json "$EX/original.txt" "$EX/revised.txt"
node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).result;
  if (!(r.sim > 0 && r.sim < 1) || !r.hunks.length || !r.segs.length) process.exit(1);' "$WORK/out" ||
  fail "compare --json is not the whole result"
# Each change in words with its page, for scripts: the pages of a Word file are
# where its page breaks put them; a text file has none.
node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const m = r.changes.find((c) => c.removed === "dodici");
  if (!m || m.type !== "mod" || m.added !== "ventiquattro" || m.pageA !== null || m.pageB !== null) process.exit(1);
  if (r.changes.length !== r.result.hunks.length) process.exit(1);' "$WORK/out" ||
  fail "compare --json has no removed and added text: $(head -c 600 "$WORK/out")"
node --input-type=module -e '
  import { writeFileSync } from "node:fs";
  import { docx } from "'"$SOURCE"'/e2e/fixtures/make.mjs";
  const br = (t) => ({ xml: `<w:p><w:r><w:t>${t}</w:t></w:r><w:r><w:br w:type="page"/></w:r></w:p>` });
  writeFileSync(process.argv[1], docx([br("Uno due tre."), br("Quattro cinque sei."), "Sette otto nove."]));
  writeFileSync(process.argv[2], docx([br("Uno due tre."), br("Quattro cinque trenta."), "Sette otto nove dieci."]));
' "$WORK/pages-a.docx" "$WORK/pages-b.docx"
status 0 "$BIVERA" compare --json "$WORK/pages-a.docx" "$WORK/pages-b.docx"
node -e '
  const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).changes;
  const got = c.map((x) => [x.type, x.removed, x.added, x.pageA, x.pageB].join("|")).join("; ");
  const want = "mod|sei|trenta|2|2; add||dieci|3|3";
  if (got !== want) { console.error(got); process.exit(1); }' "$WORK/out" ||
  fail "compare --json gave the wrong pages"
status 0 "$BIVERA" compare "$EX/original.txt" "$EX/original.txt"
expect 'I due testi sono identici.' "$WORK/out"
if [[ -f $EX/original.docx && -f $EX/revised.docx ]]; then
  status 0 "$BIVERA" compare --json "$EX/original.docx" "$EX/revised.docx" --mode-b accept
  cp "$WORK/out" "$WORK/accept.json"
  status 0 "$BIVERA" compare --json "$EX/original.docx" "$EX/revised.docx" --mode-b reject
  cmp -s "$WORK/out" "$WORK/accept.json" && fail "the revision modes give the same comparison"
  status 0 "$BIVERA" compare "$EX/original.docx" "$EX/revised.docx" --docx "$WORK/tracked.docx"
  expect "Ho scritto «$WORK/tracked.docx»:" "$WORK/out"
  status 0 "$BIVERA" compare "$EX/revised.docx" "$WORK/tracked.docx"
  expect 'I due testi sono identici.' "$WORK/out"

  # The output never overwrites an input, however it is spelled: the same path,
  # another spelling of it, a symbolic link to it or a hard link of it.
  mkdir -p "$WORK/in"
  cp "$EX/original.docx" "$EX/revised.docx" "$WORK/in/"
  ln -s revised.docx "$WORK/in/link.docx"
  ln "$WORK/in/revised.docx" "$WORK/in/hard.docx"
  sum=$(cat "$WORK/in/original.docx" "$WORK/in/revised.docx" | cksum)
  for out in "$WORK/in/revised.docx" "$WORK/in/./revised.docx" "$WORK/in/../in/revised.docx" "$WORK/in/link.docx" \
    "$WORK/in/hard.docx" "$WORK/in/original.docx"; do
    status 2 "$BIVERA" compare "$WORK/in/original.docx" "$WORK/in/revised.docx" --docx "$out"
    expect "«$out» è uno dei file a confronto: scrivi il risultato in un altro file." "$WORK/err"
  done
  (cd "$WORK/in" && status 2 "$BIVERA" compare original.docx "$WORK/in/revised.docx" --docx revised.docx)
  [[ $(cat "$WORK/in/original.docx" "$WORK/in/revised.docx" | cksum) == "$sum" ]] || fail "an input was changed"
  [[ -L $WORK/in/link.docx ]] || fail "the link was replaced"

  # An output that cannot be written: a clear message, status 2, nothing left behind.
  status 2 "$BIVERA" compare "$EX/original.docx" "$EX/revised.docx" --docx "$WORK/no/such/folder/out.docx"
  expect "Non riesco a scrivere «$WORK/no/such/folder/out.docx»: la cartella «$WORK/no/such/folder» non esiste." \
    "$WORK/err"
  mkdir "$WORK/folder.docx"
  status 2 "$BIVERA" compare "$EX/original.docx" "$EX/revised.docx" --docx "$WORK/folder.docx"
  expect "Non riesco a scrivere «$WORK/folder.docx»: è una cartella." "$WORK/err"
  # What --docx writes is a Word file: another kind of name is refused before any work.
  for out in "$WORK/result.pdf" "$WORK/result" "$WORK/result.docx.txt" "$WORK/in"; do
    status 2 "$BIVERA" compare "$EX/original.docx" "$EX/revised.docx" --docx "$out"
    expect "--docx scrive un file Word: dagli un nome che finisca in .docx, non «$out»" "$WORK/err"
    [[ ! -e $out || -d $out ]] || fail "--docx wrote $out"
  done
  status 0 "$BIVERA" compare "$EX/original.docx" "$EX/revised.docx" --docx "$WORK/UPPER.DOCX"
  [[ -s $WORK/UPPER.DOCX ]] || fail "--docx refused a name ending in .DOCX"
  # A folder the user can't write in (root writes anywhere: it runs this as nobody,
  # on copies of the executable and the inputs that nobody can read, since the
  # clone may lie in a folder only root can enter, such as /root).
  LOCKED=$(mktemp -d)
  chmod 555 "$LOCKED"
  AS_USER=()
  RUN=$BIVERA IN=$EX
  if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
    AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    OPEN=$(mktemp -d /tmp/bivera-cli.XXXXXX)
    cp "$BIVERA" "$EX/original.docx" "$EX/revised.docx" "$OPEN/"
    chmod 755 "$OPEN" "$OPEN/${BIVERA##*/}" && chmod 644 "$OPEN"/*.docx
    RUN=$OPEN/${BIVERA##*/} IN=$OPEN
    rmdir "$LOCKED" && LOCKED=$OPEN/locked && mkdir -m 755 "$LOCKED"
  fi
  if [[ $(id -u) -ne 0 || ${#AS_USER[@]} -gt 0 ]]; then
    status 2 "${AS_USER[@]}" "$RUN" compare "$IN/original.docx" "$IN/revised.docx" --docx "$LOCKED/out.docx"
    expect "Non riesco a scrivere «$LOCKED/out.docx»: non puoi scrivere nella cartella «$LOCKED»." "$WORK/err"
  fi
  rmdir "$LOCKED"
  status 2 "$BIVERA" compare "$EX/original.docx" "$EX/revised.docx" --docx ""
  expect 'bivera compare: --docx vuole il nome del file da scrivere' "$WORK/err"

  # Written beside and renamed in place: the file replaced keeps its permissions
  # and a link to it stays a link, and a write stopped half-way (here by the file
  # size limit) leaves what was there and no temporary file.
  mkdir -p "$WORK/dest" && printf 'what was there' >"$WORK/dest/kept.docx" && chmod 640 "$WORK/dest/kept.docx"
  ln -s kept.docx "$WORK/dest/via-link.docx"
  rc=0
  # (bash reports the signal on its own stderr: a subshell keeps that quiet.)
  {
    bash -c 'ulimit -f 1 && exec "$@"' - "$BIVERA" compare "$EX/original.docx" "$EX/revised.docx" \
      --docx "$WORK/dest/kept.docx" >/dev/null 2>&1 || rc=$?
  } 2>/dev/null
  [[ $rc -ne 0 ]] || fail "a write past the size limit succeeded"
  [[ $(cat "$WORK/dest/kept.docx") == 'what was there' ]] || fail "a stopped write changed the output"
  [[ $(ls -A "$WORK/dest" | wc -l) -eq 2 ]] || fail "a stopped write left files behind: $(ls -A "$WORK/dest")"
  status 0 "$BIVERA" compare "$EX/original.docx" "$EX/revised.docx" --docx "$WORK/dest/via-link.docx"
  [[ -L $WORK/dest/via-link.docx ]] || fail "the output's link was replaced by a file"
  [[ $(stat -c %a "$WORK/dest/kept.docx") == 640 ]] || fail "the replaced file lost its permissions"
  status 0 "$BIVERA" compare "$EX/revised.docx" "$WORK/dest/kept.docx"
  expect 'I due testi sono identici.' "$WORK/out"
  [[ $(ls -A "$WORK/dest" | wc -l) -eq 2 ]] || fail "a write left files behind: $(ls -A "$WORK/dest")"
fi

# Refused files: status 1 and the application's message, naming the file.
printf 'not a zip' >"$WORK/broken.docx"
status 1 "$BIVERA" compare "$WORK/broken.docx" "$EX/original.txt"
expect "«$WORK/broken.docx» non è un documento Word valido (.docx)." "$WORK/err"
status 1 "$BIVERA" compare "$WORK/old.doc" "$EX/original.txt"
expect 'I file .doc non sono supportati' "$WORK/err"
printf 'caf\xe9\n' >"$WORK/latin1.txt"
status 1 "$BIVERA" compare "$WORK/latin1.txt" "$EX/original.txt"
expect "«$WORK/latin1.txt» non è né un file Word (.docx) né un testo UTF-8." "$WORK/err"
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR' >"$WORK/picture.png"
status 1 "$BIVERA" compare "$WORK/picture.png" "$EX/original.txt"
expect "«$WORK/picture.png» non è né un file Word (.docx) né un testo UTF-8." "$WORK/err"
status 1 "$BIVERA" compare "$WORK/a.pdf" "$EX/original.txt"
expect "«$WORK/a.pdf» è un PDF" "$WORK/err"
# The two sides are read at once; when both are refused, the first one is told.
status 1 "$BIVERA" compare "$EX/original.txt" "$WORK/broken.docx"
expect "«$WORK/broken.docx» non è un documento Word valido (.docx)." "$WORK/err"
status 1 "$BIVERA" compare "$WORK/latin1.txt" "$WORK/broken.docx"
expect "«$WORK/latin1.txt» non è né un file Word (.docx) né un testo UTF-8." "$WORK/err"
if grep -q broken.docx "$WORK/err"; then fail "the second side's refusal was told too: $(cat "$WORK/err")"; fi
status 2 "$BIVERA" compare "$WORK/missing.txt" "$WORK/broken.docx"
expect "Non riesco a leggere «$WORK/missing.txt»: il file non esiste." "$WORK/err"

# Things that are not files: refused before a byte is read, status 2, never a
# crash or a wait.
status 2 "$BIVERA" compare "$WORK/missing.txt" "$EX/original.txt"
expect "Non riesco a leggere «$WORK/missing.txt»: il file non esiste." "$WORK/err"
status 2 "$BIVERA" compare "$WORK" "$EX"
expect "Non riesco a leggere «$WORK»: è una cartella, non un file." "$WORK/err"
status 2 "$BIVERA" compare /dev/zero "$EX/original.txt"
expect 'Non riesco a leggere «/dev/zero»: non è un file normale.' "$WORK/err"
mkfifo "$WORK/fifo"
status 2 timeout 10 "$BIVERA" compare "$WORK/fifo" "$EX/original.txt"
expect "Non riesco a leggere «$WORK/fifo»: non è un file normale." "$WORK/err"
# A file past the size limit is refused without being read (a sparse file costs no disk).
truncate -s 300M "$WORK/huge.txt"
status 2 "$BIVERA" compare "$WORK/huge.txt" "$EX/original.txt"
expect "Non riesco a leggere «$WORK/huge.txt»: è più grande di" "$WORK/err"
rm -f "$WORK/huge.txt"
status 2 "$BIVERA" compare "$EX/original.txt"
expect 'bivera compare: indica i due file da confrontare' "$WORK/err"
status 2 "$BIVERA" compare "$EX/original.txt" "$EX/revised.txt" --mode-a maybe
expect '--mode-a vuole accept o reject' "$WORK/err"
no_english "$WORK/err"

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
# Beside the address, what to open and how to stop, in the application's language.
for _ in $(seq 50); do
  grep -q 'Ctrl+C' "$WORK/serve.err" && break
  sleep 0.1
done
expect 'Apri nel browser l’indirizzo qui sopra, completo della chiave (?token=…). Ctrl+C ferma bivera serve.' \
  "$WORK/serve.err"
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

# --open: what the desktop's opener says stays out of the output (it is in English and
# names its own helpers); when it fails, one line in the application's language says
# what to do. A stand-in opener that fails as xdg-open does without a browser.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\necho "xdg-open: no method available for opening '"'"'$1'"'"'" >&2\nexit 3\n' >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
PATH=$WORK/bin:$PATH "$BIVERA" serve --port 0 --open >"$WORK/serve.out" 2>"$WORK/serve.err" &
SERVER=$!
for _ in $(seq 100); do
  grep -q 'aprire il browser' "$WORK/serve.err" && break
  kill -0 "$SERVER" 2>/dev/null || fail "serve --open stopped: $(cat "$WORK/serve.err")"
  sleep 0.1
done
kill -TERM "$SERVER"
wait "$SERVER" || true
SERVER=
expect "bivera: non riesco ad aprire il browser: apri tu l’indirizzo qui sopra" "$WORK/serve.err"
if grep -q 'xdg-open\|no method' "$WORK/serve.err"; then fail "the opener's own words passed through: $(cat "$WORK/serve.err")"; fi
no_english "$WORK/serve.err"

echo "cli_test: every check passed"
