// Signed client of the service's bridge endpoints. Every attempt carries a fresh timestamp and nonce;
// the body is prepared once so that every attempt sends identical bytes under one body hash.
import {
  API_BASE,
  DEFAULT_TIMEOUT_MS,
  EXTENSION_PROTOCOL_VERSION,
  MAX_ATTEMPTS,
  MAX_RESPONSE_BYTES,
  MAX_RETRY_AFTER_MS,
} from "./constants.js";
import { canonicalJson, sha256Base64Url, utf8 } from "./hashing.js";
import { encodeMultipart } from "./multipart.js";
import { randomId, isPlainObject } from "./ids.js";
import { UyapApiError, codeFromBody } from "./errors.js";

const RETRYABLE_STATUSES = new Set([429, 500, 502, 503, 504]);

/** Wait before a retry as "retry-after" says (seconds or an HTTP date), clamped to 0..5000 ms; null when unusable. */
export function retryAfterDelay(header, nowMs) {
  if (typeof header !== "string" || header.trim() === "") return null;
  const text = header.trim();
  let ms;
  if (/^-?\d+(\.\d+)?$/.test(text)) ms = Number(text) * 1000;
  else {
    const at = Date.parse(text);
    if (Number.isNaN(at)) return null;
    ms = at - nowMs;
  }
  return Math.min(MAX_RETRY_AFTER_MS, Math.max(0, ms));
}

export function backoffDelay(attempt, random) {
  return 250 * attempt + Math.floor(random() * 100);
}

export function attemptsFor(call) {
  const repeatable = call.method === "GET" || Boolean(call.idempotencyKey) || call.retryable === true;
  if (!repeatable) return 1;
  const wanted = Number.isInteger(call.attempts) && call.attempts > 0 ? call.attempts : MAX_ATTEMPTS;
  return Math.min(wanted, MAX_ATTEMPTS);
}

export class UyapApiClient {
  /**
   * deps: { fetch, now () => ms, sleep (ms) => Promise, random () => [0,1), getCredential () => Promise<string|null>,
   *         apiBase }
   */
  constructor(deps = {}) {
    this.fetch = deps.fetch || ((...args) => globalThis.fetch(...args));
    this.now = deps.now || (() => Date.now());
    this.sleep = deps.sleep || ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.random = deps.random || Math.random;
    this.getCredential = deps.getCredential || (async () => null);
    this.apiBase = deps.apiBase || API_BASE;
  }

  /**
   * call: { method, path, json?, form?, auth?, idempotencyKey?, retryable?, attempts?, timeoutMs?, requestId? }
   * Resolves with the envelope's data; rejects with UyapApiError.
   */
  async requestData(call) {
    const method = call.method || "GET";
    const requestId = call.requestId || randomId();
    let credential = null;
    if (call.auth) {
      credential = await this.getCredential();
      if (!credential) throw new UyapApiError("PAIRING_REQUIRED", 401);
    }

    let bodyBytes = null;
    let contentType = null;
    if (call.form) {
      const encoded = encodeMultipart(call.form);
      bodyBytes = encoded.bytes;
      contentType = encoded.contentType;
    } else if (call.json !== undefined) {
      bodyBytes = utf8(canonicalJson(call.json));
      contentType = "application/json";
    }
    const bodyHash = await sha256Base64Url(bodyBytes || new Uint8Array(0));
    const attempts = attemptsFor({ ...call, method });
    const timeoutMs = call.timeoutMs || DEFAULT_TIMEOUT_MS;
    const url = this.apiBase + "/" + call.path.replace(/^\/+/, "");

    for (let attempt = 1; ; attempt += 1) {
      const headers = {
        Accept: "application/json",
        "X-Bridge-Protocol-Version": String(EXTENSION_PROTOCOL_VERSION),
        "X-Bridge-Request-Id": requestId,
        "X-Bridge-Timestamp": new Date(this.now()).toISOString(),
        "X-Bridge-Nonce": randomId(),
        "X-Bridge-Body-SHA256": bodyHash,
      };
      if (contentType) headers["Content-Type"] = contentType;
      if (credential) headers.Authorization = "Bridge " + credential;
      if (call.idempotencyKey) headers["Idempotency-Key"] = call.idempotencyKey;

      const controller = new AbortController();
      let timedOut = false;
      const timer = setTimeout(() => {
        timedOut = true;
        controller.abort();
      }, timeoutMs);
      let response;
      let text;
      try {
        response = await this.fetch(url, {
          method,
          headers,
          body: bodyBytes || undefined,
          credentials: "omit",
          cache: "no-store",
          redirect: "error",
          referrerPolicy: "no-referrer",
          signal: controller.signal,
        });
        text = await response.text();
      } catch (error) {
        clearTimeout(timer);
        if (attempt < attempts) {
          await this.sleep(backoffDelay(attempt, this.random));
          continue;
        }
        if (timedOut) throw new UyapApiError("REQUEST_TIMEOUT", 0);
        throw new UyapApiError("NETWORK_ERROR", 0);
      }
      clearTimeout(timer);

      const status = response.status;
      if (text.length > MAX_RESPONSE_BYTES) throw new UyapApiError("API_RESPONSE_TOO_LARGE", 502);

      if (RETRYABLE_STATUSES.has(status) && attempt < attempts) {
        const header = response.headers.get("retry-after");
        const delay = retryAfterDelay(header, this.now());
        await this.sleep(delay === null ? backoffDelay(attempt, this.random) : delay);
        continue;
      }

      const success = status >= 200 && status < 300;
      let body = null;
      if (text.length > 0) {
        try {
          body = JSON.parse(text);
        } catch {
          if (success) throw new UyapApiError("INVALID_API_RESPONSE", 502);
          throw new UyapApiError("HTTP_" + status, status);
        }
      }
      if (!success) throw new UyapApiError(codeFromBody(body, status), status);
      if (
        !isPlainObject(body) ||
        typeof body.success !== "boolean" ||
        typeof body.message !== "string" ||
        !Object.prototype.hasOwnProperty.call(body, "data")
      ) {
        throw new UyapApiError("INVALID_API_RESPONSE", 502);
      }
      if (!body.success) throw new UyapApiError(codeFromBody(body, 400), 400);
      return body.data;
    }
  }
}
