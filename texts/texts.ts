// Texts and units: what every part of the page, the flow included, may use without
// reaching the page's elements.
//
// Messages are written in English where they are used and translated through
// texts/it.json, the same table the core compiles in, so a message reads the
// same whichever side made it. The placeholder rules match the core's `tx`
// exactly: one left-to-right pass, names of ASCII letters, digits and
// underscores, unknown names left as written, inserted values never searched.

import STRINGS_JSON from "./it.json";

/** English key → text of the page's language. */
export const STRINGS: ReadonlyMap<string, string> = new Map(
  Object.entries(STRINGS_JSON as Record<string, unknown>).filter(
    (e): e is [string, string] => typeof e[1] === "string",
  ),
);

/** The language of the page: its root element's `lang`, Italian by default. */
export const LANG: string =
  (typeof document !== "undefined" && document.documentElement.lang) || "it";
/** The locale that dates and times follow. */
export const LOCALE: string = LANG === "it" ? "it-IT" : "en-GB";
/** The decimal separator of numbers shown with decimals. */
export const DECIMAL: string = LANG === "it" ? "," : ".";
/** Screen pixels (1/96 in) in one typographic point (1/72 in). */
export const PX = 4 / 3;
/** A length in twentieths of a point (Word's page geometry), in screen pixels. */
export const TW = (v: number): number => v / 15;

export type Vars = Readonly<Record<string, string | number>>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * The translation of `key` (the key itself when the table lacks it) with every
 * "{name}" that `vars` has a value for replaced by that value. The result may
 * hold markup; the caller decides whether it goes in as markup or as text.
 */
export function tx(key: string, vars: Vars = {}): string {
  const text = STRINGS.get(key) ?? key;
  // A replacer function: the value's "$" and "\" have no meaning here.
  return text.replace(PLACEHOLDER, (whole: string, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) && vars[name] !== undefined
      ? String(vars[name])
      : whole,
  );
}

/**
 * A file size for display, in decimal units: "1,2 MB" above 1,000,000 bytes
 * (tenths, an exact tie going up), otherwise "N KB" with N at least 1.
 */
export function fmtSize(bytes: number): string {
  const b = Number.isFinite(bytes) ? Math.max(0, Math.round(bytes)) : 0;
  if (b > 1_000_000) {
    // Whole-number arithmetic keeps the tie exact, as in the core.
    const tenths = Math.floor((b + 50_000) / 100_000);
    return `${Math.floor(tenths / 10)}${DECIMAL}${tenths % 10} MB`;
  }
  return `${Math.max(1, Math.floor((b + 500) / 1000))} KB`;
}

/**
 * Whether the Italian name of the whole number n (at least 1) starts with a vowel. The name
 * starts with that of its leading group of three digits: "uno", "un milione" but "mille";
 * "ottocento", "ottomila".
 */
function startsWithVowel(n: number): boolean {
  let level = 0;
  while (n >= 1000) {
    n = Math.floor(n / 1000);
    level++;
  }
  if (n === 1) return level !== 1;
  if (n >= 100) return Math.floor(n / 100) === 8;
  return n === 8 || n === 11 || (n >= 80 && n <= 89);
}

/**
 * The definite article that goes before the number n as it is read aloud, with what joins it
 * to the number: in Italian "lo " before zero, "l'" where the number's name starts with a
 * vowel (uno, otto, undici, ottanta…), "il " otherwise; a decimal takes the article of its
 * whole part. Texts write it as "{art}" in front of the number; other languages leave it empty.
 */
export function numArticle(n: number): string {
  if (LANG !== "it") return "";
  if (!(n >= 0) || n >= 1e18) return "il ";
  const whole = Math.floor(n);
  if (whole === 0) return "lo ";
  return startsWithVowel(whole) ? "l'" : "il ";
}

let dayFmt: Intl.DateTimeFormat | null = null;
let timeFmt: Intl.DateTimeFormat | null = null;

function formats(): [Intl.DateTimeFormat, Intl.DateTimeFormat] {
  if (!dayFmt || !timeFmt) {
    dayFmt = new Intl.DateTimeFormat(LOCALE, { day: "numeric", month: "short", year: "numeric" });
    timeFmt = new Intl.DateTimeFormat(LOCALE, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
  }
  return [dayFmt, timeFmt];
}

/** The day, short month name and year in LOCALE and local time ("5 mar 2024"). */
export function fmtDay(d: number | Date): string {
  return formats()[0].format(d);
}

/**
 * A date and time as the page shows them, in LOCALE and local time:
 * "5 mar 2024, 09:07". `d` is a Date or milliseconds since 1970 UTC.
 */
export function fmtDate(d: number | Date): string {
  const [day, time] = formats();
  return `${day.format(d)}, ${time.format(d)}`;
}

/** A failure meant for the user: its message is already translated. */
export class UserError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "UserError";
  }
}

/**
 * The bidirectional formatting characters, each with the mark that shows it: inside a file
 * or author name they could reorder what is drawn around them ("foto\u202Egpj.docx" read
 * as "fotoxcod.jpg"), so a name is never shown with them.
 */
const BIDI_MARKS: ReadonlyMap<string, string> = new Map([
  ["\u061C", "ALM"],
  ["\u200E", "LRM"],
  ["\u200F", "RLM"],
  ["\u202A", "LRE"],
  ["\u202B", "RLE"],
  ["\u202C", "PDF"],
  ["\u202D", "LRO"],
  ["\u202E", "RLO"],
  ["\u2066", "LRI"],
  ["\u2067", "RLI"],
  ["\u2068", "FSI"],
  ["\u2069", "PDI"],
]);
const BIDI_CONTROL = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

/** `s` with every bidirectional formatting character shown as a visible mark ("‹RLO›"). */
export function visibleControls(s: string): string {
  return s.replace(BIDI_CONTROL, (c) => `‹${BIDI_MARKS.get(c) ?? "?"}›`);
}
