// Canonical JSON and SHA-256 hashing. The same canonical text is hashed and sent, so the service can
// check the body hash against the exact bytes it receives.
import { base64UrlFromBytes, isPlainObject } from "./ids.js";

const compareKeys = (a, b) => a.localeCompare(b);

// Written out by hand: JSON.stringify would put integer-like keys ("9", "10") first whatever the
// insertion order, so a sorted object could not be expressed through it.
function write(value, inArray) {
  if (value === undefined || typeof value === "function" || typeof value === "symbol") {
    return inArray ? "null" : undefined;
  }
  if (value !== null && typeof value === "object" && typeof value.toJSON === "function") {
    return write(value.toJSON(), inArray);
  }
  if (Array.isArray(value)) return "[" + value.map((item) => write(item, true)).join(",") + "]";
  if (isPlainObject(value)) {
    const parts = [];
    for (const key of Object.keys(value).sort(compareKeys)) {
      const text = write(value[key], false);
      if (text !== undefined) parts.push(JSON.stringify(key) + ":" + text);
    }
    return "{" + parts.join(",") + "}";
  }
  return JSON.stringify(value);
}

/** Arrays keep their order; object keys sorted by locale-aware comparison; undefined values dropped. */
export function canonicalJson(value) {
  const text = write(value, false);
  return text === undefined ? "null" : text;
}

export const utf8 = (text) => new TextEncoder().encode(text);

/** base64url SHA-256 (43 characters) of bytes or of a text's UTF-8 bytes. */
export async function sha256Base64Url(data) {
  const bytes = typeof data === "string" ? utf8(data) : data;
  const digest = await crypto.subtle.digest("SHA-256", bytes);
  return base64UrlFromBytes(new Uint8Array(digest));
}
