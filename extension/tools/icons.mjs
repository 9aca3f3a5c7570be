// The toolbar and store icons, drawn at build time: a blue rounded square with a light "N".
import { crc32, zlibStored } from "./checksums.mjs";

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}

export function makeIcon(size) {
  const rows = [];
  const radius = size * 0.22;
  const stroke = Math.max(1, Math.round(size * 0.12));
  const left = Math.round(size * 0.28);
  const right = size - 1 - left;
  const top = Math.round(size * 0.25);
  const bottom = size - 1 - top;
  for (let y = 0; y < size; y += 1) {
    const row = [0];
    for (let x = 0; x < size; x += 1) {
      const dx = Math.max(radius - x - 0.5, x + 0.5 - (size - radius), 0);
      const dy = Math.max(radius - y - 0.5, y + 0.5 - (size - radius), 0);
      const inside = dx * dx + dy * dy <= radius * radius;
      let color = [31, 95, 191, inside ? 255 : 0];
      if (inside && y >= top && y <= bottom) {
        const t = (y - top) / Math.max(1, bottom - top);
        const diagonal = left + t * (right - left);
        const onStem = (x >= left && x < left + stroke) || (x > right - stroke && x <= right);
        const onDiagonal = x >= left && x <= right && Math.abs(x - diagonal) < stroke * 0.75;
        if (onStem || onDiagonal) color = [245, 248, 252, 255];
      }
      row.push(...color);
    }
    rows.push(Buffer.from(row));
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", zlibStored(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
