// Turns screenshots of the virtual display (XWD, as `xwd -root` writes them) into PNG files
// beside them, for looking at what a desktop test saw.
//
//   node xwd_png.mjs SHOT.xwd [SHOT.xwd ...]

import { readFileSync, writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

for (const path of process.argv.slice(2)) {
  const b = readFileSync(path);
  const u = (i) => b.readUInt32BE(i * 4);
  const [hsize, width, height, order, bpp, bpl, ncolors] = [u(0), u(4), u(5), u(7), u(11), u(12), u(19)];
  if (bpp !== 24 && bpp !== 32) throw new Error(`${path}: an XWD image of ${bpp} bits per pixel`);
  const n = bpp / 8;
  const off = hsize + ncolors * 12;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const i = off + y * bpl + x * n;
      const px = order === 0 ? [b[i + 2], b[i + 1], b[i]] : [b[i + n - 3], b[i + n - 2], b[i + n - 1]];
      raw.set(px, row + 1 + x * 3);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const png = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
  writeFileSync(path.replace(/\.xwd$/, ".png"), png);
}
