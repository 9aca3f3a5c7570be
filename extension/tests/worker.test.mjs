import { test } from "node:test";
import assert from "node:assert/strict";
import { BridgeWorker } from "../background/bridge-worker.js";
import { BridgeStorage } from "../background/storage.js";
import { UyapApiClient } from "../background/api-client.js";
import { createImportArming } from "../background/import-arming.js";
import { ERROR_MESSAGES } from "../background/errors.js";
import { FakeStorageArea, scriptedFetch, envelope } from "./helpers/fakes.mjs";

const ID = "efhemmendkdjdmojgpkgbpdenekmnegk";
const POPUP_URL = `chrome-extension://${ID}/popup/popup.html`;
const POPUP = { id: ID, url: POPUP_URL };
const PAGE = { id: ID, tab: { id: 7 }, frameId: 0, url: "https://norvak.com.tr/app/uyap-bridge", origin: "https://norvak.com.tr" };
const TOKEN = "pairing-token-0123456789";
const START = Date.parse("2025-03-01T10:00:00.000Z");

const connection = (overrides = {}) => ({ id: "conn-000001", status: "ACTIVE", tokenExpiresAt: "2025-04-01T00:00:00.000Z", ...overrides });
const exchangeAnswer = envelope({ bridgeToken: "b".repeat(40), connection: connection(), account: { userDisplayName: "  Ayşe Yılmaz ", organizationName: "Demo Hukuk Bürosu" } });

function setup({ answers = [exchangeAnswer], localRestrictable = true, sessionRestrictable = true, activeTabUrl = null, timers } = {}) {
  const clock = { now: START };
  const local = new FakeStorageArea({ restrictable: localRestrictable });
  const session = new FakeStorageArea({ restrictable: sessionRestrictable });
  const storage = new BridgeStorage({ local, session, now: () => clock.now });
  const net = scriptedFetch(answers);
  const client = new UyapApiClient({ fetch: net.fetch, now: () => clock.now, sleep: async () => {}, getCredential: () => storage.usableCredential() });
  const worker = new BridgeWorker({
    storage,
    client,
    now: () => clock.now,
    platform: {
      extensionId: ID,
      popupUrl: POPUP_URL,
      extensionVersion: "0.2.10",
      externalOrigins: ["https://norvak.com.tr", "https://www.norvak.com.tr"],
      uyapOrigin: "https://avukat.uyap.gov.tr",
      activeTabUrl: async () => activeTabUrl,
      openTab: async () => {},
      keepAlivePing: async () => timers && timers.pings.push(1),
      ...(timers ? { setInterval: timers.set, clearInterval: timers.clear } : {}),
    },
  });
  worker.imports = { ...worker.imports, ...createImportArming(worker) };
  const popup = (type, payload) => worker.handleMessage({ type, requestId: "req-" + Math.random().toString(36).slice(2, 12), ...(payload ? { payload } : {}) }, POPUP);
  const web = (webType, payload, sender = PAGE) =>
    worker.handleMessage({ type: "WEB_RELAY_REQUEST", requestId: "web-000001", webType, ...(payload ? { payload } : {}) }, sender);
  return { clock, local, session, storage, worker, net, popup, web };
}

async function pair(env) {
  const reply = await env.popup("POPUP_EXCHANGE_PAIRING", { pairingToken: TOKEN });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.data;
}

test("pairing by code stores the connection and shows the account", async () => {
  const env = setup();
  const snapshot = await pair(env);
  assert.equal(snapshot.paired, true);
  assert.equal(snapshot.connectionId, "conn-000001");
  assert.equal(snapshot.accountLabel, "Ayşe Yılmaz");
  const sent = JSON.parse(env.net.calls[0].body.toString());
  assert.deepEqual(Object.keys(sent), ["browserInstanceId", "extensionVersion", "pairingToken", "protocolVersion"]);
  assert.equal(sent.browserInstanceId, env.local.data.get("installationId"));
  assert.equal(env.local.accessLevel, "TRUSTED_CONTEXTS");
  assert.equal(env.local.data.get("bridgeCredential"), "b".repeat(40));
  assert.equal(env.session.data.get("ephemeralBridgeCredential"), "b".repeat(40));
  assert.equal(env.local.data.get("connectionMetadata").persistentCredential, true);

  const bad = await env.popup("POPUP_EXCHANGE_PAIRING", { pairingToken: "short" });
  assert.deepEqual([bad.ok, bad.code], [false, "INVALID_PAIRING_TOKEN"]);
});

