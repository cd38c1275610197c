// Run inside the desktop window (the body of an async function): where the files named on
// the command line went, what the heads and the window's title say, and the toast.
const deadline = Date.now() + 60000;
const shown = (sel) => {
  const e = document.querySelector(sel);
  return !!e && !e.hidden;
};
const drawn = () => shown("#ws") && !shown("#busy") && document.querySelectorAll("#ws .pane-head .fname").length === 2;
const landed = Date.now() + 3000;
while (!drawn() && (Date.now() < landed || shown("#busy"))) {
  if (shown("#dlg")) document.querySelector("#dlgGo").click();
  if (Date.now() > deadline) break;
  await new Promise((ok) => setTimeout(ok, 100));
}
const heads = [...document.querySelectorAll("#ws .pane-head .fname")];
return {
  workspace: drawn(),
  title: document.title,
  heads: heads.map((h) => h.textContent),
  ends: heads.map((h) => h.querySelector(".fname-end")?.textContent ?? null),
  slots: [...document.querySelectorAll(".drop")]
    .sort((a, b) => Number(a.dataset.side) - Number(b.dataset.side))
    .map((d) => d.querySelector(".file-name")?.textContent ?? null),
  toast: shown("#toast") ? document.querySelector("#toast").textContent : "",
};
