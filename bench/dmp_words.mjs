// diff-match-patch in word mode on two text files, for bench/compare_tools.sh:
// every token (the same pattern as Bivera's tokenizer) becomes one character,
// the usual line-mode trick applied to words, then diff_main without a time
// limit so that its result is complete, as Bivera's is.
//
//   node bench/dmp_words.mjs A B          prints the elapsed milliseconds
//   node bench/dmp_words.mjs --lines A    prints A with one token per line
import { readFileSync } from 'node:fs';
import DiffMatchPatch from 'diff-match-patch';

const TOK = /[\p{L}\p{N}]+|[^\s\p{L}\p{N}]/gu;
const tokens = (path) => readFileSync(path, 'utf8').match(TOK) ?? [];

if (process.argv[2] === '--lines') {
  process.stdout.write(tokens(process.argv[3]).join('\n') + '\n');
} else {
  const t0 = performance.now();
  const a = tokens(process.argv[2]);
  const b = tokens(process.argv[3]);
  const ids = new Map();
  const enc = (list) => {
    let s = '';
    for (const t of list) {
      let c = ids.get(t);
      if (c === undefined) {
        c = String.fromCharCode(ids.size + 1);
        ids.set(t, c);
      }
      s += c;
    }
    return s;
  };
  const dmp = new DiffMatchPatch();
  dmp.Diff_Timeout = 0;
  const diffs = dmp.diff_main(enc(a), enc(b), false);
  const ms = performance.now() - t0;
  console.log(`${ms.toFixed(0)} ${diffs.length} ${ids.size}`);
}
