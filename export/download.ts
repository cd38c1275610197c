// The Word file of a comparison: the new version with every text difference from the
// original as a tracked change, built by the core from the two documents it holds, and
// handed to the platform as a download named after the new version. The export never
// changes what is on screen.

import { exportDocx } from "../flow/client";
import { S } from "../flow/state";
import { $, busy, nextFrame, toast, tx, UserError, visibleControls } from "../page/util";

/** How long a download's temporary address lives after the click, in ms. */
const DOWNLOAD_URL_MS = 60_000;

/**
 * A file name without a final ".docx" or ".pdf", in any case, for the names suggested for
 * saved files: its bidirectional controls shown as marks, so that a suggested name cannot
 * read as another one.
 */
export function baseName(name: string): string {
  return visibleControls(name).replace(/\.(docx|pdf)$/i, "");
}

/** Hands `blob` to the platform as a download suggested as `name`. */
export function saveBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.rel = "noopener";
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_MS);
}

/** The line under the Word entry: what the saved file holds for this new version. */
export function wordNote(): void {
  const note = $("#wordNote");
  const B = S.sides[1];
  if (!note || !B) return;
  let key = "The new version, with the changes to accept or reject";
  if (B.kind === "pdf") key = "Only the text comes from the PDF: the formatting is simplified";
  else if ((B.src?.revs?.count ?? 0) > 0)
    key =
      B.mode === "reject"
        ? "The tracked changes already in the file are rejected, as you see them now"
        : "The tracked changes already in the file are accepted, as you see them now";
  note.textContent = tx(key);
}

/** "Word con revisioni": builds the file in the core and offers it as a download. */
export async function downloadWord(): Promise<void> {
  const [A, B] = S.sides;
  if (!A || !B) return;
  try {
    busy(true, tx("Preparing the Word file…"));
    await nextFrame();
    // Visual changes cannot be revisions: only the text changes go.
    const hunks = S.hunks.filter((h) => !h.vis);
    const blob = await exportDocx(A.id, B.id, [A.mode, B.mode], hunks);
    saveBlob(blob, tx("{name} - tracked changes.docx", { name: baseName(B.file.name) }));
    busy(false);
  } catch (err) {
    busy(false);
    console.error(err);
    toast(err instanceof UserError ? err.message : tx("The Word file couldn’t be prepared."));
  }
}
