// The worker's import against norvak-service itself: what the extension sends is what the office
// reviews and commits.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createPairingToken, serviceBinary, serviceRequest, signInManager, startService } from "./browser/harness.mjs";
import { casePage, closeConnections, liveWorker } from "./helpers/live-worker.mjs";

const skip = serviceBinary() ? false : "norvak-service is not built (set NORVAK_BUILD_DIR)";

describe("import into norvak-service", { skip }, () => {
  let service;
  let manager;
  before(async () => {
    service = await startService();
    manager = await signInManager(service);
  });
  after(async () => {
    closeConnections();
    await service?.stop();
  });

  const asManager = (method, path, body, headers = {}) =>
    serviceRequest(service.apiOrigin, method, "/api/norvak" + path, {
      body,
      headers: { Authorization: "Bearer " + manager.accessToken, "x-organization-id": manager.organizationId, ...headers },
    });

  async function pairedWorker(records) {
    const live = liveWorker(service, { records });
    const paired = await live.popup("POPUP_EXCHANGE_PAIRING", { pairingToken: await createPairingToken(service, manager) });
    assert.equal(paired.ok, true, JSON.stringify(paired));
    return live;
  }

  test("3 of 30 documents arrive with every case record, are reviewed, committed and become office documents", async () => {
    const live = await pairedWorker(casePage(30));
    const scanned = await live.popup("POPUP_SCAN_IMPORT");
    const picked = [0, 9, 29].map((i) => scanned.data.importPreview.documents[i].externalId);
    const reply = await live.popup("POPUP_IMPORT_SELECTION", { scanId: scanned.data.importPreview.scanId, selectedDocumentIds: picked });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.data.status, "PREVIEW_READY");
    assert.equal(reply.data.acceptedRecords, 7);
    assert.equal(live.uyap.captures, 3);

    const sessionId = reply.data.sessionId;
    const items = (await asManager("GET", "/integrations/uyap/import-sessions/" + sessionId + "/items")).json.data;
    const documents = items.filter((i) => i.recordType === "DOCUMENT");
    assert.deepEqual(documents.map((d) => d.payload.externalId).sort(), [...picked].sort());
    assert.ok(documents.every((d) => d.contentState === "STAGED"), JSON.stringify(documents.map((d) => d.contentState)));
    assert.deepEqual(items.map((i) => i.recordType).filter((t) => t !== "DOCUMENT").sort(), ["CASE", "CLIENT", "HEARING", "PARTY"]);
    // The lawyer matches the client to the office's own Volkan Koç, then commits everything.
    const client = items.find((i) => i.recordType === "CLIENT");
    assert.deepEqual(client.candidates.map((c) => c.name), ["Volkan Koç"]);
    const matched = await asManager("PATCH", "/integrations/uyap/import-sessions/" + sessionId + "/items/" + client.id, {
      matchedClientId: client.candidates[0].id,
    });
    assert.equal(matched.status, 200, matched.text);

    const before = (await asManager("GET", "/documents")).json;
    const committed = await asManager(
      "POST",
      "/integrations/uyap/import-sessions/" + sessionId + "/commit",
      { selectedItemIds: items.filter((i) => i.eligible).map((i) => i.id) },
      { "Idempotency-Key": "commit-" + sessionId },
    );
    assert.equal(committed.status, 200, committed.text);
    assert.equal(committed.json.data.failed, 0, committed.text);
    // The commit binds each document to its case; accepting its staged content makes the office document.
    for (const d of documents) {
      const accepted = await asManager(
        "POST",
        "/integrations/uyap/import-sessions/" + sessionId + "/documents/" + d.id + "/accept-content",
        {},
        { "Idempotency-Key": "accept-" + d.id },
      );
      assert.equal(accepted.status, 200, accepted.text);
    }
    const afterList = (await asManager("GET", "/documents")).json;
    const count = (answer) => answer.meta?.total ?? answer.data.length;
    assert.equal(count(afterList) - count(before), 3);
    const status = await live.popup("POPUP_GET_STATUS");
    assert.equal(status.data.status, "IMPORT_COMPLETED");
  });

  test("a session the office closed ends the import with IMPORT_CLOSED, kept until it is closed here", async () => {
    const live = await pairedWorker(casePage(2, "2025/513"));
    const scanned = await live.popup("POPUP_SCAN_IMPORT");
    const preview = scanned.data.importPreview;
    const selection = { scanId: preview.scanId, selectedDocumentIds: preview.documents.map((d) => d.externalId) };
    live.uyap.beforeCapture = async () => {
      if (live.uyap.captures > 0) return;
      // The office closes the session while the first document is on its way.
      const { record } = await live.storage.readStatusRecord();
      const cancelled = await asManager("POST", "/integrations/uyap/import-sessions/" + record.currentSessionId + "/cancel", {});
      assert.equal(cancelled.status, 200, cancelled.text);
    };
    const stopped = await live.popup("POPUP_IMPORT_SELECTION", selection);
    assert.deepEqual(stopped.data.importProgress.failures.map((f) => f.code), ["IMPORT_CLOSED"]);
    assert.equal(stopped.data.errorCode, "IMPORT_CLOSED");
    assert.equal((await live.popup("POPUP_IMPORT_SELECTION", selection)).code, "IMPORT_CLOSED");
    assert.equal((await live.popup("POPUP_ABANDON_IMPORT")).data.importOpen, false);
  });

  test("a worker stopped mid-transfer resumes from PAUSED with the first document not yet staged", async () => {
    const live = await pairedWorker(casePage(5, "2025/412"));
    const scanned = await live.popup("POPUP_SCAN_IMPORT");
    const preview = scanned.data.importPreview;
    const selection = { scanId: preview.scanId, selectedDocumentIds: preview.documents.slice(0, 3).map((d) => d.externalId) };
    let reached;
    const stoppedAt = new Promise((resolve) => (reached = resolve));
    live.uyap.beforeCapture = (source) =>
      source.externalDocumentId === selection.selectedDocumentIds[1] ? (reached(), new Promise(() => {})) : undefined;
    live.popup("POPUP_IMPORT_SELECTION", selection); // never finishes: the browser stops this worker
    await stoppedAt;

    const restarted = liveWorker(service, { records: live.uyap.records, areas: live.areas });
    const status = await restarted.popup("POPUP_GET_STATUS");
    assert.equal(status.data.importProgress.phase, "PAUSED");
    assert.equal(status.data.importProgress.uploaded, 1);
    const resumed = await restarted.popup("POPUP_IMPORT_SELECTION", selection);
    assert.equal(resumed.ok, true, JSON.stringify(resumed));
    assert.equal(restarted.uyap.captures, 2, "the staged document is not fetched again");

    const items = (await asManager("GET", "/integrations/uyap/import-sessions/" + resumed.data.sessionId + "/items")).json.data;
    const staged = items.filter((i) => i.recordType === "DOCUMENT" && i.contentState === "STAGED");
    assert.equal(staged.length, 3);
    assert.equal(items.length, 7, "records sent once");
  });
});
