// The question dialog: one question at a time, answered by its two buttons or Escape.
// While it is open every other shortcut waits.

import { $, messageNodes, tx } from "./util";

export interface Question {
  title: string;
  text: string;
  ok: string;
  cancel: string;
  pct: number | null;
}

let asking = false;

/** Whether the question dialog is shown (shortcuts and drags over the workspace wait). */
export function isAsking(): boolean {
  return asking;
}

function inTextField(t: EventTarget | null): boolean {
  const e = t as HTMLElement | null;
  if (!e || !e.tagName) return false;
  return e.isContentEditable || e.tagName === "INPUT" || e.tagName === "TEXTAREA" || e.tagName === "SELECT";
}

/** Shows the question dialog; true for the confirming button, false for the other or Escape. */
export function ask(q: Question): Promise<boolean> {
  const dlg = $("#dlg") as HTMLElement | null;
  const go = $("#dlgGo") as HTMLButtonElement | null;
  const change = $("#dlgChange") as HTMLButtonElement | null;
  if (!dlg || !go || !change) return Promise.reject(new Error("the question dialog is missing"));
  const title = $("#dlgTitle");
  const text = $("#dlgText");
  if (title) title.textContent = q.title;
  if (text) text.replaceChildren(...messageNodes(q.text));
  const meter = dlg.querySelector<HTMLElement>(".meter");
  if (meter) meter.hidden = q.pct === null;
  if (q.pct !== null) {
    const bar = $("#dlgBar") as HTMLElement | null;
    const pct = $("#dlgPct");
    if (bar) bar.style.width = `${Math.max(2, q.pct)}%`;
    if (pct) pct.textContent = `${q.pct}%`;
  }
  go.textContent = q.ok;
  change.textContent = q.cancel;
  return new Promise<boolean>((resolve) => {
    const done = (v: boolean) => {
      go.removeEventListener("click", onGo);
      change.removeEventListener("click", onChange);
      document.removeEventListener("keydown", onKey, true);
      dlg.hidden = true;
      asking = false;
      resolve(v);
    };
    const onGo = () => done(true);
    const onChange = () => done(false);
    const onKey = (e: KeyboardEvent) => {
      // Every other shortcut waits while the question is open.
      e.stopImmediatePropagation();
      if (e.key === "Escape" && !e.metaKey && !e.ctrlKey && !e.altKey && !inTextField(e.target)) {
        e.preventDefault();
        done(false);
      }
    };
    go.addEventListener("click", onGo);
    change.addEventListener("click", onChange);
    document.addEventListener("keydown", onKey, true);
    asking = true;
    dlg.hidden = false;
    go.focus();
  });
}

let passwordAsked: Promise<unknown> = Promise.resolve();

/**
 * The password dialog of a protected PDF: its field, Annulla and Apri (or Enter). `wrong`
 * says the last password was not the file's. Two files asked at once are asked in turn.
 * Resolves to the password typed, or null for Annulla or Escape.
 */
export function askPassword(name: string, wrong: boolean): Promise<string | null> {
  const asked = passwordAsked.then(() => showPassword(name, wrong));
  passwordAsked = asked.catch(() => {});
  return asked;
}

function showPassword(name: string, wrong: boolean): Promise<string | null> {
  const dlg = $("#pwDlg") as HTMLElement | null;
  const field = $("#pwField") as HTMLInputElement | null;
  const open = $("#pwOpen") as HTMLButtonElement | null;
  const cancel = $("#pwCancel") as HTMLButtonElement | null;
  const wrongLine = $("#pwWrong") as HTMLElement | null;
  if (!dlg || !field || !open || !cancel || !wrongLine) return Promise.reject(new Error("the password dialog is missing"));
  const text = $("#pwText");
  if (text) text.textContent = tx("“{name}” is protected by a password: type it to open the file.", { name });
  wrongLine.textContent = tx("That is not the password: try again.");
  wrongLine.hidden = !wrong;
  field.value = "";
  return new Promise<string | null>((resolve) => {
    const done = (v: string | null) => {
      open.removeEventListener("click", onOpen);
      cancel.removeEventListener("click", onCancel);
      document.removeEventListener("keydown", onKey, true);
      field.value = "";
      dlg.hidden = true;
      asking = false;
      resolve(v);
    };
    const onOpen = () => done(field.value);
    const onCancel = () => done(null);
    const onKey = (e: KeyboardEvent) => {
      // Every other shortcut waits while the dialog is open.
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        e.preventDefault();
        done(null);
      } else if (e.key === "Enter" && e.target === field) {
        e.preventDefault();
        done(field.value);
      }
    };
    open.addEventListener("click", onOpen);
    cancel.addEventListener("click", onCancel);
    document.addEventListener("keydown", onKey, true);
    asking = true;
    dlg.hidden = false;
    field.focus();
  });
}
