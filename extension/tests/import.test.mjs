import { test } from "node:test";
import assert from "node:assert/strict";
import { BridgeWorker } from "../background/bridge-worker.js";
import { BridgeStorage } from "../background/storage.js";
import { UyapApiClient } from "../background/api-client.js";
import { UyapApiError } from "../background/errors.js";
import { createImportOperations, documentFailureCode } from "../background/import-transfer.js";
import {
  acceptReading,
  derivedRequestId,
  normaliseRecord,
  stageKeyFor,
  typedBatches,
  typedItems,
} from "../background/import-records.js";
import { FakeStorageArea } from "./helpers/fakes.mjs";

const ID = "efhemmendkdjdmojgpkgbpdenekmnegk";
const POPUP_URL = `chrome-extension://${ID}/popup/popup.html`;
const POPUP = { id: ID, url: POPUP_URL };
const PAGE = { id: ID, tab: { id: 7 }, frameId: 0, url: "https://norvak.com.tr/app/uyap-bridge/imports/x", origin: "https://norvak.com.tr" };
const START = Date.parse("2025-03-01T10:00:00.000Z");
const PDF = Buffer.from("%PDF-1.4\nNorvak deneme belgesi: Bilirkişi raporu\n%%EOF\n");

const code = (fn) => {
  try {
    fn();
  } catch (error) {
    return error.code;
  }
  return "ok";
};

test("page records are normalised and refused when a required text or a date is wrong", () => {
  const table = [
    [{ kind: "client", fullName: " Deniz\u0000  Yılmaz\n", identityNumber: "12", email: "DENIZ@Ornek.COM.TR" }, "ok"],
    [{ kind: "client", fullName: "   " }, "INVALID_EXTRACTION_RECORD"],
    [{ kind: "case", caseNumber: "2025/1", courtName: "Ankara 1. İş", caseType: "İş", openedAt: "2025-01-02" }, "INVALID_EXTRACTION_DATE"],
    [{ kind: "case", caseNumber: "2025/1", courtName: "Ankara 1. İş", caseType: "İş", openedAt: "2025-01-02T10:00+03:00" }, "ok"],
    [{ kind: "hearing", caseNumber: "2025/1" }, "INVALID_EXTRACTION_DATE"],
    [{ kind: "document", caseNumber: "2025/1" }, "INVALID_EXTRACTION_RECORD"],
    [{ kind: "note", text: "x" }, "INVALID_EXTRACTION_RECORD"],
  ];
  for (const [record, expected] of table) assert.equal(code(() => normaliseRecord(record)), expected, JSON.stringify(record));
  const client = normaliseRecord(table[0][0]);
  assert.deepEqual(client, { kind: "client", fullName: "Deniz Yılmaz", email: "deniz@ornek.com.tr" });
  assert.equal(code(() => acceptReading({ ok: true, adapterVersion: "a", pageKind: "documents", records: [] })), "IMPORT_RECORD_LIMIT_EXCEEDED");
  assert.equal(code(() => acceptReading({ ok: false, adapterVersion: "a", code: "SOMETHING_ELSE" })), "INVALID_EXTRACTION_RESPONSE");
});

