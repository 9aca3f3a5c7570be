import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { UyapApiClient, retryAfterDelay } from "../background/api-client.js";
import { UyapApiError, codeFromBody } from "../background/errors.js";
import { scriptedFetch, envelope } from "./helpers/fakes.mjs";

const NOW = Date.parse("2025-03-01T10:00:00.000Z");

function clientWith(answers, extra = {}) {
  const net = scriptedFetch(answers);
  const sleeps = [];
  const client = new UyapApiClient({
    fetch: net.fetch,
    now: () => NOW,
    sleep: async (ms) => sleeps.push(ms),
    random: () => 0.5,
    getCredential: async () => extra.credential ?? "bridge-credential-0123456789abcdef",
    apiBase: "https://api.example.test/api/v1/norvak/integrations/uyap",
  });
  return { client, calls: net.calls, sleeps };
}

async function failure(promise) {
  try {
    await promise;
  } catch (error) {
    assert.ok(error instanceof UyapApiError, String(error));
    return { code: error.code, status: error.status };
  }
  assert.fail("expected a failure");
}

test("every attempt is signed with fresh nonce and timestamp over identical bytes", async () => {
  const { client, calls } = clientWith([{ status: 503, json: {} }, envelope({ ok: 1 })]);
  const data = await client.requestData({
    method: "POST",
    path: "heartbeat",
    auth: true,
    json: { b: 2, a: 1 },
    idempotencyKey: "uyap_heartbeat_abc",
    requestId: "req_12345678",
  });
  assert.deepEqual(data, { ok: 1 });
  assert.equal(calls.length, 2);
  const [first, second] = calls;
  assert.equal(first.url, "https://api.example.test/api/v1/norvak/integrations/uyap/heartbeat");
  assert.equal(first.body.toString(), '{"a":1,"b":2}');
  assert.deepEqual(first.body, second.body);
  const hash = createHash("sha256").update(first.body).digest("base64url");
  for (const call of calls) {
    assert.equal(call.headers["X-Bridge-Body-SHA256"], hash);
    assert.equal(call.headers["X-Bridge-Protocol-Version"], "1");
    assert.equal(call.headers["X-Bridge-Request-Id"], "req_12345678");
    assert.equal(call.headers["X-Bridge-Timestamp"], "2025-03-01T10:00:00.000Z");
    assert.equal(call.headers.Authorization, "Bridge bridge-credential-0123456789abcdef");
    assert.equal(call.headers["Idempotency-Key"], "uyap_heartbeat_abc");
    assert.equal(call.headers["Content-Type"], "application/json");
    assert.equal(call.headers.Accept, "application/json");
    assert.equal(call.init.credentials, "omit");
    assert.equal(call.init.redirect, "error");
    assert.equal(call.init.cache, "no-store");
    assert.equal(call.init.referrerPolicy, "no-referrer");
  }
  assert.notEqual(first.headers["X-Bridge-Nonce"], second.headers["X-Bridge-Nonce"]);
  assert.match(first.headers["X-Bridge-Nonce"], /^[A-Za-z0-9_-]{24}$/);
});

