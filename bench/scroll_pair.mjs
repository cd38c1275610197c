// The long Word report pair the scrolling benchmarks draw, as Word pages or converted to PDF.

import { para, run, wordDoc } from "../e2e/fixtures/long.mjs";

/** Paragraphs of about 60 words per page as drawn (measured: 24 pages from 210). */
export const PARAS_PER_PAGE = 8.75;

const WORDS = (
  "il fornitore si impegna a garantire la continuità del servizio secondo i livelli concordati nel presente " +
  "documento tecnico e nelle sue appendici con particolare riguardo alla sicurezza dei dati trattati alla " +
  "disponibilità degli impianti e alla tempestività degli interventi di manutenzione ordinaria e straordinaria"
).split(" ");

function words(seed, n) {
  let x = (seed * 2654435761) >>> 0;
  const out = [];
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out.push(WORDS[x % WORDS.length]);
  }
  return out;
}

/**
 * Two versions of a long report: every third paragraph has one word changed, every 40th is
 * removed and a new one follows every 45th, so the changes are spread over every page.
 */
export function pair(pages) {
  const a = [];
  const b = [];
  const n = Math.round(pages * PARAS_PER_PAGE);
  const P = (ws) => para(run(ws.join(" ") + "."), '<w:jc w:val="both"/><w:spacing w:after="160"/>');
  for (let k = 0; k < n; k++) {
    const w = words(k + 1, 60);
    w[0] = `${k + 1}.`;
    a.push(P(w));
    if (k % 40 === 39) continue;
    const v = w.slice();
    if (k % 3 === 1) v[20 + (k % 30)] = "variato";
    b.push(P(v));
    if (k % 45 === 44) b.push(P(["Paragrafo", "nuovo", ...words(k + 7, 30)]));
  }
  return [wordDoc(a), wordDoc(b)];
}