test("without a restrictable local area the credential lives only in the session area", async () => {
  const env = setup({ localRestrictable: false });
  await pair(env);
  assert.equal(env.local.data.has("bridgeCredential"), false);
  assert.equal(env.local.data.get("connectionMetadata").persistentCredential, false);
  // A browser restart empties the session area: the extension is no longer paired.
  env.session.data.clear();
  const status = await env.popup("POPUP_GET_STATUS");
  assert.equal(status.data.paired, false);
});

test("without a restrictable session area its keys stay in the worker's memory", async () => {
  const env = setup({ sessionRestrictable: false });
  await pair(env);
  assert.equal(env.session.data.size, 0);
  assert.equal((await env.popup("POPUP_GET_STATUS")).data.paired, true);
});

test("a web PAIR exchanges nothing until the popup confirms, and expires after 2 minutes", async () => {
  const env = setup();
  const reply = await env.web("PAIR", { pairingToken: TOKEN });
  assert.equal(reply.type, "PAIRING_RESULT");
  assert.equal(reply.payload.pairingConfirmationPending, true);
  assert.equal(reply.payload.pendingPairingOrigin, "https://norvak.com.tr");
  assert.equal(reply.payload.actionMessage, ERROR_MESSAGES.WEB_PAIRING_CONFIRMATION_REQUIRED);
  assert.equal(env.net.calls.length, 0);

  env.clock.now = START + 2 * 60 * 1000 + 1000;
  const late = await env.popup("POPUP_CONFIRM_WEB_PAIRING");
  assert.deepEqual([late.ok, late.code, late.message], [false, "WEB_PAIRING_EXPIRED", ERROR_MESSAGES.WEB_PAIRING_EXPIRED]);
  assert.equal(env.net.calls.length, 0);

  await env.web("PAIR", { pairingToken: TOKEN });
  env.clock.now += 60 * 1000;
  const confirmed = await env.popup("POPUP_CONFIRM_WEB_PAIRING");
  assert.equal(confirmed.ok, true);
  assert.equal(confirmed.data.paired, true);
  assert.equal(confirmed.data.pairingConfirmationPending, false);
  assert.equal(env.net.calls[0].headers["X-Bridge-Request-Id"], "web-000001");
});

test("sender and envelope checks of relay and popup requests", async () => {
  const env = setup();
  assert.equal(await env.worker.handleMessage({ type: "POPUP_GET_STATUS", requestId: "req-000001" }, PAGE), null);
  assert.equal(await env.worker.handleMessage({ type: "POPUP_GET_STATUS", requestId: "req-000001" }, { ...POPUP, tab: { id: 3 } }), null);
  const foreign = await env.web("DETECT", undefined, { ...PAGE, url: "https://evil.example/", origin: "https://evil.example" });
  assert.equal(foreign.code, "INVALID_MESSAGE_ORIGIN");
  const withPayload = await env.web("DETECT", {});
  assert.equal(withPayload.code, "INVALID_MESSAGE_ENVELOPE");
  const detect = await env.web("DETECT");
  assert.equal(detect.type, "STATUS");
  assert.equal(detect.payload.status, "EXTENSION_INSTALLED");
});

test("operations never overlap", async () => {
  let release;
  const env = setup({ answers: [() => new Promise((resolve) => (release = () => resolve(exchangeAnswer)))] });
  const first = env.popup("POPUP_EXCHANGE_PAIRING", { pairingToken: TOKEN });
  while (env.net.calls.length === 0) await new Promise((r) => setTimeout(r, 5));
  const second = await env.popup("POPUP_REVOKE");
  assert.deepEqual([second.ok, second.code, second.message], [false, "BRIDGE_BUSY", ERROR_MESSAGES.BRIDGE_BUSY]);
  const status = await env.popup("POPUP_GET_STATUS");
  assert.equal(status.ok, true);
  release();
  assert.equal((await first).ok, true);
  assert.equal((await env.popup("POPUP_GET_STATUS")).data.paired, true);
});