test("typed items: one party item per case number, courts found through the case number", () => {
  const records = [
    { kind: "case", caseNumber: "2025/ 10", courtName: "Ankara 3. Asliye Hukuk", caseType: "Hukuk", clientHints: ["Deniz Yılmaz"] },
    { kind: "case-detail", caseNumber: "2025/11", courtName: "Ankara 4. Asliye Hukuk", caseType: "Hukuk" },
    { kind: "case", caseNumber: "2025/11", courtName: "İzmir 1. İş", caseType: "İş" },
    { kind: "party", partyType: "Davacı", displayName: "Deniz Yılmaz", relatedCaseNumbers: ["2025/10", "2025/11", "2025/12"], lawyerRelation: "Vekil" },
    { kind: "hearing", caseNumber: "2025/10", hearingAt: "2025-05-01T09:30:00.000Z" },
  ];
  const routes = typedItems(records);
  assert.equal(routes.parties.length, 3);
  assert.deepEqual(routes.parties.map((p) => p.court), ["Ankara 3. Asliye Hukuk", undefined, undefined], "one court, two courts, none");
  assert.equal(routes.parties[0].reference, "Vekil");
  assert.equal(routes.hearings[0].court, "Ankara 3. Asliye Hukuk");
  assert.equal(routes.cases[0].clientName, "Deniz Yılmaz");
  assert.equal(routes.cases[1].clientName, undefined, "case details carry no client hint");
  assert.equal(code(() => typedItems([{ kind: "document", caseNumber: "1", title: "t" }])), "DOCUMENT_CASE_CONTEXT_REQUIRED");
});

test("batches split at 25 items and 128 KiB and keep their ids from run to run", async () => {
  const clients = Array.from({ length: 26 }, (_, i) => ({ kind: "client", fullName: "Müvekkil " + i }));
  const first = await typedBatches(clients, "uis_session_1");
  assert.deepEqual(first.batches.map((b) => [b.route, b.items.length]), [["clients", 25], ["clients", 1]]);
  assert.match(first.batches[1].batchId, /^uyap_uis_session_1_clients_1_[A-Za-z0-9_-]{16}$/);
  assert.deepEqual((await typedBatches(clients, "uis_session_1")).batches.map((b) => b.batchId), first.batches.map((b) => b.batchId));
  assert.equal(first.count, 26);

  // Counted in UTF-8 bytes: 20 000 bytes a name, so six names fill a batch.
  const wide = Array.from({ length: 13 }, (_, i) => ({ kind: "client", fullName: "ş".repeat(10000) + i }));
  const split = await typedBatches(wide, "uis_session_1");
  assert.deepEqual(split.batches.map((b) => b.items.length), [6, 6, 1]);
});

test("ids of long requests and sessions stay within the service's limits, distinct and stable", async () => {
  const base = "r".repeat(96);
  const ids = await Promise.all(["_b0", "_b1", "_preview", "_final", "_ready", "_d449"].map((s) => derivedRequestId(base, s)));
  for (const id of ids) assert.match(id, /^[A-Za-z0-9_-]{8,96}$/);
  assert.equal(new Set(ids).size, ids.length);
  assert.deepEqual(await derivedRequestId(base, "_b0"), ids[0]);
  assert.equal(await derivedRequestId("short_request_id", "_b0"), "short_request_id_b0", "the plain form when it fits");

  const session = "s".repeat(160);
  const records = [
    ...Array.from({ length: 30 }, (_, i) => ({ kind: "client", fullName: "Kişi " + i })),
    { kind: "case", caseNumber: "1", courtName: "Mahkeme", caseType: "Hukuk" },
  ];
  const { batches } = await typedBatches(records, session);
  const batchIds = batches.map((b) => b.batchId);
  assert.equal(new Set(batchIds).size, 3);
  for (const id of batchIds) assert.ok(id.length <= 160 && /^[A-Za-z0-9_-]+$/.test(id), id);
  assert.ok((await stageKeyFor(session, "uyap-ui:1", PDF)).length <= 200);
});

