// The workspace's keyboard shortcuts, on the whole document. A key typed into a text field or
// held with Command, Control or Option is left alone (those belong to editing and to the
// print menu); while the question dialog is open it has the keys, and with no comparison on
// screen nothing happens.

import { S } from "../flow/state";
import { isAsking } from "../page/dialog";
import { $ } from "../page/util";
import { goTo } from "./panel";
import { setSync, zoomBy } from "./toolbar";

function inTextField(t: EventTarget | null): boolean {
  const e = t as HTMLElement | null;
  if (!e || !e.tagName) return false;
  return e.isContentEditable || e.tagName === "INPUT" || e.tagName === "TEXTAREA" || e.tagName === "SELECT";
}

/** What each key does; true when it took the key (its default action is then suppressed). */
const ACTIONS: Record<string, () => boolean> = {
  j: () => (goTo(S.cur + 1), true),
  n: () => ACTIONS["j"]!(),
  k: () => (goTo(S.cur < 0 ? S.view.length - 1 : S.cur - 1), true),
  p: () => ACTIONS["k"]!(),
  s: () => (setSync(!S.sync), false),
  "+": () => (zoomBy(1), false),
  "=": () => ACTIONS["+"]!(),
  "-": () => (zoomBy(-1), false),
};

export function onKey(e: KeyboardEvent): void {
  if (e.metaKey || e.ctrlKey || e.altKey || inTextField(e.target) || isAsking()) return;
  const ws = $("#ws");
  if (!ws || ws.hidden) return;
  const act = ACTIONS[e.key.toLowerCase()];
  if (act && act()) e.preventDefault();
}

/** Listens for the shortcuts; once, when the page starts. */
export function wireKeys(): void {
  document.addEventListener("keydown", onKey);
}