test("heartbeat: health, expiry update, foreign connection and refusal", async () => {
  const env = setup({
    activeTabUrl: "https://avukat.uyap.gov.tr/dosya/sorgula",
    answers: [
      exchangeAnswer,
      envelope({ connection: connection({ tokenExpiresAt: "2025-05-01T00:00:00.000Z" }) }),
      envelope({ connection: connection({ id: "conn-999999" }) }),
      { status: 401, json: { success: false, message: "x", error: { code: "UNAUTHORIZED" } } },
    ],
  });
  await pair(env);
  const ok = await env.popup("POPUP_REFRESH_STATUS");
  assert.equal(ok.ok, true);
  assert.equal(JSON.parse(env.net.calls[1].body.toString()).healthStatus, "READY");
  const record = env.local.data.get("publicStatus");
  assert.equal(record.credentialExpiresAt, "2025-05-01T00:00:00.000Z");
  assert.equal(record.lastResult, "action_required");
  assert.equal(env.local.data.get("connectionMetadata").credentialExpiresAt, "2025-04-01T00:00:00.000Z");

  const before = structuredClone([...env.local.data]);
  const foreign = await env.popup("POPUP_REFRESH_STATUS");
  assert.deepEqual([foreign.ok, foreign.code, foreign.message], [false, "INVALID_API_RESPONSE", "Norvak UYAP Bridge işlemi tamamlanamadı."]);
  assert.deepEqual([...env.local.data], before);

  const refused = await env.popup("POPUP_REFRESH_STATUS");
  assert.equal(refused.ok, true);
  assert.equal(refused.data.paired, false);
  assert.equal(env.local.data.has("connectionMetadata"), false);
  assert.ok(env.local.data.has("installationId"));
});

test("revocation clears locally; only a service refusal counts as confirmed", async () => {
  const cases = [
    [envelope({ revoked: true }), undefined],
    [{ status: 404, json: { success: false, message: "Not found", error: { code: "NOT_FOUND" } } }, undefined],
    [new TypeError("Failed to fetch"), ERROR_MESSAGES.REVOKE_OFFLINE],
    [{ status: 500, json: { success: false, message: "boom" } }, ERROR_MESSAGES.REVOKE_OFFLINE],
  ];
  for (const [answer, message] of cases) {
    const env = setup({ answers: [exchangeAnswer, answer] });
    await pair(env);
    const reply = await env.popup("POPUP_REVOKE");
    assert.equal(reply.ok, true);
    assert.equal(reply.data.paired, false);
    if (message) assert.equal(reply.data.actionMessage, message);
    else assert.notEqual(reply.data.actionMessage, ERROR_MESSAGES.REVOKE_OFFLINE);
    assert.equal(env.session.data.has("ephemeralBridgeCredential"), false);
  }
});

test("a credential past the expiry recorded at pairing is not used", async () => {
  const env = setup();
  await pair(env);
  env.clock.now = Date.parse("2025-04-01T00:00:01.000Z");
  assert.equal((await env.popup("POPUP_GET_STATUS")).data.paired, false);
  const armed = await env.web("START_IMPORT");
  assert.equal(armed.code, "PAIRING_REQUIRED");
});

test("a running operation keeps the worker alive every 20 s and stops doing so when it ends", async () => {
  const timers = { pings: [], active: new Map(), next: 1 };
  timers.set = (fn, ms) => {
    const id = timers.next++;
    timers.active.set(id, { fn, ms });
    return id;
  };
  timers.clear = (id) => timers.active.delete(id);
  let release;
  const env = setup({ timers, answers: [() => new Promise((resolve) => (release = () => resolve({ status: 400, json: { success: false, message: "Bad token" } })))] });
  const running = env.popup("POPUP_EXCHANGE_PAIRING", { pairingToken: TOKEN });
  while (env.net.calls.length === 0) await new Promise((r) => setTimeout(r, 5));
  const [[, timer]] = [...timers.active];
  assert.equal(timer.ms, 20000);
  timer.fn();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(timers.pings.length, 1);
  release();
  const reply = await running;
  assert.equal(reply.ok, false, "a failed operation ends as well");
  assert.equal(timers.active.size, 0);
  assert.equal((await env.popup("POPUP_REJECT_WEB_PAIRING")).ok, true, "the next operation may start");
});

test("a heartbeat answer naming a revoked or expired connection unpairs the browser", async () => {
  for (const answered of [connection({ status: "REVOKED" }), connection({ tokenExpiresAt: "2025-03-01T09:59:59.000Z" })]) {
    const env = setup({ answers: [exchangeAnswer, envelope({ connection: answered })] });
    await pair(env);
    const reply = await env.popup("POPUP_REFRESH_STATUS");
    assert.equal(reply.ok, true);
    assert.equal(reply.data.paired, false, JSON.stringify(answered));
    assert.equal(env.session.data.has("ephemeralBridgeCredential"), false);
  }
});