test("document failures: service refusals are final, the rest retried up to the third attempt", () => {
  const service = (status, c) => Object.assign(new UyapApiError(c, status), { fromService: true });
  const table = [
    [service(413, "HTTP_413"), 1, "DOCUMENT_UPLOAD_REJECTED"],
    [service(409, "IDEMPOTENCY_KEY_REUSED"), 1, "DOCUMENT_UPLOAD_REJECTED"],
    [service(409, "IMPORT_CLOSED"), 1, "IMPORT_CLOSED"],
    [service(429, "HTTP_429"), 1, "HTTP_429"],
    [service(429, "HTTP_429"), 3, "DOCUMENT_RETRY_LIMIT_EXCEEDED"],
    [service(401, "UNAUTHORIZED"), 2, "UNAUTHORIZED"],
    [new UyapApiError("NETWORK_ERROR", 0), 3, "DOCUMENT_RETRY_LIMIT_EXCEEDED"],
    [new UyapApiError("DOCUMENT_CONTENT_INVALID", 400), 3, "DOCUMENT_CONTENT_INVALID"],
  ];
  for (const [failure, attempt, expected] of table) assert.equal(documentFailureCode(failure, attempt), expected, failure.code + " " + attempt);
});

// ---- the worker against a small stand-in of the service and of the UYAP tab ------------------

