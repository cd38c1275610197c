// PDFs in the page: pdf.js extraction sent to the core, and the refusals of PDF files.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { dialogShown, dragFiles, file, paneNames, setup, slotNames, slotWhy, toastShows, workspaceShown } from "./helpers.mjs";
import { corpus, docx, DOCX_TYPE, pdf, pdfDate } from "./fixtures/make.mjs";
import { CJK_LINES, cjkPdf, SYMBOL_LINE, symbolPdf } from "./fixtures/fonts.mjs";

const PDF = "application/pdf";
const T0 = Date.UTC(2024, 2, 5, 8, 7, 0); // 5 mar 2024, 09:07 in Rome

/** Two A4 pages with a running header, a page-numbered footer and body lines. */
function report({ info } = {}) {
  const header = [72, 800, 10, "Relazione trimestrale"];
  return pdf(
    [
      [header, [72, 700, 12, "Primo paragrafo del testo."], [72, 680, 12, "Seconda riga."], [72, 40, 10, "Pagina 1 di 2"]],
      [header, [72, 700, 12, "Testo della seconda pagina."], [72, 40, 10, "Pagina 2 di 2"]],
    ],
    { info },
  );
}

/** The second file of a pair, itself a PDF that reads well. */
const other = () => file("altra.pdf", report(), { type: PDF });

/** No test may hang: a missing piece fails it instead. */
const T = { timeout: 120_000 };

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

/** A record as the page sends it (compact: arrays, fonts by index, edges from the run's start) in the object form. */
function objectRecord(body) {
  const fonts = body.fonts ?? [];
  const pages = body.pages.map((p, pi) => {
    if (!Array.isArray(p)) return p;
    const [w, h, runs, vis = []] = p;
    return {
      w,
      h,
      runs: runs.map(([str, eol, font, x, base, top, hh, fh, rw, xs]) =>
        str === "" && x === undefined
          ? { str, hasEOL: eol === 1, font: "", x: 0, base: 0, top: 0, h: 0, fh: 1, w: 0, xs: [0] }
          : { str, hasEOL: eol === 1, font: fonts[font], x, base, top, h: hh, fh, w: rw, xs: xs.map((d) => x + d) },
      ),
      vis: vis.map(([kind, x0, y0, x1, y1, visible, field, text, digest]) => ({
        page: pi,
        r: { x0, y0, x1, y1 },
        kind,
        field,
        text,
        digest,
        visible: visible === 1,
      })),
    };
  });
  return { pages, info: body.info };
}

/** The model as the core answers the page (the map from characters to items as runs) with its map as two arrays. */
function objectModel(answer) {
  if (!answer.cRuns) return answer;
  const { cRuns, ...model } = answer;
  model.cItem = [];
  model.cIdx = [];
  for (let r = 0; r < cRuns.length; r += 3) {
    for (let k = 0; k < cRuns[r + 2]; k++) {
      model.cItem.push(cRuns[r]);
      model.cIdx.push(cRuns[r + 1] + k);
    }
  }
  return model;
}

/** Drops two files on the start screen and waits for the core's answers to the PUTs. */
async function dropAndCapture(page, files, nPdf) {
  const puts = [];
  const done = new Promise((resolve) => {
    page.on("response", async (res) => {
      const req = res.request();
      if (req.method() !== "PUT" || !/\/api\/docs\/[^/]+\/pdf$/.test(new URL(res.url()).pathname)) return;
      puts.push({ record: objectRecord(JSON.parse(req.postData())), status: res.status(), model: res.ok() ? objectModel(await res.json()) : null });
      if (puts.length === nPdf) resolve();
    });
  });
  await dragFiles(page, "#landing", files, { x: 5, y: 80 });
  // A refusal shows a toast instead of the PUTs: fail with it rather than wait.
  const refused = page
    .waitForFunction(() => document.querySelector("#toast.show")?.textContent, null, { timeout: 110_000 })
    .then(async (h) => {
      throw new Error(`no extraction record was sent; the page said: ${await h.jsonValue()}`);
    });
  await Promise.race([done, refused]);
  refused.catch(() => {});
  return puts;
}

