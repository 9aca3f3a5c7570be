import { test } from "node:test";
import assert from "node:assert/strict";
import { mapSnapshot, SNAPSHOT_TEXTS } from "../background/snapshot.js";
import { ERROR_MESSAGES, messageForCode, GENERAL_ERROR_MESSAGE, codeForError, UyapApiError } from "../background/errors.js";

const paired = { paired: true, pendingPopupAction: false };
const progress = { selected: 4, uploaded: 1, phase: "UPLOADING", failures: [{ externalId: "x", title: "t", code: "NETWORK_ERROR" }] };

test("snapshot status and text follow the rules in order", () => {
  const cases = [
    ["unpaired", { record: { paired: false } }, "EXTENSION_INSTALLED", SNAPSHOT_TEXTS.notPaired],
    ["web pairing waits", { record: paired, webPairing: { origin: "https://norvak.com.tr" } }, "USER_ACTION_REQUIRED", ERROR_MESSAGES.WEB_PAIRING_CONFIRMATION_REQUIRED],
    [
      "running transfer",
      { record: { ...paired, pendingPopupAction: true, lastResult: "action_required" }, progress, operationRunning: true, webPairing: { origin: "o" } },
      "IMPORT_IN_PROGRESS",
      "1 / 4 belge Norvak’ya ulaştı. İşlem devam ediyor.",
    ],
    ["error with progress", { record: { ...paired, lastResult: "error", lastErrorCode: "REQUEST_TIMEOUT" }, progress }, "ERROR", "1 / 4 belge Norvak’ya ulaştı. " + ERROR_MESSAGES.REQUEST_TIMEOUT],
    ["error without code", { record: { ...paired, lastResult: "error" } }, "ERROR", "Aktarım tamamlanamadı."],
    ["document pending", { record: { ...paired, pendingPopupAction: true, pendingDocumentAction: true } }, "USER_ACTION_REQUIRED", SNAPSHOT_TEXTS.documentAction],
    ["import armed", { record: { ...paired, pendingPopupAction: true } }, "USER_ACTION_REQUIRED", SNAPSHOT_TEXTS.popupAction],
    ["completed", { record: { ...paired, currentSessionId: "sess-01", lastResult: "ready" }, progress: { ...progress, uploaded: 4, phase: "COMPLETED" } }, "IMPORT_COMPLETED", "4 belge içeriği Norvak’ya ulaştı. Norvak’da inceleyip onaylayın."],
    ["completed without progress", { record: { ...paired, currentSessionId: "sess-01", lastResult: "ready" } }, "IMPORT_COMPLETED", SNAPSHOT_TEXTS.completedFallback],
    ["paired and idle", { record: paired }, "USER_ACTION_REQUIRED", SNAPSHOT_TEXTS.paired],
  ];
  for (const [name, state, status, message] of cases) {
    const snapshot = mapSnapshot(state);
    assert.equal(snapshot.status, status, name);
    assert.equal(snapshot.actionMessage, message, name);
  }
});

test("a transfer left running by a stopped worker is shown paused, with the memory note", () => {
  const snapshot = mapSnapshot({ record: paired, progress: { ...progress, ephemeralCapture: true }, operationRunning: false });
  assert.equal(snapshot.importProgress.phase, "PAUSED");
  assert.equal(snapshot.importProgress.failed, 1);
  assert.equal(snapshot.importProgress.failures, undefined);
  assert.ok(snapshot.actionMessage.endsWith("kalan belge tekrar UYAP’tan alınabilir."));
  const popup = mapSnapshot({ record: paired, progress, popup: true, importPreview: null });
  assert.deepEqual(popup.importProgress.failures, progress.failures);
  assert.equal(popup.importPreview, null);
});

test("connection details appear only when paired", () => {
  const metadata = { connectionId: "conn-01", accountLabel: "Av. Elif", organizationLabel: "Demo Hukuk" };
  const on = mapSnapshot({ record: { ...paired, currentSessionId: "sess-1" }, metadata, extensionVersion: "0.2.10", browserInstanceId: "abc" });
  assert.equal(on.connectionId, "conn-01");
  assert.equal(on.accountLabel, "Av. Elif");
  assert.equal(on.currentImportSessionId, "sess-1");
  assert.equal(on.extensionVersion, "0.2.10");
  const off = mapSnapshot({ record: { paired: false, currentSessionId: "sess-1" }, metadata });
  assert.equal(off.connectionId, undefined);
  assert.equal(off.currentImportSessionId, undefined);
  assert.equal(off.paired, false);
});

test("error texts: table, general text and codes of thrown values", () => {
  assert.equal(messageForCode("HTTP_401"), "Norvak bağlantısını yeniden kurun.");
  assert.equal(messageForCode("INVALID_MESSAGE_ORIGIN"), GENERAL_ERROR_MESSAGE);
  assert.equal(messageForCode("toString"), GENERAL_ERROR_MESSAGE);
  assert.ok(ERROR_MESSAGES.IMPORT_SELECTION_TOO_LARGE.startsWith("Tek aktarımda en fazla 450 evrak"));
  assert.equal(codeForError(new UyapApiError("NONCE_REUSED", 409)), "NONCE_REUSED");
  assert.equal(codeForError(new Error("UYAP_TAB_REQUIRED")), "UYAP_TAB_REQUIRED");
  assert.equal(codeForError(new Error("cannot read properties of undefined")), "BRIDGE_OPERATION_FAILED");
  assert.equal(codeForError("x"), "BRIDGE_OPERATION_FAILED");
});