function fakeService() {
  const state = { calls: [], sessions: 0, staged: new Map(), keys: new Map(), fail: {}, items: 0 };
  const json = (data, status = 200) => ({ status, headers: { get: () => null }, text: async () => JSON.stringify(status < 400 ? { success: true, message: "OK", data } : { success: false, message: "x", error: { code: data } }) });
  const session = (id, status = "RECEIVING") => ({ id, mode: "INITIAL", status, adapterVersion: "uyap-ui-1", payloadSchemaVersion: 1, counts: { clients: 0, cases: 0, events: state.items, review: 0, errors: 0, selected: 0, committed: 0 } });
  const fetch = async (url, init) => {
    const path = new URL(url).pathname.replace(/^\/api\/v1\/norvak\/integrations\/uyap\//, "");
    const body = Buffer.from(init.body || []);
    const call = { path, key: init.headers["Idempotency-Key"], requestId: init.headers["X-Bridge-Request-Id"], body };
    state.calls.push(call);
    const hook = state.fail[path.split("/").pop()];
    if (hook) {
      const answer = hook(call);
      if (answer instanceof Error) throw answer;
      if (answer) return answer;
    }
    if (path === "heartbeat") return json({ connection: { id: "conn-000001", status: "ACTIVE", tokenExpiresAt: "2025-04-01T00:00:00.000Z" } });
    if (path === "import-sessions") return json(session("uis_000001"), 201);
    const [, sessionId, route, ...rest] = path.split("/");
    if (route === "finalize") return json(session(sessionId, "PREVIEW_READY"));
    if (route === "documents" && rest[0] === "staged-content") {
      const externalId = /name="externalId"\r\n\r\n([^\r]*)/.exec(body.toString("latin1"))[1];
      state.staged.set(externalId, (state.staged.get(externalId) || 0) + 1);
      return json({ recordId: "uii_" + externalId.replace(/[^A-Za-z0-9]/g, ""), status: "STAGED", replayed: false });
    }
    if (route === "documents" && rest[1] === "content") return json({ document: { id: rest[0] } });
    const { batchId, items } = JSON.parse(body.toString());
    state.items += items.length;
    return json({ sessionId, batchId, accepted: items.length, replayed: 0, reviewRequired: 0 });
  };
  return { state, fetch };
}

function page(documents = 30, { caseNumber = "2025/11" } = {}) {
  return [
    { kind: "case", caseNumber, courtName: "Ankara 3. Asliye Hukuk", caseType: "Hukuk", clientHints: ["Deniz Yılmaz"] },
    { kind: "party", partyType: "Davacı", displayName: "Deniz Yılmaz", relatedCaseNumbers: [caseNumber, "2024/7"] },
    { kind: "hearing", caseNumber, hearingAt: "2025-05-01T09:30:00.000Z" },
    ...Array.from({ length: documents }, (_, i) => ({
      kind: "document",
      caseNumber,
      courtName: "Ankara 3. Asliye Hukuk",
      title: "<b>Evrak " + i + "</b>",
      externalDocumentId: "uyap-ui:" + caseNumber + ":" + i,
    })),
  ];
}

async function setup({ records = page(), file = PDF } = {}) {
  const clock = { now: START };
  const storage = new BridgeStorage({ local: new FakeStorageArea(), session: new FakeStorageArea(), now: () => clock.now });
  const service = fakeService();
  const client = new UyapApiClient({ fetch: service.fetch, now: () => clock.now, sleep: async () => {}, getCredential: () => storage.usableCredential() });
  const worker = new BridgeWorker({
    storage,
    client,
    now: () => clock.now,
    platform: { extensionId: ID, popupUrl: POPUP_URL, extensionVersion: "0.2.10", externalOrigins: ["https://norvak.com.tr"], activeTabUrl: async () => null, openTab: async () => {}, keepAlivePing: async () => {} },
  });
  const uyap = { records, file, captures: [], pauses: [], tab: { id: 5, url: "https://avukat.uyap.gov.tr/dosya" } };
  worker.imports = {
    ...worker.imports,
    ...createImportOperations(worker, {
      sleep: async (ms) => uyap.pauses.push(ms),
      activeUyapTab: async () => uyap.tab,
      extract: async () => ({ ok: true, adapterVersion: "uyap-ui-1", pageKind: "documents", layoutFingerprint: "f", records: uyap.records, warnings: [] }),
      capture: async (tabId, args) => {
        uyap.captures.push(args.source.externalDocumentId);
        const bytes = typeof uyap.file === "function" ? uyap.file(args) : uyap.file;
        return bytes.ok === false ? bytes : { ok: true, fileName: "uyap-belge.pdf", base64: Buffer.from(bytes).toString("base64") };
      },
      sessionBytesInUse: async () => 1024,
    }),
  };
  await storage.restrictAreas();
  await storage.storeConnection({ bridgeToken: "b".repeat(40), connection: { id: "conn-000001", tokenExpiresAt: "2025-04-01T00:00:00.000Z" } });
  let n = 0;
  const popup = (type, payload) => worker.handleMessage({ type, requestId: "popup-request-" + String(++n).padStart(4, "0"), ...(payload ? { payload } : {}) }, POPUP);
  return { clock, storage, service, worker, uyap, popup };
}

async function scanAndPick(env, pick) {
  const scanned = await env.popup("POPUP_SCAN_IMPORT");
  assert.equal(scanned.ok, true, JSON.stringify(scanned));
  const preview = scanned.data.importPreview;
  return { scanId: preview.scanId, selectedDocumentIds: pick.map((i) => preview.documents[i].externalId), preview };
}

test("3 of 30 documents: every case record and exactly those 3 go, each after its UYAP pause", async () => {
  const env = await setup();
  const { preview, ...selection } = await scanAndPick(env, [2, 5, 29]);
  assert.equal(preview.documents.length, 30);
  assert.equal(preview.documents[0].title, "<b>Evrak 0</b>", "titles stay text");
  const reply = await env.popup("POPUP_IMPORT_SELECTION", selection);
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.equal(reply.data.sessionId, "uis_000001");
  // one case, a party with two case numbers, one hearing, three documents
  assert.equal(reply.data.acceptedRecords, 7);
  const sent = env.service.state.calls.filter((c) => /\/(clients|cases|parties|hearings|documents)$/.test(c.path));
  const documents = sent.filter((c) => c.path.endsWith("/documents")).flatMap((c) => JSON.parse(c.body).items.map((i) => i.externalId));
  assert.deepEqual(documents, selection.selectedDocumentIds);
  assert.deepEqual([...env.service.state.staged.keys()], selection.selectedDocumentIds);
  assert.deepEqual(env.uyap.pauses, [1500, 1500, 1500]);
  const finals = env.service.state.calls.filter((c) => c.path.endsWith("/finalize"));
  assert.equal(finals.length, 2, "once for the review, once at the end");
  assert.equal(finals[0].key, finals[1].key);
  assert.equal(JSON.parse(finals[1].body).expectedRecordCount, 7);
  const status = await env.popup("POPUP_GET_STATUS");
  assert.equal(status.data.status, "IMPORT_COMPLETED");
  assert.equal(status.data.importProgress.phase, "COMPLETED");
});

test("a lost staging answer is resumed from the retained download, under the same key", async () => {
  const env = await setup();
  const selection = await scanAndPick(env, [0]);
  delete selection.preview;
  let dropped = false;
  env.service.state.fail["staged-content"] = () => (dropped ? null : ((dropped = true), new TypeError("connection reset")));
  const first = await env.popup("POPUP_IMPORT_SELECTION", selection);
  assert.equal(first.ok, true);
  assert.equal(first.data.importProgress.phase, "PAUSED");
  assert.deepEqual(first.data.importProgress.failures.map((f) => f.code), ["NETWORK_ERROR"]);
  assert.equal(first.data.errorCode, "IMPORT_CONTENT_PARTIAL");
  const keys = () => env.service.state.calls.filter((c) => c.path.endsWith("staged-content")).map((c) => c.key);

  const second = await env.popup("POPUP_IMPORT_SELECTION", selection);
  assert.equal(second.data.sessionId, "uis_000001", JSON.stringify(second));
  assert.equal(env.uyap.captures.length, 1, "no second download from UYAP");
  assert.equal(new Set(keys()).size, 1);
  assert.equal(env.service.state.calls.filter((c) => c.path === "import-sessions").length, 1);
  assert.equal(env.service.state.calls.filter((c) => c.path.endsWith("/cases")).length, 1, "records are not sent again");
  assert.deepEqual(env.uyap.pauses, [1500, 3000]);
});

test("a retry 11 minutes later needs the list read again; the same page keeps its scan and goes on", async () => {
  const env = await setup();
  const selection = await scanAndPick(env, [0, 1]);
  delete selection.preview;
  let failed = false;
  env.service.state.fail["staged-content"] = () => (failed ? null : ((failed = true), new TypeError("connection reset")));
  await env.popup("POPUP_IMPORT_SELECTION", selection);
  env.clock.now += 11 * 60 * 1000;
  assert.equal((await env.popup("POPUP_IMPORT_SELECTION", selection)).code, "IMPORT_PREVIEW_EXPIRED");
  const rescanned = await env.popup("POPUP_SCAN_IMPORT");
  assert.equal(rescanned.data.importPreview.scanId, selection.scanId);
  assert.deepEqual(rescanned.data.importPreview.selectedDocumentIds, selection.selectedDocumentIds);
  const done = await env.popup("POPUP_IMPORT_SELECTION", selection);
  assert.equal(done.data.sessionId, "uis_000001", JSON.stringify(done));
  assert.equal(env.service.state.staged.size, 2);
});

test("another case opened after the scan stops the import before anything is sent", async () => {
  const env = await setup();
  const selection = await scanAndPick(env, [0]);
  delete selection.preview;
  env.uyap.records = page(30, { caseNumber: "2024/99" });
  const reply = await env.popup("POPUP_IMPORT_SELECTION", selection);
  assert.equal(reply.code, "IMPORT_SOURCE_CHANGED");
  assert.deepEqual(env.service.state.calls, []);
  env.uyap.records = page();
  assert.equal((await env.popup("POPUP_IMPORT_SELECTION", selection)).data.sessionId, "uis_000001", "back on the scanned screen");
});

test("a session closed on the service ends the import for good until it is closed here", async () => {
  const env = await setup();
  const selection = await scanAndPick(env, [0]);
  delete selection.preview;
  env.service.state.fail.cases = () => ({ status: 409, headers: { get: () => null }, text: async () => JSON.stringify({ success: false, message: "kapalı", error: { code: "IMPORT_CLOSED" } }) });
  assert.equal((await env.popup("POPUP_IMPORT_SELECTION", selection)).code, "IMPORT_CLOSED");
  const before = env.service.state.calls.length;
  assert.equal((await env.popup("POPUP_IMPORT_SELECTION", selection)).code, "IMPORT_CLOSED");
  assert.equal(env.service.state.calls.length, before, "refused at once");
  const closed = await env.popup("POPUP_ABANDON_IMPORT");
  assert.equal(closed.data.importOpen, false);
});

test("document sizes: 9 MiB refused, 2 MiB held in memory only and said so, a 413 upload never retried", async () => {
  const big = await setup({ file: Buffer.alloc(9 * 1024 * 1024, 1) });
  const selection = await scanAndPick(big, [0]);
  delete selection.preview;
  const tooBig = await big.popup("POPUP_IMPORT_SELECTION", selection);
  assert.deepEqual(tooBig.data.importProgress.failures.map((f) => f.code), ["DOCUMENT_CONTENT_TOO_LARGE"]);

  const env = await setup({ file: Buffer.concat([PDF, Buffer.alloc(2 * 1024 * 1024)]) });
  const pick = await scanAndPick(env, [0]);
  delete pick.preview;
  env.service.state.fail["staged-content"] = () => ({ status: 413, headers: { get: () => null }, text: async () => JSON.stringify({ success: false, message: "büyük" }) });
  const refused = await env.popup("POPUP_IMPORT_SELECTION", pick);
  assert.deepEqual(refused.data.importProgress.failures.map((f) => f.code), ["DOCUMENT_UPLOAD_REJECTED"]);
  assert.equal(refused.data.importProgress.ephemeralCapture, true);
  assert.match(refused.data.actionMessage, /yalnız bu açık aktarım sırasında tutuluyor/);
  assert.equal(env.storage.memory, null);
  assert.equal((await env.storage.getSession("capturedDocument")), undefined, "not in the session area");
  const again = await env.popup("POPUP_IMPORT_SELECTION", pick);
  assert.equal(again.code, "DOCUMENT_UPLOAD_REJECTED");
  assert.equal(env.service.state.calls.filter((c) => c.path.endsWith("staged-content")).length, 1);
});

test("a granted document: refused 10 minutes ahead, else downloaded once and uploaded with its grant", async () => {
  const env = await setup();
  const web = (payload) => env.worker.handleMessage({ type: "WEB_RELAY_REQUEST", requestId: "web-request-0001", webType: "REQUEST_DOCUMENT_CONTENT", payload }, PAGE);
  const payload = (minutes) => ({
    sessionId: "uis_000001",
    recordId: "uii_record_01",
    grant: { recordId: "uii_record_01", grantToken: "grant-token-0123456789", expiresAt: new Date(START + minutes * 60000).toISOString() },
    source: { caseNumber: "2025/11", title: "Karar", externalDocumentId: "uyap-ui:2025/11:3" },
  });
  assert.equal((await web(payload(10))).code, "DOCUMENT_GRANT_EXPIRED");
  const armed = await web(payload(5));
  assert.equal(armed.type, "DOCUMENT_CONTENT_ARMED", JSON.stringify(armed));
  assert.equal((await env.popup("POPUP_GET_STATUS")).data.pendingDocumentAction, true);
  const done = await env.popup("POPUP_START_DOCUMENT_CONTENT");
  assert.equal(done.ok, true, JSON.stringify(done));
  assert.equal(done.data.actionMessage, "Belge içeriği Norvak’ya aktarıldı. Aktarım inceleme sayfasını yenileyin.");
  const upload = env.service.state.calls.find((c) => c.path.endsWith("/content"));
  assert.match(upload.body.toString("latin1"), /name="grantToken"\r\n\r\ngrant-token-0123456789/);
  assert.deepEqual(env.uyap.captures, ["uyap-ui:2025/11:3"]);
  assert.equal(done.data.pendingDocumentAction, false);
});