test("a body-less request hashes the empty string and a form hashes its encoded bytes", async () => {
  const { client, calls } = clientWith([envelope(null), envelope({})]);
  await client.requestData({ method: "DELETE", path: "connections/current", auth: true, idempotencyKey: "k-1" });
  assert.equal(calls[0].headers["X-Bridge-Body-SHA256"], "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  assert.equal(calls[0].headers["Content-Type"], undefined);
  await client.requestData({
    method: "POST",
    path: "x",
    auth: true,
    form: [{ name: "file", fileName: "a.pdf", contentType: "application/pdf", bytes: new Uint8Array([1, 2, 3]) }],
  });
  assert.match(calls[1].headers["Content-Type"], /^multipart\/form-data; boundary=/);
  assert.equal(calls[1].headers["X-Bridge-Body-SHA256"], createHash("sha256").update(calls[1].body).digest("base64url"));
});

test("retry policy: which calls repeat, how long they wait and what is reported", async () => {
  const cases = [
    {
      name: "503 asking for 30 s waits 5000 ms, then succeeds",
      call: { method: "GET", path: "s" },
      answers: [{ status: 503, headers: { "retry-after": "30" }, json: {} }, envelope(1)],
      sleeps: [5000],
      result: 1,
    },
    {
      name: "429 with an HTTP date waits the difference",
      call: { method: "GET", path: "s" },
      answers: [{ status: 429, headers: { "retry-after": new Date(NOW + 2000).toUTCString() }, json: {} }, envelope(1)],
      sleeps: [2000],
      result: 1,
    },
    {
      name: "429 three times is reported with its status code",
      call: { method: "GET", path: "s" },
      answers: [{ status: 429, headers: { "retry-after": "1" }, json: { success: false, message: "", data: null } }],
      sleeps: [1000, 1000],
      error: { code: "HTTP_429", status: 429 },
    },
    {
      name: "a POST without key and not retryable is never repeated",
      call: { method: "POST", path: "p", json: {} },
      answers: [{ status: 503, headers: { "retry-after": "1" }, json: {} }],
      sleeps: [],
      error: { code: "HTTP_503", status: 503 },
    },
    {
      name: "network failures back off 250 ms per attempt plus jitter",
      call: { method: "POST", path: "p", json: {}, retryable: true },
      answers: [new TypeError("Failed to fetch")],
      sleeps: [300, 550],
      error: { code: "NETWORK_ERROR", status: 0 },
    },
    {
      name: "an own attempt count above 3 is capped",
      call: { method: "GET", path: "s", attempts: 7 },
      answers: [new TypeError("Failed to fetch")],
      sleeps: [300, 550],
      error: { code: "NETWORK_ERROR", status: 0 },
    },
    {
      name: "an unusable retry-after falls back to the back-off",
      call: { method: "GET", path: "s", attempts: 2 },
      answers: [{ status: 502, headers: { "retry-after": "soon" }, text: "" }, envelope("x")],
      sleeps: [300],
      result: "x",
    },
  ];
  for (const c of cases) {
    const { client, calls, sleeps } = clientWith(c.answers.slice());
    if (c.error) assert.deepEqual(await failure(client.requestData(c.call)), c.error, c.name);
    else assert.deepEqual(await client.requestData(c.call), c.result, c.name);
    assert.deepEqual(sleeps, c.sleeps, c.name);
    assert.equal(calls.length, c.sleeps.length + 1, c.name);
  }
});

test("a timeout is reported as REQUEST_TIMEOUT", async () => {
  const net = scriptedFetch([
    ({ init }) =>
      new Promise((_, reject) => init.signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
  ]);
  const client = new UyapApiClient({ fetch: net.fetch, sleep: async () => {}, apiBase: "https://a.test" });
  assert.deepEqual(await failure(client.requestData({ method: "POST", path: "p", json: {}, timeoutMs: 20 })), {
    code: "REQUEST_TIMEOUT",
    status: 0,
  });
});

test("answers are checked: envelope, size, JSON and error codes", async () => {
  const cases = [
    [{ status: 200, text: "<html>" }, { code: "INVALID_API_RESPONSE", status: 502 }],
    [{ status: 200, json: { success: true, message: "ok" } }, { code: "INVALID_API_RESPONSE", status: 502 }],
    [{ status: 200, text: "" }, { code: "INVALID_API_RESPONSE", status: 502 }],
    [{ status: 200, text: "x".repeat(1048577) }, { code: "API_RESPONSE_TOO_LARGE", status: 502 }],
    [{ status: 200, json: { success: false, message: "Pairing token expired", data: null } }, { code: "PAIRING_TOKEN_EXPIRED", status: 400 }],
    [{ status: 400, text: "Bad things" }, { code: "HTTP_400", status: 400 }],
    [{ status: 409, json: { success: false, message: "x", error: { code: "NONCE_REUSED" } } }, { code: "NONCE_REUSED", status: 409 }],
    [{ status: 401, json: { success: false, message: "", error: { code: "bad code" } } }, { code: "HTTP_401", status: 401 }],
  ];
  for (const [answer, expected] of cases) {
    const { client } = clientWith([answer]);
    assert.deepEqual(await failure(client.requestData({ method: "POST", path: "p", json: {} })), expected, JSON.stringify(expected));
  }
});

test("codes are drawn from error.code, else from the folded message", () => {
  const cases = [
    [{ error: { code: "BRIDGE_SIGNATURE_INVALID" }, message: "x" }, 401, "BRIDGE_SIGNATURE_INVALID"],
    [{ message: "Connection not found" }, 404, "CONNECTION_NOT_FOUND"],
    [{ message: "  --Zaman aşımı: süre doldu!  " }, 400, "ZAMAN_A_IMI_S_RE_DOLDU"],
    [{ message: "ab" }, 400, "HTTP_400"],
    [{ message: "y".repeat(200) }, 400, "Y".repeat(80)],
    [null, 500, "HTTP_500"],
  ];
  for (const [body, status, code] of cases) assert.equal(codeFromBody(body, status), code);
});

test("a call that needs the credential fails without one and sends nothing", async () => {
  const net = scriptedFetch([envelope({})]);
  const client = new UyapApiClient({ fetch: net.fetch, getCredential: async () => null, apiBase: "https://a.test" });
  assert.deepEqual(await failure(client.requestData({ method: "POST", path: "heartbeat", auth: true, json: {} })), {
    code: "PAIRING_REQUIRED",
    status: 401,
  });
  assert.equal(net.calls.length, 0);
});

test("retry-after parsing is clamped to 0..5000 ms", () => {
  assert.equal(retryAfterDelay("0", NOW), 0);
  assert.equal(retryAfterDelay("2.5", NOW), 2500);
  assert.equal(retryAfterDelay("86400", NOW), 5000);
  assert.equal(retryAfterDelay(new Date(NOW - 60000).toUTCString(), NOW), 0);
  assert.equal(retryAfterDelay("-3", NOW), 0);
  assert.equal(retryAfterDelay("yarın", NOW), null);
  assert.equal(retryAfterDelay(null, NOW), null);
});
