// A recorded PDF page (the 2D-context calls pdf.js made for it) written out as SVG, for
// print engines that keep a canvas only as a picture (WebKitGTK): SVG paths, text and
// pictures print as vector, with the text in pdf.js's own fonts. Only what pdf.js's usual
// drawing uses is translated; a page that uses anything else (gradients, patterns, Path2D
// glyphs, arcs, blending, shadows) gives null, and the caller keeps its canvas.

import type { Op, RecordedPage, RecordJob } from "./record";

const SVG_NS = "http://www.w3.org/2000/svg";

/** One step of a recorded Path2D: a command and its numbers, or another path placed in it. */
type PathStep = [string, number[]] | ["add", RecordedPath, DOMMatrix | null];

/** A Path2D that keeps its own steps, so that a page drawn with it can be written as SVG. */
export interface RecordedPath extends Path2D {
  steps: PathStep[];
}

let pathsRecorded = false;

/**
 * From now on every Path2D the page makes keeps its steps (pdf.js builds the page's shapes,
 * and some glyphs, as Path2D objects, whose contents cannot be read back). For the print
 * engines that need the SVG pages only; once, when the page starts.
 */
export function recordPaths(): void {
  if (pathsRecorded || typeof Path2D === "undefined") return;
  pathsRecorded = true;
  const Base = Path2D;
  class Recording extends Base {
    steps: PathStep[] = [];
    constructor(from?: Path2D | string) {
      super(from as Path2D);
      if (from instanceof Base) {
        const src = (from as Partial<RecordedPath>).steps;
        this.steps = src ? [["add", from as RecordedPath, null]] : [["opaque", []]];
      } else if (typeof from === "string") this.steps = [["opaque", []]];
    }
  }
  const P = Recording.prototype as unknown as Record<string, unknown>;
  for (const name of ["moveTo", "lineTo", "bezierCurveTo", "quadraticCurveTo", "rect", "closePath", "arc", "arcTo", "ellipse", "roundRect"]) {
    const real = (Base.prototype as unknown as Record<string, (...a: unknown[]) => unknown>)[name];
    if (typeof real !== "function") continue;
    P[name] = function (this: Recording, ...a: unknown[]) {
      this.steps.push([name, a.map(Number)]);
      return real.apply(this, a);
    };
  }
  const addPath = Base.prototype.addPath;
  P["addPath"] = function (this: Recording, path: Path2D, m?: DOMMatrix2DInit) {
    const src = (path as Partial<RecordedPath>).steps;
    this.steps.push(src ? ["add", path as RecordedPath, m ? DOMMatrix.fromMatrix(m) : null] : ["opaque", []]);
    return addPath.call(this, path, m);
  };
  (globalThis as unknown as { Path2D: typeof Path2D }).Path2D = Recording;
}

interface GState {
  m: DOMMatrix;
  fill: string;
  stroke: string;
  lineWidth: number;
  lineCap: string;
  lineJoin: string;
  miterLimit: number;
  dash: number[];
  dashOffset: number;
  alpha: number;
  font: string;
  /** The id of the clip in force (an intersection of every clip so far), or "". */
  clip: string;
}

/** Calls that change nothing drawn, or only what this writer does not need. */
const IGNORED_CALLS = new Set(["drawFocusIfNeeded"]);
/** Properties whose value does not change the drawing here, whatever it is. */
const IGNORED_PROPS = new Set(["imageSmoothingEnabled", "imageSmoothingQuality", "fontKerning", "textRendering", "direction", "lang"]);

/** Numbers in SVG attributes: three decimals are well under a printed dot. */
const n = (v: number) => (Math.abs(v) < 1e-9 ? "0" : String(Math.round(v * 1000) / 1000));

class Unsupported extends Error {}

/** Why the last page could not be written, for the developer console. */
let lastRefusal = "";

function color(v: unknown): string {
  if (typeof v !== "string") throw new Unsupported("a gradient or pattern");
  return v;
}

function esc(s: string): string {
  return s.replace(/[&<>"]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&quot;"));
}

function matrixAttr(m: DOMMatrix): string {
  return `matrix(${n(m.a)} ${n(m.b)} ${n(m.c)} ${n(m.d)} ${n(m.e)} ${n(m.f)})`;
}

/** The address of a picture argument, or throws when it has none. */
function pictureUrl(v: unknown, urls: Map<unknown, string>): { url: string; w: number; h: number } {
  let u = urls.get(v);
  if (v instanceof HTMLImageElement) {
    u ??= v.src;
    urls.set(v, u);
    return { url: u, w: v.naturalWidth, h: v.naturalHeight };
  }
  if (v instanceof HTMLCanvasElement) {
    u ??= v.toDataURL("image/png");
    urls.set(v, u);
    return { url: u, w: v.width, h: v.height };
  }
  throw new Unsupported("a picture of another kind");
}

