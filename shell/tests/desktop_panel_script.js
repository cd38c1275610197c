// Run inside the desktop window (the body of an async function): the change panel, the pane
// heads and the revision selector used as a user would, with what each step showed.
const deadline = Date.now() + 60000;
const ready = () => {
  const ws = document.querySelector("#ws"), busy = document.querySelector("#busy");
  return ws && !ws.hidden && busy && busy.hidden && document.querySelectorAll("#list .chg").length > 0;
};
while (!ready()) {
  const dlg = document.querySelector("#dlg");
  if (dlg && !dlg.hidden) document.querySelector("#dlgGo").click();
  if (Date.now() > deadline) return { error: "no panel within 60 s", toast: document.querySelector("#toast")?.textContent };
  await new Promise((ok) => setTimeout(ok, 100));
}
await new Promise((ok) => setTimeout(ok, 500));
const out = {};
const pane = (i) => document.querySelector('#ws .pane[data-side="' + i + '"]');
out.title = document.querySelector("#panelTitle").textContent;
out.items = document.querySelectorAll("#list .chg").length;
out.chips = [...document.querySelectorAll("#chips .chip")].map((c) => c.textContent);
out.heads = [0, 1].map((i) => [...pane(i).querySelector(".pane-head").children].map((e) => e.className));
out.hint = !document.querySelector("#revHint").hidden;

// The pointer onto the first mark of the left pane lights its list item.
const mark = pane(0).querySelector("mark.mk[data-h]");
const r = mark.getBoundingClientRect();
mark.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
out.lit = document.querySelector('#list .chg[data-h="' + mark.dataset.h + '"]').classList.contains("lit");
out.tip = document.querySelector("#tip").hidden ? null : document.querySelector("#tip .tk").textContent;
pane(0).querySelector(".scroller").dispatchEvent(new PointerEvent("pointerleave"));
out.unlit = document.querySelectorAll("#ws .lit").length === 0;

// The last item of the list: its change pulses and the left pane scrolls to it.
const items = [...document.querySelectorAll("#list .chg")];
const last = items[items.length - 1];
const sc = pane(0).querySelector(".scroller");
const before = sc.scrollTop;
last.click();
out.pulse = [...document.querySelectorAll('#ws [data-h="' + last.dataset.h + '"]')].some((e) => e.classList.contains("pulse"));
await new Promise((ok) => setTimeout(ok, 1200));
out.scrolled = sc.scrollTop !== before;

// Rifiutate on the right compares again.
const rej = [...pane(1).querySelectorAll(".seg button")].find((b) => b.dataset.mode === "reject");
out.selector = !!rej;
if (rej) {
  rej.click();
  const by = Date.now() + 30000;
  while (Date.now() < by) {
    const p = [...pane(1).querySelectorAll(".seg button")].find((b) => b.dataset.mode === "reject");
    if (p && p.getAttribute("aria-pressed") === "true" && document.querySelector("#busy").hidden) break;
    await new Promise((ok) => setTimeout(ok, 100));
  }
  out.rejected = [...pane(1).querySelectorAll(".seg button")].map((b) => b.getAttribute("aria-pressed"));
  out.titleAfter = document.querySelector("#panelTitle").textContent;
}
return out;
