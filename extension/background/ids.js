// Identifier rules and random ids. A value must match its rule as a whole.

export const REQUEST_ID_RE = /^[A-Za-z0-9_-]{8,96}$/;
export const SERVICE_ID_RE = /^[A-Za-z0-9_-]{6,160}$/;
export const WEB_ID_RE = /^[A-Za-z0-9_-]{8,80}$/;
export const TOKEN_RE = /^[A-Za-z0-9._~-]{16,240}$/;
export const INSTALLATION_ID_RE = /^[A-Za-z0-9_-]{16,96}$/;
export const ERROR_CODE_RE = /^[A-Z0-9_]{3,80}$/;

const test = (re) => (value) => typeof value === "string" && re.test(value);
export const isRequestId = test(REQUEST_ID_RE);
export const isServiceId = test(SERVICE_ID_RE);
export const isWebId = test(WEB_ID_RE);
export const isToken = test(TOKEN_RE);
export const isInstallationId = test(INSTALLATION_ID_RE);
export const isErrorCode = test(ERROR_CODE_RE);

export function base64UrlFromBytes(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 1) binary += String.fromCharCode(bytes[i]);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** 18 random bytes from the platform's cryptographic generator, base64url without padding (24 chars). */
export function randomId() {
  const bytes = new Uint8Array(18);
  crypto.getRandomValues(bytes);
  return base64UrlFromBytes(bytes);
}

/** A new installation id: 36 lower-case hex digits. */
export function newInstallationId() {
  const bytes = new Uint8Array(18);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function isParseableDate(value) {
  return typeof value === "string" && value.length > 0 && !Number.isNaN(Date.parse(value));
}

export function isPlainObject(value) {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** True when `value` is a plain object whose keys are all in `allowed` and include every `required` key. */
export function hasExactKeys(value, required, optional = []) {
  if (!isPlainObject(value)) return false;
  const keys = Object.keys(value);
  for (const key of keys) if (!required.includes(key) && !optional.includes(key)) return false;
  return required.every((key) => Object.prototype.hasOwnProperty.call(value, key));
}
