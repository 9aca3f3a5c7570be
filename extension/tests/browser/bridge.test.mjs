// The extension in Debian's Chromium against norvak-service: pairing, heartbeat, revocation, the
// service's refusals of altered requests, retries, and who may talk to the worker.
import { before, after, describe, test } from "node:test";
import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import {
  createPairingToken,
  launchBrowser,
  listConnections,
  openPopup,
  SEED_PASSWORD,
  serviceBinary,
  serviceRequest,
  signInManager,
  startProxy,
  startService,
} from "./harness.mjs";

const UYAP_FIXTURES = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "uyap", "fixtures");
const GENERAL = "Norvak UYAP Bridge işlemi tamamlanamadı.";
const REVOKE_OFFLINE =
  "Bu tarayıcıdaki bağlantı kaldırıldı. Norvak’ya ulaşılamadığı için Norvak > UYAP Bridge > Bağlı Tarayıcılar listesinden de kaldırın.";
const SITE_PAGE = "<!doctype html><html><head><title>Norvak</title></head><body><h1>UYAP Bridge</h1></body></html>";

async function waitFor(check, what, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const skip = serviceBinary() ? false : "norvak-service is not built (set NORVAK_BUILD_DIR)";

describe("bridge extension in Chromium", { skip }, () => {
  let service;
  let proxy;
  let browser;
  let manager;
  let sitePage;
  let siteOrigin;

  before(async () => {
    service = await startService();
    proxy = await startProxy(service);
    manager = await signInManager(service);
    browser = await launchBrowser({ apiPort: proxy.port, sitePort: service.sitePort, uyapPauseMs: 20 });
    siteOrigin = browser.deployment.siteOrigins[0];
    // The public site's pages and a foreign one, served to the browser by the test.
    // The bridge page itself comes from the service's site origin.
    await browser.ctx.route(/^https:\/\/(www\.)?(norvak|evil)\.test(:\d+)?\//, (route) =>
      new URL(route.request().url()).pathname.startsWith("/app/uyap-bridge")
        ? route.fallback()
        : route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: SITE_PAGE }),
    );
    // The UYAP portal is the reader's fixture portal.
    await browser.ctx.route(/^https:\/\/avukat\.uyap\.test\//, (route) => {
      const name = path.basename(new URL(route.request().url()).pathname);
      const file = path.join(UYAP_FIXTURES, name);
      if (!/^[a-z0-9-]+\.(html|js|css)$/.test(name) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: "yok" });
      const type = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" }[path.extname(name)];
      return route.fulfill({ status: 200, contentType: type, body: fs.readFileSync(file) });
    });
    sitePage = await browser.ctx.newPage();
    await sitePage.goto(siteOrigin + "/app/documents");
  });

  after(async () => {
    await browser?.close();
    await proxy?.stop();
    await service?.stop();
  });

  /** Posts a page envelope in `frame` and resolves with the relay's reply, or null after `waitMs`. */
  function postEnvelope(frame, type, payload, { waitMs = 3000, overrides = {} } = {}) {
    return frame.evaluate(
      ({ type, payload, waitMs, overrides }) =>
        new Promise((resolve) => {
          const requestId = "web-" + Math.random().toString(36).slice(2, 12);
          const onMessage = (event) => {
            const data = event.data;
            if (event.source !== window || !data || data.source !== "NORVAK_UYAP_EXTENSION" || data.requestId !== requestId) return;
            window.removeEventListener("message", onMessage);
            resolve(data);
          };
          window.addEventListener("message", onMessage);
          const envelope = { channel: "NORVAK_UYAP_BRIDGE", protocolVersion: 1, source: "NORVAK_WEB_APP", requestId, type, ...overrides };
          if (payload !== undefined) envelope.payload = payload;
          window.postMessage(envelope, window.location.origin);
          setTimeout(() => resolve(null), waitMs);
        }),
      { type, payload, waitMs, overrides },
    );
  }

  async function popupState(popup) {
    return popup.evaluate(`({
      line: document.getElementById("status-line").textContent,
      message: document.getElementById("status-message").textContent,
      account: document.getElementById("account-line").hidden ? null : document.getElementById("account-line").textContent,
      pairing: !document.getElementById("pairing-section").hidden,
      paired: !document.getElementById("import-section").hidden,
      confirming: !document.getElementById("confirm-section").hidden,
      confirmText: document.getElementById("confirm-text").textContent,
    })`);
  }

  async function pairThroughPopup() {
    const token = await createPairingToken(service, manager);
    const popup = await openPopup(browser);
    await waitFor(async () => (await popupState(popup)).pairing, "pairing section");
    await popup.evaluate(`document.getElementById("pairing-code").value = "  ${token} "; document.getElementById("pair-button").click()`);
    const state = await waitFor(async () => {
      const s = await popupState(popup);
      return s.paired ? s : null;
    }, "paired popup");
    return { popup, state, token };
  }

  test("a public-site page detects the extension; other origins and frames get no relay", async () => {
    const reply = await postEnvelope(sitePage, "DETECT");
    assert.equal(reply.type, "STATUS");
    assert.equal(reply.payload.paired, false);
    assert.equal(reply.payload.status, "EXTENSION_INSTALLED");
    assert.equal(reply.payload.extensionVersion, "0.2.10");
    assert.match(reply.payload.browserInstanceId, /^[0-9a-f]{36}$/);

    // Malformed envelopes are ignored without reply.
    assert.equal(await postEnvelope(sitePage, "DETECT", {}, { waitMs: 600 }), null);
    assert.equal(await postEnvelope(sitePage, "DETECT", undefined, { waitMs: 600, overrides: { protocolVersion: 2 } }), null);

    const foreign = await browser.ctx.newPage();
    await foreign.goto(siteOrigin.replace("norvak.test", "evil.test") + "/");
    assert.equal(await postEnvelope(foreign, "DETECT", undefined, { waitMs: 800 }), null);
    // A public-site page framed by a foreign page is not the site's own top-level page.
    await foreign.setContent(`<iframe src="${siteOrigin}/embedded"></iframe>`);
    const frame = await waitFor(() => foreign.frames().find((f) => f.url().startsWith(siteOrigin)), "site frame");
    await frame.waitForLoadState();
    assert.equal(await postEnvelope(frame, "DETECT", undefined, { waitMs: 800 }), null);
    await foreign.close();
  });

  test("only the toolbar popup is answered as the popup; relay requests from elsewhere are refused", async () => {
    const page = await browser.ctx.newPage();
    await page.goto(`chrome-extension://${browser.extensionId}/popup/popup.html`);
    const asTab = await page.evaluate(() =>
      chrome.runtime.sendMessage({ type: "POPUP_GET_STATUS", requestId: "tab-000001" }).then(
        (reply) => ({ reply: reply ?? null }),
        (error) => ({ error: String(error.message || error) }),
      ),
    );
    assert.ok(asTab.error || asTab.reply === null, JSON.stringify(asTab));
    const relayFromExtensionPage = await page.evaluate(() =>
      chrome.runtime.sendMessage({ type: "WEB_RELAY_REQUEST", requestId: "tab-000002", webType: "DETECT" }),
    );
    assert.equal(relayFromExtensionPage.code, "INVALID_MESSAGE_ORIGIN");
    await page.close();

    // The public-site page's own scripts cannot reach the worker or the extension's storage.
    const pageWorld = await sitePage.evaluate(() => ({
      runtime: typeof globalThis.chrome?.runtime?.sendMessage,
      storage: typeof globalThis.chrome?.storage,
    }));
    assert.deepEqual(pageWorld, { runtime: "undefined", storage: "undefined" });

    const popup = await openPopup(browser);
    const real = await popup.ask("POPUP_GET_STATUS");
    assert.equal(real.ok, true);
    assert.equal(real.data.status, "EXTENSION_INSTALLED");
    await popup.close();
  });

  test("pairing by code end to end; the credential survives a worker stop and stays out of reach", async () => {
    const { popup, state } = await pairThroughPopup();
    assert.equal(state.account, "Bağlı hesap: Mehmet Demir · Demo Hukuk Bürosu");
    assert.equal(await popup.evaluate(`document.getElementById("pairing-code").value`), "");
    const status = await popup.ask("POPUP_GET_STATUS");
    const connections = await listConnections(service, manager);
    const mine = connections.filter((c) => c.browserInstanceId === status.data.browserInstanceId);
    assert.equal(mine.length, 1);
    assert.equal(mine[0].status, "ACTIVE");
    assert.equal(mine[0].id, status.data.connectionId);
    await popup.close();

    await browser.stopWorker();
    await browser.wakeWorker();
    const again = await openPopup(browser);
    const after = await again.ask("POPUP_GET_STATUS");
    assert.equal(after.data.paired, true);
    assert.equal(after.data.connectionId, status.data.connectionId);
    await again.close();

    // The relay's isolated world is the extension's content script: storage is closed to it.
    const cdp = await browser.ctx.newCDPSession(sitePage);
    const contexts = [];
    cdp.on("Runtime.executionContextCreated", ({ context }) => contexts.push(context));
    await cdp.send("Runtime.enable");
    const isolated = await waitFor(
      () => contexts.find((c) => c.auxData?.type === "isolated" && c.name === "Norvak UYAP Bridge BETA"),
      "content-script world " + JSON.stringify(contexts.map((c) => c.name)),
    );
    const attempt = await cdp.send("Runtime.evaluate", {
      contextId: isolated.id,
      awaitPromise: true,
      returnByValue: true,
      expression: `Promise.all([
        chrome.storage.local.get(null).then((v) => JSON.stringify(v), (e) => "refused: " + e.message),
        chrome.storage.session.get(null).then((v) => JSON.stringify(v), (e) => "refused: " + e.message),
        chrome.runtime.sendMessage({ type: "POPUP_GET_STATUS", requestId: "content-0001" }).then((r) => JSON.stringify(r ?? null), (e) => "refused: " + e.message),
      ])`,
    });
    assert.ok(!attempt.exceptionDetails, JSON.stringify(attempt.exceptionDetails) + JSON.stringify(isolated));
    const [local, session, asPopup] = attempt.result.value;
    assert.match(local, /^refused/);
    assert.match(session, /^refused/);
    assert.ok(asPopup.startsWith("refused") || asPopup === "null", asPopup);
    await cdp.detach();
  });

  test("heartbeat reports the browser's health to the service", async () => {
    const popup = await openPopup(browser);
    await popup.evaluate(`document.getElementById("refresh-button").click()`);
    await waitFor(async () => {
      const [c] = await listConnections(service, manager);
      return c.lastHealthStatus === "UYAP_TAB_MISSING";
    }, "heartbeat");
    // The popup's own request has ended once its buttons are usable again.
    await waitFor(() => popup.evaluate(`!document.getElementById("refresh-button").disabled`), "popup idle");
    const reply = await popup.ask("POPUP_REFRESH_STATUS");
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.data.paired, true);
    const heartbeat = proxy.seen.filter((r) => r.path.endsWith("/heartbeat")).at(-1);
    assert.match(heartbeat.headers.authorization, /^Bridge \S{24,}$/);
    assert.match(heartbeat.headers["idempotency-key"], /^uyap_heartbeat_popup-/);
    await popup.close();
  });

  test("the service refuses a tampered body, a replayed nonce and a stale timestamp", async () => {
    const popup = await openPopup(browser);
    proxy.faults.push({ tamperBody: (body) => Buffer.from(body.toString().replace('"READY"', '"ERROR"').replace('"UYAP_TAB_MISSING"', '"ERROR"')) });
    const tampered = await popup.ask("POPUP_REFRESH_STATUS");
    assert.deepEqual([tampered.ok, tampered.code, tampered.message], [false, "BODY_HASH_MISMATCH", GENERAL]);

    const old = new Date(Date.now() - 10 * 60 * 1000).toISOString();
    proxy.faults.push({ headers: (h) => ({ ...h, "x-bridge-timestamp": old }) });
    const stale = await popup.ask("POPUP_REFRESH_STATUS");
    assert.deepEqual([stale.ok, stale.code], [false, "BRIDGE_TIMESTAMP_OUT_OF_WINDOW"]);

    const good = await popup.ask("POPUP_REFRESH_STATUS");
    assert.equal(good.ok, true);
    const sent = proxy.seen.filter((r) => r.path.endsWith("/heartbeat")).at(-1);
    const replayed = await proxy.replay(sent);
    assert.equal(replayed.status, 409);
    assert.equal(replayed.json.error.code, "BRIDGE_NONCE_REUSED");

    // None of this cost the browser its connection.
    assert.equal((await popup.ask("POPUP_GET_STATUS")).data.paired, true);
    await popup.close();
  });

  test("429 and 503 with retry-after are retried within the limits, then reported", async () => {
    const popup = await openPopup(browser);
    const busy = (status, after) => ({
      respond: { status, headers: { "retry-after": after }, json: { success: false, message: "Service busy", statusCode: status } },
    });
    // "retry-after: 30" is honoured only up to 5 s; the bound above is loose, the point is not 30 s.
    let from = proxy.seen.length;
    proxy.faults.push(busy(429, "30"));
    const recovered = await popup.ask("POPUP_REFRESH_STATUS");
    assert.equal(recovered.ok, true);
    let attempts = proxy.seen.slice(from);
    assert.equal(attempts.length, 2);
    const gap = attempts[1].at - attempts[0].at;
    assert.ok(gap >= 4900 && gap < 20000, "waited " + gap + " ms");
    assert.notEqual(attempts[0].headers["x-bridge-nonce"], attempts[1].headers["x-bridge-nonce"]);
    assert.equal(attempts[0].headers["idempotency-key"], attempts[1].headers["idempotency-key"]);

    from = proxy.seen.length;
    proxy.faults.push(busy(503, "1"), busy(503, "1"), busy(503, "1"), busy(503, "1"));
    const failed = await popup.ask("POPUP_REFRESH_STATUS");
    assert.deepEqual([failed.ok, failed.code, failed.message], [false, "SERVICE_BUSY", GENERAL]);
    attempts = proxy.seen.slice(from);
    assert.equal(attempts.length, 3, "three attempts at most");
    assert.ok(attempts[1].at - attempts[0].at >= 950 && attempts[2].at - attempts[1].at >= 950);
    proxy.faults.length = 0;
    await popup.close();
  });

  test("revoking clears both sides; offline it clears locally and says so", async () => {
    const popup = await openPopup(browser);
    const { data } = await popup.ask("POPUP_GET_STATUS");
    await popup.evaluate(`window.confirm = () => true; document.getElementById("revoke-button").click()`);
    await waitFor(async () => (await popupState(popup)).pairing, "unpaired popup");
    const revoked = (await listConnections(service, manager)).find((c) => c.id === data.connectionId);
    assert.equal(revoked.status, "REVOKED");
    await popup.close();

    const second = await pairThroughPopup();
    proxy.offline = true;
    const offline = await second.popup.ask("POPUP_REVOKE");
    proxy.offline = false;
    assert.equal(offline.ok, true);
    assert.equal(offline.data.paired, false);
    assert.equal(offline.data.actionMessage, REVOKE_OFFLINE);
    const still = (await listConnections(service, manager)).find((c) => c.status === "ACTIVE");
    assert.ok(still, "the service still lists the browser until a manager removes it");
    await second.popup.close();
  });

  test("a web page asks to pair; nothing is exchanged until the popup confirms", async () => {
    const token = await createPairingToken(service, manager);
    const exchangesBefore = proxy.seen.filter((r) => r.path.endsWith("/pairing/exchange")).length;
    const reply = await postEnvelope(sitePage, "PAIR", { pairingToken: token });
    assert.equal(reply.type, "PAIRING_RESULT");
    assert.equal(reply.payload.pairingConfirmationPending, true);
    assert.equal(reply.payload.pendingPairingOrigin, siteOrigin);
    assert.equal(proxy.seen.filter((r) => r.path.endsWith("/pairing/exchange")).length, exchangesBefore);

    const popup = await openPopup(browser);
    const state = await waitFor(async () => {
      const s = await popupState(popup);
      return s.confirming ? s : null;
    }, "confirmation");
    assert.equal(state.confirmText, siteOrigin + " bu tarayıcıyı Norvak hesabına bağlamak istiyor.");
    // The exchange's answer is lost once; the worker repeats it and the service hands back the same connection.
    proxy.faults.push({ dropAnswer: true, match: (req) => req.url.endsWith("/pairing/exchange") });
    await popup.evaluate(`document.getElementById("confirm-button").click()`);
    await waitFor(async () => (await popupState(popup)).paired, "paired after confirmation");
    const detect = await postEnvelope(sitePage, "DETECT");
    assert.equal(detect.payload.paired, true);
    const active = (await listConnections(service, manager)).filter(
      (c) => c.status === "ACTIVE" && c.browserInstanceId === detect.payload.browserInstanceId,
    );
    assert.equal(active.length, 1);
    assert.equal(active[0].id, detect.payload.connectionId);
    assert.ok(proxy.seen.filter((r) => r.path.endsWith("/pairing/exchange")).length - exchangesBefore >= 2);
    await popup.close();
  });

  test("the site's bridge page signs a manager in and hands a pairing code to the extension", async () => {
    const page = await browser.ctx.newPage();
    await page.goto(siteOrigin + "/app/uyap-bridge");
    await waitFor(async () => (await page.textContent("#extension-status")).includes("kurulu"), "extension detected");

    await page.fill("#credential", "avukat@demo-hukuk.example");
    await page.fill("#password", SEED_PASSWORD);
    await page.click("#sign-in-button");
    await waitFor(async () => (await page.textContent("#result")).includes("yalnız büro sahibi"), "refusal for a lawyer");

    const before = await listConnections(service, manager);
    await page.fill("#credential", "yonetici@demo-hukuk.example");
    await page.fill("#password", SEED_PASSWORD);
    await page.click("#sign-in-button");
    await page.waitForSelector("#connect:not([hidden])");
    assert.equal(await page.textContent("#signed-in-as"), "Mehmet Demir · Demo Hukuk Bürosu");
    assert.equal(await page.inputValue("#password"), "");
    await page.click("#connect-button");
    await waitFor(async () => (await page.textContent("#result")).includes("simgesine tıklayın"), "confirmation request");

    const popup = await openPopup(browser);
    await waitFor(async () => (await popupState(popup)).confirming, "confirmation in the popup");
    await popup.evaluate(`document.getElementById("confirm-button").click()`);
    await waitFor(async () => {
      const s = await popupState(popup);
      return s.paired && !s.confirming;
    }, "paired");
    const { data } = await popup.ask("POPUP_GET_STATUS");
    const after = await listConnections(service, manager);
    assert.equal(after.length, before.length + 1);
    const mine = after.filter((c) => c.browserInstanceId === data.browserInstanceId && c.status === "ACTIVE");
    assert.deepEqual(mine.map((c) => c.id), [data.connectionId], "re-pairing replaces this browser's earlier connection");
    await popup.close();
    await page.close();
  });

  test("3 of 30 documents read from the UYAP case pop-up reach the service with every case record", async () => {
    // The portal tab must be the one in front when the popup opens over it.
    const uyapPage = browser.ctx.pages().find((p) => !p.isClosed());
    await uyapPage.goto(browser.deployment.uyapOrigin + "/documents.html?docs=30&download=realpdf");
    const popup = await openPopup(browser);
    const scanned = await popup.ask("POPUP_SCAN_IMPORT");
    assert.equal(scanned.ok, true, JSON.stringify(scanned));
    const preview = scanned.data.importPreview;
    assert.equal(preview.documents.length, 30);
    const picked = [1, 14, 28].map((i) => preview.documents[i].externalId);
    const reply = await popup.ask("POPUP_IMPORT_SELECTION", { scanId: preview.scanId, selectedDocumentIds: picked });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.data.importProgress.uploaded, 3, JSON.stringify(reply.data));
    await popup.close();

    const items = await serviceRequest(service.apiOrigin, "GET", "/api/norvak/integrations/uyap/import-sessions/" + reply.data.sessionId + "/items", {
      headers: { Authorization: "Bearer " + manager.accessToken, "x-organization-id": manager.organizationId },
    });
    const documents = items.json.data.filter((i) => i.recordType === "DOCUMENT");
    assert.deepEqual(documents.map((d) => d.payload.externalId).sort(), [...picked].sort());
    assert.ok(documents.every((d) => d.contentState === "STAGED"));
    assert.ok(items.json.data.some((i) => i.recordType === "CASE"), "the case record came along");
  });

  test("a document whose content did not arrive is granted from the site's import page and brought alone", async () => {
    const uyapPage = browser.ctx.pages().find((p) => !p.isClosed());
    await uyapPage.goto(browser.deployment.uyapOrigin + "/documents.html?docs=3&download=udftext");
    let popup = await openPopup(browser);
    const scanned = (await popup.ask("POPUP_SCAN_IMPORT")).data.importPreview;
    const stopped = await popup.ask("POPUP_IMPORT_SELECTION", { scanId: scanned.scanId, selectedDocumentIds: [scanned.documents[0].externalId] });
    assert.deepEqual(stopped.data.importProgress.failures.map((f) => f.code), ["DOCUMENT_CONTENT_INVALID"]);
    const sessionId = stopped.data.currentImportSessionId;
    await popup.ask("POPUP_ABANDON_IMPORT");
    await popup.close();

    const page = await browser.ctx.newPage();
    await page.goto(siteOrigin + "/app/uyap-bridge/imports/" + sessionId);
    await page.fill("#credential", "yonetici@demo-hukuk.example");
    await page.fill("#password", SEED_PASSWORD);
    await page.click("#sign-in-button");
    await page.click("#import-documents button");
    await waitFor(async () => (await page.textContent("#result")).includes("Bu evrağı aktar"), "document armed");

    await uyapPage.evaluate(() => (window.portalFixture.download = "realpdf"));
    popup = await openPopup(browser);
    assert.equal((await popup.ask("POPUP_GET_STATUS")).data.pendingDocumentAction, true);
    const done = await popup.ask("POPUP_START_DOCUMENT_CONTENT");
    assert.equal(done.ok, true, JSON.stringify(done));
    assert.equal(done.data.actionMessage, "Belge içeriği Norvak’ya aktarıldı. Aktarım inceleme sayfasını yenileyin.");
    await popup.close();
    const items = await serviceRequest(service.apiOrigin, "GET", "/api/norvak/integrations/uyap/import-sessions/" + sessionId + "/items", {
      headers: { Authorization: "Bearer " + manager.accessToken, "x-organization-id": manager.organizationId },
    });
    assert.deepEqual(items.json.data.filter((i) => i.recordType === "DOCUMENT").map((d) => d.contentState), ["STAGED"]);
    await page.close();
  });
});
