// The host script's fetch for the GTK window, in node: every body that window's custom
// scheme cannot carry (Blob, FormData, stream) is sent as bytes with its content type,
// and everything else goes out exactly as the page made it.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import * as esbuild from "esbuild";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");

let host;
let dir;

before(async () => {
  const out = await esbuild.build({
    entryPoints: [join(ROOT, "page", "host.ts")],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    logLevel: "silent",
  });
  dir = mkdtempSync(join(tmpdir(), "bivera-host-"));
  const file = join(dir, "host.mjs");
  writeFileSync(file, out.outputFiles[0].text);
  // No host handler here: the script only defines its helpers.
  globalThis.window = globalThis;
  host = await import(pathToFileURL(file).href);
});

after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** What the wrapped fetch hands on: the input and init of the one call. */
function recorder() {
  const calls = [];
  const send = async (input, init) => {
    calls.push({ input, init });
    return new Response("ok");
  };
  return { calls, fetch: host.withByteBodies(send) };
}

const bytesOf = async (body) => Buffer.from(await new Response(body).arrayBuffer()).toString("latin1");

describe("withByteBodies", () => {
  test("a Blob, a File and a stream become bytes, the Blob's type becoming the request's", async () => {
    const stream = () => new Blob(["streamed"]).stream();
    const cases = [
      [new Blob(["%PDF-1.4 x"], { type: "application/pdf" }), "%PDF-1.4 x", "application/pdf"],
      [new File(["PK\x03\x04"], "a.docx", { type: "" }), "PK\x03\x04", null],
      [stream(), "streamed", null],
    ];
    for (const [body, text, type] of cases) {
      const r = recorder();
      await r.fetch("api/docs?name=a", { method: "POST", body, duplex: "half" });
      const { init } = r.calls[0];
      assert.ok(init.body instanceof ArrayBuffer, `${body.constructor.name} sent as bytes`);
      assert.equal(await bytesOf(init.body), text);
      assert.equal(init.method, "POST");
      assert.equal(init.headers.get("content-type"), type);
    }
  });

  test("a type the request names wins over the Blob's, and its other headers stay", async () => {
    const r = recorder();
    const blob = new Blob(["{}"], { type: "text/plain" });
    await r.fetch("api/compare", { method: "POST", body: blob, headers: { "Content-Type": "application/json", "X-Bivera-Token": "t" } });
    const h = r.calls[0].init.headers;
    assert.equal(h.get("content-type"), "application/json");
    assert.equal(h.get("x-bivera-token"), "t");
  });

  test("FormData goes as its multipart bytes with their boundary", async () => {
    const r = recorder();
    const form = new FormData();
    form.append("name", "relazione.docx");
    await r.fetch("api/docs", { method: "POST", body: form });
    const { init } = r.calls[0];
    const type = init.headers.get("content-type");
    assert.match(type, /^multipart\/form-data; boundary=/);
    const boundary = type.split("boundary=")[1];
    const text = await bytesOf(init.body);
    assert.ok(text.includes(boundary) && text.includes("relazione.docx"), text);
  });

  test("strings, bytes, form text and no body pass untouched, the same objects", async () => {
    const bodies = [undefined, null, '{"a":"d1"}', new ArrayBuffer(3), new Uint8Array([1, 2]), new URLSearchParams("a=1")];
    for (const body of bodies) {
      const r = recorder();
      const init = { method: "PUT", body };
      await r.fetch("api/docs/d1/pdf", init);
      assert.equal(r.calls[0].init, init);
      assert.equal(r.calls[0].input, "api/docs/d1/pdf");
    }
    const r = recorder();
    await r.fetch("api/launch");
    assert.deepEqual(r.calls, [{ input: "api/launch", init: undefined }]);
  });

  test("a Request with a body is made again with its bytes; a GET Request is left alone", async () => {
    const r = recorder();
    const req = new Request("http://app.invalid/api/docs", { method: "POST", body: new Blob(["abc"]), headers: { "X-A": "1" } });
    await r.fetch(req);
    const sent = r.calls[0].input;
    assert.notEqual(sent, req);
    assert.equal(sent.method, "POST");
    assert.equal(sent.headers.get("x-a"), "1");
    assert.equal(await sent.text(), "abc");

    const get = new Request("http://app.invalid/api/launch");
    const r2 = recorder();
    await r2.fetch(get);
    assert.equal(r2.calls[0].input, get);
  });
});
