// Our own multipart/form-data encoder: the body must exist as bytes before the request so that the
// body hash covers exactly what is sent (a FormData body would be encoded by the browser later).
import { randomId } from "./ids.js";
import { utf8 } from "./hashing.js";

// The browsers' escaping for names in form-data headers: quote, CR and LF percent-encoded.
const escapeHeaderValue = (text) => String(text).replace(/"/g, "%22").replace(/\r/g, "%0D").replace(/\n/g, "%0A");

/**
 * fields: [{ name, value }] for texts, [{ name, fileName, contentType, bytes }] for files.
 * Returns { bytes, contentType }.
 */
export function encodeMultipart(fields, boundary = "----NorvakBridge" + randomId()) {
  const chunks = [];
  for (const field of fields) {
    let head = "--" + boundary + "\r\n" + 'Content-Disposition: form-data; name="' + escapeHeaderValue(field.name) + '"';
    if (field.bytes !== undefined) {
      head += '; filename="' + escapeHeaderValue(field.fileName || "blob") + '"\r\n';
      head += "Content-Type: " + (field.contentType || "application/octet-stream") + "\r\n\r\n";
      chunks.push(utf8(head), field.bytes instanceof Uint8Array ? field.bytes : new Uint8Array(field.bytes), utf8("\r\n"));
    } else {
      chunks.push(utf8(head + "\r\n\r\n" + String(field.value) + "\r\n"));
    }
  }
  chunks.push(utf8("--" + boundary + "--\r\n"));
  const total = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.length;
  }
  return { bytes, contentType: "multipart/form-data; boundary=" + boundary };
}