describe("extraction", () => {
  it("sends runs with character edges and gets back the text the model reads", T, async () => {
    const page = await env.page();
    const puts = await dropAndCapture(page, [file("relazione.pdf", report(), { type: PDF }), other()], 2);
    const put = puts[0];
    assert.equal(put.status, 200);
    const { record, model } = put;
    assert.equal(record.pages.length, 2);
    assert.equal(Math.round(record.pages[0].w), 595);
    assert.equal(Math.round(record.pages[0].h), 842);
    for (const pg of record.pages) {
      for (const r of pg.runs) {
        assert.equal(r.xs.length, r.str.length + 1, `xs of ${JSON.stringify(r.str)}`);
        if (!r.str) continue;
        assert.ok(Math.abs(r.xs[0] - r.x) < 1e-3);
        assert.ok(Math.abs(r.xs[r.xs.length - 1] - (r.x + r.w)) < 0.01, "the edges span the run's width");
        for (let q = 1; q < r.xs.length; q++) assert.ok(r.xs[q] > r.xs[q - 1], "every character has a width");
        assert.ok(r.fh > 0 && r.h > 0 && r.top < r.base);
      }
    }
    const body = record.pages[0].runs.find((r) => r.str.startsWith("Primo"));
    assert.ok(body, "the body line is a run");
    assert.ok(Math.abs(body.x - 72) < 0.01 && Math.abs(body.base - 142) < 0.01, "page units, y downwards");
    assert.ok(Math.abs(body.fh - 12) < 0.01);
    // The header is kept on its first page and the footer on its last.
    assert.equal(
      model.text,
      "Relazione trimestrale\nPrimo paragrafo del testo.\nSeconda riga.\nTesto della seconda pagina.\nPagina 2 di 2\n",
    );
    assert.equal(model.cItem.length, model.text.length);
    assert.equal(model.cIdx.length, model.text.length);
    assert.equal(model.hints, 1);
    await workspaceShown(page);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("compares a PDF named in capitals with a Word file of the same text", T, async () => {
    const page = await env.page();
    const answer = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/compare");
    const paras = ["Relazione trimestrale", "Primo paragrafo del testo.", "Seconda riga.", "Testo della seconda pagina.", "Pagina 2 di 2"];
    await dragFiles(
      page,
      "#landing",
      [file("Report.PDF", report()), file("report.docx", docx(paras), { type: DOCX_TYPE })],
      { x: 5, y: 80 },
    );
    const res = await (await answer).json();
    assert.equal(res.sides[0].model, null, "the page keeps the PDF model itself");
    assert.equal(res.sides[1].model.kind, "docx");
    assert.deepEqual(res.result.hunks, []);
    assert.equal(res.result.sim, 1);
    await workspaceShown(page);
    assert.equal(await page.$eval("#panelTitle", (t) => t.textContent), "Nessuna differenza");
    await page.close();
  });

  it("reads PDFs in a web view whose streams are not async-iterable", T, async () => {
    // As in WebKitGTK today: pdf.js reads its text content with `for await` over a stream.
    const page = await env.context.newPage();
    await page.addInitScript(() => {
      delete ReadableStream.prototype[Symbol.asyncIterator];
    });
    await page.goto(env.serve.url);
    await page.waitForSelector(".drop[data-side='1']");
    const [put] = await dropAndCapture(page, [file("relazione.pdf", report(), { type: PDF }), other()], 2);
    assert.match(put.model.text, /^Relazione trimestrale\nPrimo paragrafo/);
    await workspaceShown(page);
    await page.close();
  });

  it("orders two PDFs by the dates saved in them", T, async () => {
    const page = await env.page();
    const newer = file("nuova.pdf", report({ info: { ModDate: pdfDate(new Date(T0 + 120_000)) } }), { type: PDF, mtime: 0 });
    const older = file("vecchia.pdf", report({ info: { CreationDate: pdfDate(new Date(T0)) } }), { type: PDF, mtime: 0 });
    await dragFiles(page, "#landing", [newer, older], { x: 5, y: 80 });
    await workspaceShown(page);
    await toastShows(
      page,
      "Ho messo a destra la versione più recente, «nuova.pdf» (modificata il 5 mar 2024, 09:09). Puoi invertirle quando vuoi.",
    );
    const heads = await paneNames(page);
    assert.ok(heads[0].includes("vecchia.pdf") && heads[1].includes("nuova.pdf"), heads.join(" | "));
    await page.close();
  });

  it("finds the annotations added to a PDF as visual changes", T, async () => {
    const page = await env.page();
    const answer = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/compare", { timeout: 120_000 });
    await dragFiles(
      page,
      "#landing",
      [
        file("tracemonkey.pdf", corpus("pdfjs-tracemonkey.pdf"), { type: PDF }),
        file("annotata.pdf", corpus("pdfjs-tracemonkey_with_annotations.pdf"), { type: PDF }),
      ],
      { x: 5, y: 80 },
    );
    const res = await (await answer).json();
    const labels = res.result.hunks.filter((h) => h.vis).map((h) => `${h.type} ${h.vis.label}`);
    for (const l of ["add Timbro", "add Disegno a mano", "add Nota", "add Evidenziazione"]) {
      assert.ok(labels.includes(l), `${l} in ${labels.join(", ")}`);
    }
    assert.ok(!labels.some((l) => l.startsWith("del")), "nothing of the original is missing");
    await workspaceShown(page, 120_000);
    await page.close();
  });
});

describe("progress while reading", () => {
  /** A PDF of `n` pages of a few lines each. */
  const long = (n, word) =>
    pdf(Array.from({ length: n }, (_, i) => [[72, 700, 12, `${word} pagina ${i + 1}.`], [72, 680, 12, "Una riga di testo."]]));

  /** Every message the veil showed, in order, from the moment of the call. */
  async function veilTexts(page) {
    await page.evaluate(() => {
      window.__veil = [];
      const t = document.querySelector("#busyText");
      new MutationObserver(() => window.__veil.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
    });
    return () => page.evaluate(() => window.__veil);
  }

  it("counts the pages of both documents, read at the same time", T, async () => {
    const page = await env.page();
    const seen = await veilTexts(page);
    await dragFiles(page, "#landing", [file("prima.pdf", long(40, "Prima"), { type: PDF }), file("seconda.pdf", long(40, "Seconda"), { type: PDF })], { x: 5, y: 80 });
    await workspaceShown(page, 60_000);
    const counts = (await seen())
      .map((t) => /^Leggo i documenti… pagina (\d+) di (\d+)$/.exec(t))
      .filter(Boolean)
      .map((m) => [Number(m[1]), Number(m[2])]);
    assert.ok(counts.length >= 40, `${counts.length} counts`);
    assert.deepEqual(counts.at(-1), [80, 80]);
    for (let i = 1; i < counts.length; i++) assert.ok(counts[i][0] > counts[i - 1][0], "the count only goes up");
    assert.ok(counts.some(([n, total]) => total === 80 && n < 40), "the second document was read while the first still was");
    await page.close();
  });

  it("does not bring the veil back when the other file was refused", T, async () => {
    const page = await env.page();
    await dragFiles(page, "#landing", [file("lunga.pdf", long(120, "Lunga"), { type: PDF }), file("rotto.pdf", Buffer.from("%PDF-1.4 garbage"), { type: PDF })], { x: 5, y: 80 });
    await toastShows(page, /rotto\.pdf/, 60_000);
    // The long document is still being read after the refusal.
    await page.waitForTimeout(1500);
    assert.equal(await page.$eval("#busy", (b) => b.hidden), true);
    await page.close();
  });
});

describe("fonts the file does not carry", () => {
  /** Drops the pair, and gives the core's answers and what pdf.js fetched of its own data. */
  async function readWithData(files) {
    const page = await env.page();
    const data = [];
    const warnings = [];
    page.on("response", (res) => {
      const m = /\/vendor\/pdfjs\/(cmaps|standard_fonts|wasm|iccs)\/(.+)$/.exec(new URL(res.url()).pathname);
      if (m) data.push(`${m[1]}/${m[2]} ${res.status()}`);
    });
    page.on("console", (m) => {
      if (/Ensure that the|Unable to load|translateFont failed/.test(m.text())) warnings.push(m.text());
    });
    const puts = await dropAndCapture(page, files, files.length);
    await page.close();
    return { puts, data, warnings };
  }

  it("reads Japanese in a font that is not embedded, through its predefined CMap", T, async () => {
    const { puts, data, warnings } = await readWithData([file("giapponese.pdf", cjkPdf(), { type: PDF }), other()]);
    assert.deepEqual(warnings, []);
    assert.ok(data.includes("cmaps/90ms-RKSJ-H.bcmap 200"), data.join(", "));
    const put = puts.find((p) => p.record.pages[0].runs.some((r) => /[\u3040-\u30ff\u4e00-\u9fff]/.test(r.str)));
    assert.ok(put, "a run of Japanese text was extracted");
    assert.equal(put.status, 200);
    assert.equal(put.model.text, CJK_LINES.join("\n") + "\n");
    const run = put.record.pages[0].runs.find((r) => r.str === CJK_LINES[0]);
    assert.ok(run && Math.abs(run.w - 18 * CJK_LINES[0].length) < 0.5, "full-width characters, 18 units each");
  });

  it("reads the standard fonts Symbol and ZapfDingbats without their files, with pdf.js's own", T, async () => {
    const { puts, data, warnings } = await readWithData([file("simboli.pdf", symbolPdf(), { type: PDF }), other()]);
    assert.deepEqual(warnings, []);
    for (const f of ["standard_fonts/FoxitSymbol.pfb 200", "standard_fonts/FoxitDingbats.pfb 200"]) {
      assert.ok(data.includes(f), `${f} in ${data.join(", ")}`);
    }
    const put = puts.find((p) => p.model?.text.includes("Helvetica"));
    assert.ok(put, "the Symbol page's model came back");
    assert.ok(put.model.text.startsWith(SYMBOL_LINE.text + "\n"), JSON.stringify(put.model.text));
  });
});

describe("a PDF with a user password", () => {
  const locked = () => file("protetto.pdf", corpus("sf-libreoffice-writer-password.pdf"), { type: PDF });
  /** Waits for the password dialog; what it says, and whether it says the last one was wrong. */
  const dialog = (page) =>
    page
      .waitForFunction(
        () => {
          const d = document.querySelector("#pwDlg");
          if (!d || d.hidden) return false;
          const w = document.querySelector("#pwWrong");
          return {
            text: document.querySelector("#pwText").textContent,
            wrong: w.hidden ? null : w.textContent,
            focused: document.activeElement?.id,
            busy: !document.querySelector("#busy").hidden,
          };
        },
        null,
        { timeout: 60_000 },
      )
      .then((h) => h.jsonValue());

  it("asks for the password in Italian, says when it is wrong, and compares once it is right", T, async () => {
    const page = await env.page();
    await dragFiles(page, "#landing", [locked(), other()], { x: 5, y: 80 });
    let d = await dialog(page);
    assert.equal(d.text, "«protetto.pdf» è protetto da password: scrivila per aprire il file.");
    assert.equal(d.wrong, null);
    assert.equal(d.focused, "pwField");
    assert.equal(d.busy, false, "the busy veil waits while the password is asked");
    await page.keyboard.type("sbagliata");
    await page.click("#pwOpen");
    d = await dialog(page);
    assert.equal(d.wrong, "La password non è giusta: riprova.");
    assert.equal(await page.$eval("#pwField", (f) => f.value), "", "the wrong password is not kept");
    await page.keyboard.type("openpassword");
    await page.keyboard.press("Enter");
    // Two unrelated documents: the question about them comes first.
    await page.waitForSelector("#dlg:not([hidden])", { timeout: 60_000 });
    await page.click("#dlgGo");
    await workspaceShown(page, 60_000);
    assert.equal(await page.$eval("#pwDlg", (d) => d.hidden), true);
    const names = await paneNames(page);
    assert.ok(names[0].includes("protetto.pdf") && names[1].includes("altra.pdf"), JSON.stringify(names));
    await page.close();
  });

  it("refuses the file when the password is not given, naming it and keeping it in its slot, marked", T, async () => {
    const page = await env.page();
    for (const order of [0, 1]) {
      const files = order === 0 ? [locked(), other()] : [other(), locked()];
      await page.evaluate(() => document.querySelector("#toast").classList.remove("show"));
      await dragFiles(page, "#landing", files, { x: 5, y: 80 });
      await dialog(page);
      if (order === 0) await page.click("#pwCancel");
      else await page.keyboard.press("Escape");
      const msg = "«protetto.pdf» è protetto da password.";
      await toastShows(page, msg, 60_000);
      assert.equal(await page.$eval("#busy", (b) => b.hidden), true);
      assert.equal(await page.$eval("#ws", (w) => w.hidden), true);
      assert.deepEqual(await slotNames(page), order === 0 ? ["protetto.pdf", "altra.pdf"] : ["altra.pdf", "protetto.pdf"]);
      assert.deepEqual(await slotWhy(page), order === 0 ? [msg, ""] : ["", msg]);
    }
    await page.close();
  });
});

/** Answers "Annulla" to the question whether to recognise a scan's text. */
async function declineRecognition(page) {
  await dialogShown(page, 60_000);
  assert.match(await page.$eval("#dlgText", (t) => t.textContent), /è una scansione\. Riconosco il testo\?/);
  await page.click("#dlgChange");
}

describe("refusals", () => {
  const cases = [
    // A scan is refused once the user declines to have its text recognised.
    ["a scan without text", () => file("pdfjs-issue7229.pdf", corpus("pdfjs-issue7229.pdf"), { type: PDF }), "«pdfjs-issue7229.pdf» non contiene testo selezionabile: probabilmente è una scansione.", true],
    ["random bytes", () => file("rotto.pdf", Buffer.from("this is not a PDF at all, just some text\n".repeat(20))), "Non riesco ad aprire «rotto.pdf»: il file potrebbe essere danneggiato."],
    ["a PDF by its type alone", () => file("senza-estensione", Buffer.from("%PDF-1.4 garbage"), { type: PDF }), "Non riesco ad aprire «senza-estensione»: il file potrebbe essere danneggiato."],
  ];
  for (const [what, make, msg, scan] of cases) {
    it(`refuses ${what}, naming the file and keeping it in its slot, marked`, T, async () => {
      const page = await env.page();
      // The refused file on the right as well as on the left: the message names it either way.
      for (const order of [0, 1]) {
        const files = order === 0 ? [make(), other()] : [other(), make()];
        // The same message again, not the first one still on screen.
        await page.evaluate(() => document.querySelector("#toast").classList.remove("show"));
        await dragFiles(page, "#landing", files, { x: 5, y: 80 });
        if (scan) await declineRecognition(page);
        await toastShows(page, msg, 60_000);
        assert.equal(await page.$eval("#busy", (b) => b.hidden), true);
        assert.equal(await page.$eval("#ws", (w) => w.hidden), true);
        const name = files[order].name;
        assert.deepEqual(await slotNames(page), order === 0 ? [name, "altra.pdf"] : ["altra.pdf", name]);
        assert.deepEqual(await slotWhy(page), order === 0 ? [msg, ""] : ["", msg]);
      }
      await page.close();
    });
  }

  it("leaves a scan's refusal to the core, which answers the extraction record with the message", T, async () => {
    const page = await env.page();
    const answers = [];
    // The bodies are awaited after the toast: the message can show before a handler here reads it.
    page.on("response", (res) => {
      if (res.request().method() === "PUT" && /\/api\/docs\/[^/]+\/pdf$/.test(new URL(res.url()).pathname)) {
        answers.push(res.json().then((body) => ({ status: res.status(), body })));
      }
    });
    const msg = "«pdfjs-issue7229.pdf» non contiene testo selezionabile: probabilmente è una scansione.";
    await dragFiles(page, "#landing", [file("pdfjs-issue7229.pdf", corpus("pdfjs-issue7229.pdf"), { type: PDF }), other()], { x: 5, y: 80 });
    await declineRecognition(page);
    await toastShows(page, msg, 60_000);
    const refusal = (await Promise.all(answers)).find((a) => a.status === 422);
    assert.deepEqual(refusal?.body, { error: msg, user: true });
    await page.close();
  });

  it("says so when pdf.js cannot be loaded, and tries again next time", T, async () => {
    const page = await env.page();
    await page.route(/vendor\/pdfjs\/pdf\.min\.mjs/, (route) => route.abort());
    await dragFiles(page, "#landing", [file("relazione.pdf", report(), { type: PDF }), other()], { x: 5, y: 80 });
    await toastShows(page, "Per aprire i PDF serve una connessione a internet la prima volta.");
    await page.unroute(/vendor\/pdfjs\/pdf\.min\.mjs/);
    await dragFiles(page, "#landing", [file("relazione.pdf", report(), { type: PDF }), other()], { x: 5, y: 80 });
    await workspaceShown(page);
    await page.close();
  });
});
