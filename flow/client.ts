// The typed client of the core's API: the only module of the page that talks to the core
// (in the desktop window, through the fetch the host script adapts, page/host.ts).
// Paths are relative to the page. Under `bivera serve` every request carries the token the
// page was opened with; in the desktop shell there is none and none is needed.
// A refusal the core marks as meant for the user becomes a UserError with its (already
// translated) message; anything else becomes an ordinary Error that names the request.

import { tx, UserError } from "../texts/texts";
import { recordBody } from "../pdf/wire";
import type {
  ApiError,
  CompareAnswer,
  DocAnswer,
  ExtractionRecord,
  LaunchError,
  LaunchFile,
  Mode,
  OcrInfo,
  OcrPage,
  PdfModel,
  PdfModelAnswer,
} from "./types";

const TOKEN: string | null =
  typeof location === "undefined" ? null : new URLSearchParams(location.search).get("token");

function headers(extra?: Record<string, string>): Record<string, string> {
  const h: Record<string, string> = { ...(extra ?? {}) };
  if (TOKEN) h["X-Bivera-Token"] = TOKEN;
  return h;
}

/** A file refused by the core's readers, with their message for the user. */
export class Refused extends UserError {}

/**
 * The core no longer knows a document the page holds: its store let it go (it keeps the
 * most recently used few, and other pages of the same `serve` may have filled it).
 */
export class UnknownDoc extends Error {}

async function failure(what: string, res: Response): Promise<Error> {
  // `serve` answers 403 to every request without its key: the address was opened without
  // "?token=…" (or from before a restart), and no comparison can work from it.
  if (res.status === 403) {
    return new UserError(
      tx("This address lacks its key: open the whole address that bivera serve printed, “?token=…” included."),
    );
  }
  let body: Partial<ApiError> | null = null;
  try {
    body = (await res.json()) as Partial<ApiError>;
  } catch {
    body = null;
  }
  if (body && body.user === true && typeof body.error === "string") return new Refused(body.error);
  if (res.status === 404 && typeof body?.error === "string" && /^unknown document\b/.test(body.error)) {
    return new UnknownDoc(`${what}: ${body.error}`);
  }
  const cause = body && typeof body.error === "string" ? body.error : res.statusText;
  return new Error(`${what}: ${res.status} ${cause}`);
}

async function call(what: string, path: string, init: RequestInit): Promise<Response> {
  const res = await fetch(path, { ...init, headers: headers(init.headers as Record<string, string>) });
  if (!res.ok) throw await failure(what, res);
  return res;
}

/** Hands a file's bytes to the core, which decides its kind and keeps it under an id. */
export async function uploadDoc(file: File, bytes: ArrayBuffer): Promise<DocAnswer> {
  const q = new URLSearchParams({
    name: file.name,
    type: file.type || "",
    mtime: String(file.lastModified || 0),
  });
  const res = await call("upload", `api/docs?${q}`, {
    method: "POST",
    body: bytes,
    headers: { "Content-Type": "application/octet-stream" },
  });
  return (await res.json()) as DocAnswer;
}

/** The map from characters to items, sent as [item, index, length] triples, as one entry a character. */
function mapFromRuns(answer: PdfModelAnswer | PdfModel): PdfModel {
  if (!("cRuns" in answer)) return answer;
  const { cRuns: runs, ...rest } = answer;
  let n = 0;
  for (let r = 2; r < runs.length; r += 3) n += runs[r]!;
  const cItem = new Array<number>(n);
  const cIdx = new Array<number>(n);
  let c = 0;
  for (let r = 0; r + 2 < runs.length; r += 3) {
    const item = runs[r]!;
    const idx = runs[r + 1]!;
    const len = runs[r + 2]!;
    for (let k = 0; k < len; k++, c++) {
      cItem[c] = item;
      cIdx[c] = idx + k;
    }
  }
  return { ...rest, cItem, cIdx };
}