/** The SVG markup of a recorded page of w × h canvas pixels, or null when it cannot be written. */
export function pageSvgMarkup(ops: Op[], w: number, h: number): string | null {
  const stack: GState[] = [];
  let g: GState = {
    m: new DOMMatrix(),
    fill: "#000",
    stroke: "#000",
    lineWidth: 1,
    lineCap: "butt",
    lineJoin: "miter",
    miterLimit: 10,
    dash: [],
    dashOffset: 0,
    alpha: 1,
    font: "10px sans-serif",
    clip: "",
  };
  // The current path in canvas pixels (points are placed by the transform of their call).
  let path = "";
  let clips = 0;
  const defs: string[] = [];
  const body: string[] = [];
  // Elements under one clip are grouped: one group per run rather than one per element.
  let openClip: string | null = null;
  const urls = new Map<unknown, string>();

  const emit = (el: string) => {
    const want = g.clip || null;
    if (openClip !== want) {
      if (openClip) body.push("</g>");
      if (want) body.push(`<g clip-path="url(#${want})">`);
      openClip = want;
    }
    body.push(el);
  };
  const pt = (x: number, y: number) => {
    const p = g.m.transformPoint({ x, y });
    return `${n(p.x)} ${n(p.y)}`;
  };
  const alphaAttr = (kind: "fill" | "stroke") => (g.alpha < 1 ? ` ${kind}-opacity="${n(g.alpha)}"` : "");
  const strokeAttrs = () => {
    // The path is in canvas pixels, so the pen is too: its width scaled by the transform.
    const scale = Math.sqrt(Math.abs(g.m.a * g.m.d - g.m.b * g.m.c)) || 1;
    let a = ` fill="none" stroke="${esc(g.stroke)}" stroke-width="${n(g.lineWidth * scale)}"`;
    if (g.lineCap !== "butt") a += ` stroke-linecap="${g.lineCap}"`;
    if (g.lineJoin !== "miter") a += ` stroke-linejoin="${g.lineJoin}"`;
    if (g.miterLimit !== 4) a += ` stroke-miterlimit="${n(g.miterLimit)}"`;
    if (g.dash.length) a += ` stroke-dasharray="${g.dash.map((d) => n(d * scale)).join(" ")}" stroke-dashoffset="${n(g.dashOffset * scale)}"`;
    return a + alphaAttr("stroke");
  };
  /** A recorded Path2D in canvas pixels, placed by the transform `m`. */
  const pathOf = (p: unknown, m: DOMMatrix, depth = 0): string => {
    const steps = (p as Partial<RecordedPath> | null)?.steps;
    if (!steps || depth > 8) throw new Unsupported("a Path2D not recorded");
    const at = (x: number, y: number) => {
      const q = m.transformPoint({ x, y });
      return `${n(q.x)} ${n(q.y)}`;
    };
    let d = "";
    for (const [cmd, v, mm] of steps) {
      const a = v as number[];
      switch (cmd) {
        case "moveTo":
          d += `M${at(a[0]!, a[1]!)}`;
          break;
        case "lineTo":
          d += `L${at(a[0]!, a[1]!)}`;
          break;
        case "bezierCurveTo":
          d += `C${at(a[0]!, a[1]!)} ${at(a[2]!, a[3]!)} ${at(a[4]!, a[5]!)}`;
          break;
        case "quadraticCurveTo":
          d += `Q${at(a[0]!, a[1]!)} ${at(a[2]!, a[3]!)}`;
          break;
        case "rect":
          d += `M${at(a[0]!, a[1]!)}L${at(a[0]! + a[2]!, a[1]!)}L${at(a[0]! + a[2]!, a[1]! + a[3]!)}L${at(a[0]!, a[1]! + a[3]!)}Z`;
          break;
        case "closePath":
          d += "Z";
          break;
        case "add":
          d += pathOf(v, mm ? m.multiply(mm as DOMMatrix) : m, depth + 1);
          break;
        default:
          throw new Unsupported(`a path with ${cmd}`);
      }
    }
    return d;
  };
  const rectPath = (x: number, y: number, rw: number, rh: number) =>
    `M${pt(x, y)}L${pt(x + rw, y)}L${pt(x + rw, y + rh)}L${pt(x, y + rh)}Z`;
  const text = (args: unknown[], stroke: boolean) => {
    const [s, x, y] = args as [string, number, number];
    if (typeof s !== "string") throw new Unsupported("text that is not a string");
    if (args.length > 3 && args[3] !== undefined) throw new Unsupported("text squeezed to a width");
    // Text is placed by its own transform, so a stroke keeps the pen of its user space.
    const paint = stroke
      ? ` fill="none" stroke="${esc(g.stroke)}" stroke-width="${n(g.lineWidth)}"${alphaAttr("stroke")}`
      : ` fill="${esc(g.fill)}"${alphaAttr("fill")}`;
    emit(
      `<text transform="${matrixAttr(g.m)}" x="${n(Number(x) || 0)}" y="${n(Number(y) || 0)}" style="font:${esc(g.font)};white-space:pre"${paint}>${esc(s)}</text>`,
    );
  };

  try {
    for (const [name, value, call] of ops) {
      if (!call) {
        switch (name) {
          case "fillStyle":
            g.fill = color(value);
            break;
          case "strokeStyle":
            g.stroke = color(value);
            break;
          case "lineWidth":
            if (Number(value) > 0) g.lineWidth = Number(value);
            break;
          case "lineCap":
            g.lineCap = String(value);
            break;
          case "lineJoin":
            g.lineJoin = String(value);
            break;
          case "miterLimit":
            g.miterLimit = Number(value);
            break;
          case "lineDashOffset":
            g.dashOffset = Number(value);
            break;
          case "globalAlpha":
            g.alpha = Number(value);
            break;
          case "font":
            g.font = String(value);
            break;
          case "globalCompositeOperation":
            if (value !== "source-over") throw new Unsupported(`blending ${String(value)}`);
            break;
          case "filter":
            if (value !== "none") throw new Unsupported("a filter");
            break;
          case "textAlign":
            if (value !== "start" && value !== "left") throw new Unsupported("aligned text");
            break;
          case "textBaseline":
            if (value !== "alphabetic") throw new Unsupported("text on another baseline");
            break;
          case "shadowBlur":
          case "shadowOffsetX":
          case "shadowOffsetY":
            if (Number(value) !== 0) throw new Unsupported("a shadow");
            break;
          case "shadowColor":
            break;
          case "letterSpacing":
          case "wordSpacing":
            if (value !== "0px") throw new Unsupported("spaced text");
            break;
          case "fontStretch":
          case "fontVariantCaps":
            if (value !== "normal") throw new Unsupported(`the property ${name}`);
            break;
          default:
            // Any other name is not part of a 2D context's drawing state (pdf.js keeps notes
            // of its own on the context): drawing does not depend on it.
            void IGNORED_PROPS;
        }
        continue;
      }
      const a = value as unknown[];
      const num = (i: number) => Number(a[i]);
      switch (name) {
        case "save":
          stack.push({ ...g, dash: g.dash.slice() });
          break;
        case "restore":
          if (stack.length) g = stack.pop()!;
          break;
        case "transform":
          g.m = g.m.multiply(new DOMMatrix([num(0), num(1), num(2), num(3), num(4), num(5)]));
          break;
        case "setTransform":
          g.m = a.length >= 6 ? new DOMMatrix([num(0), num(1), num(2), num(3), num(4), num(5)]) : DOMMatrix.fromMatrix((a[0] as DOMMatrix2DInit) ?? {});
          break;
        case "resetTransform":
          g.m = new DOMMatrix();
          break;
        case "translate":
          g.m = g.m.translate(num(0), num(1));
          break;
        case "scale":
          g.m = g.m.scale(num(0), num(1));
          break;
        case "rotate":
          g.m = g.m.rotate((num(0) * 180) / Math.PI);
          break;
        case "setLineDash":
          g.dash = Array.isArray(a[0]) ? (a[0] as number[]).map(Number) : [];
          break;
        case "beginPath":
          path = "";
          break;
        case "moveTo":
          path += `M${pt(num(0), num(1))}`;
          break;
        case "lineTo":
          path += `L${pt(num(0), num(1))}`;
          break;
        case "bezierCurveTo":
          path += `C${pt(num(0), num(1))} ${pt(num(2), num(3))} ${pt(num(4), num(5))}`;
          break;
        case "quadraticCurveTo":
          path += `Q${pt(num(0), num(1))} ${pt(num(2), num(3))}`;
          break;
        case "closePath":
          path += "Z";
          break;
        case "rect":
          path += rectPath(num(0), num(1), num(2), num(3));
          break;
        case "fill": {
          const own = a.length > 0 && typeof a[0] !== "string";
          const d = own ? pathOf(a[0], g.m) : path;
          const rule = own ? a[1] : a[0];
          if (d) emit(`<path d="${d}" fill="${esc(g.fill)}"${rule === "evenodd" ? ' fill-rule="evenodd"' : ""}${alphaAttr("fill")}/>`);
          break;
        }
        case "stroke": {
          const d = a.length ? pathOf(a[0], g.m) : path;
          if (d) emit(`<path d="${d}"${strokeAttrs()}/>`);
          break;
        }
        case "clip": {
          const own = a.length > 0 && typeof a[0] !== "string";
          const d = own ? pathOf(a[0], g.m) : path;
          const rule = own ? a[1] : a[0];
          const id = `c${++clips}`;
          const within = g.clip ? ` clip-path="url(#${g.clip})"` : "";
          defs.push(`<clipPath id="${id}"${within}><path d="${d || "M0 0"}"${rule === "evenodd" ? ' clip-rule="evenodd"' : ""}/></clipPath>`);
          g.clip = id;
          break;
        }
        case "fillRect":
          emit(`<path d="${rectPath(num(0), num(1), num(2), num(3))}" fill="${esc(g.fill)}"${alphaAttr("fill")}/>`);
          break;
        case "strokeRect":
          emit(`<path d="${rectPath(num(0), num(1), num(2), num(3))}"${strokeAttrs()}/>`);
          break;
        case "clearRect": {
          // Only a clear of the whole page before anything is drawn: the page starts blank.
          const whole = body.length === 0;
          if (!whole) throw new Unsupported("a clear over drawing");
          break;
        }
        case "fillText":
          text(a, false);
          break;
        case "strokeText":
          text(a, true);
          break;
        case "drawImage": {
          const pic = pictureUrl(a[0], urls);
          let sx = 0;
          let sy = 0;
          let sw = pic.w;
          let sh = pic.h;
          let dx: number;
          let dy: number;
          let dw = pic.w;
          let dh = pic.h;
          if (a.length === 3) [dx, dy] = [num(1), num(2)];
          else if (a.length === 5) [dx, dy, dw, dh] = [num(1), num(2), num(3), num(4)];
          else if (a.length === 9) [sx, sy, sw, sh, dx, dy, dw, dh] = [num(1), num(2), num(3), num(4), num(5), num(6), num(7), num(8)];
          else throw new Unsupported("a picture call");
          const op = g.alpha < 1 ? ` opacity="${n(g.alpha)}"` : "";
          emit(
            `<g transform="${matrixAttr(g.m)}"${op}><svg x="${n(dx)}" y="${n(dy)}" width="${n(dw)}" height="${n(dh)}" viewBox="${n(sx)} ${n(sy)} ${n(sw)} ${n(sh)}" preserveAspectRatio="none"><image width="${pic.w}" height="${pic.h}" href="${esc(pic.url)}" preserveAspectRatio="none"/></svg></g>`,
          );
          break;
        }
        default:
          if (!IGNORED_CALLS.has(name)) throw new Unsupported(`the call ${name}`);
      }
    }
  } catch (err) {
    if (err instanceof Unsupported) {
      lastRefusal = err.message;
      return null;
    }
    throw err;
  }
  if (openClip) body.push("</g>");
  return (
    `<svg xmlns="${SVG_NS}" viewBox="0 0 ${w} ${h}" width="${w / 2}" height="${h / 2}" style="display:block;width:100%;height:100%">` +
    `<defs>${defs.join("")}</defs>${body.join("")}</svg>`
  );
}

/** The page as an SVG element in place of its canvas, or null when it cannot be written. */
export function pageSvg(page: RecordedPage): SVGSVGElement | null {
  const markup = pageSvgMarkup(page.ops, page.cv.width, page.cv.height);
  if (markup === null) return null;
  const doc = new DOMParser().parseFromString(markup, "image/svg+xml");
  const root = doc.documentElement;
  if (!(root instanceof SVGSVGElement) || doc.querySelector("parsererror")) return null;
  return document.importNode(root, true);
}

/** Puts every recorded page of the job that can be written as SVG in place of its canvas. */
export function vectorPages(job: RecordJob, done: (page: RecordedPage) => void): void {
  let kept = 0;
  for (const page of job.pdf) {
    if (page.vector || !page.cv.isConnected) continue;
    let svg: SVGSVGElement | null = null;
    try {
      svg = pageSvg(page);
    } catch (err) {
      console.error(err);
    }
    if (!svg) {
      kept++;
      continue;
    }
    page.cv.replaceWith(svg);
    page.vector = true;
    done(page);
  }
  if (kept) console.info(`print: ${kept} of ${job.pdf.length} PDF pages kept as pictures (the last for ${lastRefusal})`);
}