/** Sends what pdf.js extracted; the answer is the PDF model for drawing. */
export async function putPdf(id: string, record: ExtractionRecord): Promise<PdfModel> {
  const t0 = performance.now();
  const body = recordBody(record);
  const t1 = performance.now();
  const res = await call("pdf model", `api/docs/${encodeURIComponent(id)}/pdf?map=runs`, {
    method: "PUT",
    body,
    headers: { "Content-Type": "application/json" },
  });
  const model = mapFromRuns((await res.json()) as PdfModelAnswer);
  // For the benchmark: writing the record, then sending it and having the model back.
  performance.measure("bivera:pdf-put", { start: t0, detail: { bytes: body.length, write: t1 - t0 } });
  return model;
}

/** Compares two loaded documents, each Word side rebuilt in its mode. */
export async function compareDocs(a: string, b: string, modes: [Mode, Mode]): Promise<CompareAnswer> {
  const res = await call("compare", "api/compare", {
    method: "POST",
    body: JSON.stringify({ a, b, modes }),
    headers: { "Content-Type": "application/json" },
  });
  return (await res.json()) as CompareAnswer;
}

/** The tracked-changes Word file of a comparison. */
export async function exportDocx(a: string, b: string, modes: [Mode, Mode], hunks: unknown[]): Promise<Blob> {
  const res = await call("export", "api/export/docx", {
    method: "POST",
    body: JSON.stringify({ a, b, modes, hunks }),
    headers: { "Content-Type": "application/json" },
  });
  return await res.blob();
}

/** Releases a document in the core. Never fails: a lost release only costs memory. */
export async function releaseDoc(id: string): Promise<void> {
  try {
    await call("release", `api/docs/${encodeURIComponent(id)}`, { method: "DELETE" });
  } catch (err) {
    console.error(err);
  }
}

/** Whether the core reads scanned pages, with how many workers and how fast. */
export async function ocrInfo(): Promise<OcrInfo> {
  const res = await call("recognition", "api/ocr", { method: "GET" });
  return (await res.json()) as OcrInfo;
}

/**
 * Has the core read one page drawn as gray bytes (`w` × `h`, a page `pw` × `ph` units) for
 * the recognition `job`; the answer holds the page's runs. `signal` aborts the request.
 */
export async function ocrPage(
  job: string,
  pic: { gray: Uint8Array; w: number; h: number },
  pw: number,
  ph: number,
  lang: string,
  signal?: AbortSignal,
): Promise<OcrPage> {
  const q = new URLSearchParams({ w: String(pic.w), h: String(pic.h), pw: String(pw), ph: String(ph), lang });
  const res = await call("recognition", `api/ocr/${encodeURIComponent(job)}/page?${q}`, {
    method: "POST",
    body: pic.gray.buffer as ArrayBuffer,
    headers: { "Content-Type": "application/octet-stream" },
    signal,
  });
  return (await res.json()) as OcrPage;
}

/** Stops a recognition job in the core. Never fails: a page that was read anyway is dropped. */
export async function cancelOcr(job: string): Promise<void> {
  try {
    await call("recognition cancel", `api/ocr/${encodeURIComponent(job)}`, { method: "DELETE" });
  } catch (err) {
    console.error(err);
  }
}

/** Address of a picture of a Word package, usable as an image source. */
export function mediaUrl(id: string, path: string): string {
  const p = path.split("/").map(encodeURIComponent).join("/");
  return `api/docs/${encodeURIComponent(id)}/media/${p}` + (TOKEN ? `?token=${encodeURIComponent(TOKEN)}` : "");
}

/** The files named on the command line: each readable one as a File with its place, and the others' messages. */
export async function launchFiles(): Promise<{ files: { slot: number; file: File }[]; errors: LaunchError[] }> {
  const res = await call("launch", "api/launch", { method: "GET" });
  const ans = (await res.json()) as { files?: LaunchFile[]; errors?: LaunchError[] };
  const list = ans.files ?? [];
  const files: { slot: number; file: File }[] = [];
  for (let i = 0; i < list.length; i++) {
    const f = list[i]!;
    const bytes = await (await call("launch file", `api/launch/${i}`, { method: "GET" })).arrayBuffer();
    files.push({ slot: f.slot ?? i, file: new File([bytes], f.name, { type: f.type || "", lastModified: f.mtime || 0 }) });
  }
  return { files, errors: ans.errors ?? [] };
}
