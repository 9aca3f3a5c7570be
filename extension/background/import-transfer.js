// The import half of the worker: reading the UYAP page into a preview, the import of the picked
// documents (session, typed batches, one document at a time, finalization), the transfer of one
// document a lawyer granted from the review, and closing an import.
//
// The popup may close and the browser may stop the worker at any moment, so every step reads the
// stored state again and compares it with what the run started from; a mismatch stops the run
// instead of sending records, contents or grants the user no longer has in front of them.
import {
  MAX_DOCUMENT_CONTENT_BYTES,
  MAX_IMPORT_RECORDS,
  MAX_TRANSFER_DOCUMENTS,
  MAX_TRANSFERRED_DOCUMENT_IDS,
  PENDING_DOCUMENT_TTL_MS,
  PENDING_IMPORT_TTL_MS,
} from "./constants.js";
import { UyapApiError, codeForError } from "./errors.js";
import { canonicalJson, sha256Base64Url } from "./hashing.js";
import { isPlainObject, randomId } from "./ids.js";
import { SESSION_KEYS } from "./storage.js";
import {
  createImportSession,
  finalizeImportSession,
  sendHeartbeat,
  stageDocumentContent,
  uploadBatch,
  uploadDocumentContent,
} from "./bridge-api.js";
import {
  acceptReading,
  derivedRequestId,
  documentIdentity,
  finalizeKeyFor,
  isDocument,
  isSupportedDocument,
  stageKeyFor,
  typedBatches,
} from "./import-records.js";
import { createImportArming } from "./import-arming.js";

export const MAX_DOCUMENT_ATTEMPTS = 3;
export const UYAP_REQUEST_INTERVAL_MS = 1500;
export const DOCUMENT_DOWNLOAD_TIMEOUT_MS = 60000;
export const SESSION_CAPTURE_BINARY_CAP = 1048576;
export const SESSION_CAPTURE_SAFE_BUDGET = 8 * 1024 * 1024;

export const TERMINAL_CODES = Object.freeze([
  "UYAP_SECURITY_BLOCKED",
  "LOGIN_OR_CREDENTIAL_PAGE",
  "MISSING_SESSION",
  "IMPORT_SOURCE_CHANGED",
  "DOCUMENT_SOURCE_MISMATCH",
  "DOCUMENT_CONTENT_INVALID",
  "DOCUMENT_CONTENT_TOO_LARGE",
  "UNSUPPORTED_DOCUMENT_LAYOUT",
  "DOCUMENT_UPLOAD_REJECTED",
  "DOCUMENT_RETRY_LIMIT_EXCEEDED",
  "IMPORT_CLOSED",
]);
const DOCUMENT_DONE_MESSAGE = "Belge içeriği Norvak’ya aktarıldı. Aktarım inceleme sayfasını yenileyin.";
const DOCUMENT_ARMED_MESSAGE = "UYAP evrağını açın; Bridge’de Bu evrağı aktar düğmesine basın.";
const MAX_BASE64_LENGTH = Math.ceil(MAX_DOCUMENT_CONTENT_BYTES / 3) * 4;
const BASE64_RE = /^[A-Za-z0-9+/]*={0,2}$/;

const error = (code, status = 400) => new UyapApiError(code, status);
const iso = (ms) => new Date(ms).toISOString();
const sorted = (list) => [...list].sort();
const sameList = (a, b) => canonicalJson(sorted(a || [])) === canonicalJson(sorted(b || []));

/**
 * The failure code of one document: a refusal by the service (4xx other than 401, 408 and 429) is
 * final; the third failed attempt of anything retryable ends the document's retries.
 */
export function documentFailureCode(failure, attempt) {
  let code = codeForError(failure);
  const status = failure instanceof UyapApiError ? failure.status : 0;
  // A session the office has closed refuses every later content; saying so tells the user what to do.
  if (failure && failure.fromService && status >= 400 && status <= 499 && ![401, 408, 429].includes(status) && code !== "IMPORT_CLOSED") {
    code = "DOCUMENT_UPLOAD_REJECTED";
  }
  if (attempt >= MAX_DOCUMENT_ATTEMPTS && !TERMINAL_CODES.includes(code)) code = "DOCUMENT_RETRY_LIMIT_EXCEEDED";
  return code;
}

/** A downloaded file from the capture's answer, or the failure it stands for. */
export function fileFromCapture(answer) {
  if (!isPlainObject(answer) || answer.ok !== true) {
    const code = isPlainObject(answer) && typeof answer.code === "string" && /^[A-Z0-9_]{3,80}$/.test(answer.code) ? answer.code : "DOCUMENT_CONTENT_INVALID";
    throw error(code);
  }
  const { base64, fileName } = answer;
  // Text longer than any 8 MiB file can take is a file too large, whatever else is wrong with it.
  if (typeof base64 === "string" && base64.length > MAX_BASE64_LENGTH) throw error("DOCUMENT_CONTENT_TOO_LARGE", 413);
  if (
    typeof base64 !== "string" ||
    base64.length % 4 !== 0 ||
    !BASE64_RE.test(base64) ||
    (fileName !== "uyap-belge.pdf" && fileName !== "uyap-belge.udf")
  ) {
    throw error("DOCUMENT_CONTENT_INVALID");
  }
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  if (bytes.length < 1 || bytes.length > MAX_DOCUMENT_CONTENT_BYTES) throw error("DOCUMENT_CONTENT_TOO_LARGE", 413);
  return { fileName, type: fileName.endsWith(".pdf") ? "application/pdf" : "application/udf", bytes, base64 };
}

/**
 * deps: { sleep (ms), activeUyapTab () → {id, url} | null, extract (tabId, requestId) → answer,
 *         capture (tabId, args) → answer, sessionBytesInUse () → number | null }
 */
export function createImportOperations(worker, deps) {
  const { storage, client } = worker;
  const now = () => worker.now();
  const sleep = deps.sleep || ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  let retained = null; // the downloaded document held in memory for a retry of its upload
  let ignoreSessionCopy = false;

  const metadata = () => storage.connectionMetadata();
  const connectionId = async () => {
    const m = await metadata();
    return m && (await storage.usableCredential()) !== null ? m.connectionId : null;
  };
  const requireConnection = async (expected) => {
    const current = await connectionId();
    if (!current || (expected !== undefined && current !== expected)) throw error("PAIRING_REQUIRED", 401);
    return current;
  };

  async function publish(progress) {
    await storage.setSession({ [SESSION_KEYS.importProgress]: progress });
  }

  async function markFailure(code, sessionId) {
    const m = await metadata();
    const changes = { paired: Boolean(m), pendingPopupAction: true, lastResult: "error", lastErrorCode: code };
    if (m && m.credentialExpiresAt) changes.credentialExpiresAt = m.credentialExpiresAt;
    if (sessionId) changes.currentSessionId = sessionId;
    await storage.updateStatusRecord(changes);
  }

  async function transferredIds() {
    const list = await storage.getSession(SESSION_KEYS.transferredDocumentIds);
    return Array.isArray(list) ? list.filter((v) => typeof v === "string") : [];
  }

  // ---- the retained document ----------------------------------------------------------------

  function retainedValid(doc, connection) {
    if (!isPlainObject(doc) || doc.connectionId !== connection) return false;
    if (doc.purpose !== "bulk" && doc.purpose !== "grant") return false;
    if (typeof doc.base64 !== "string" || doc.base64.length % 4 !== 0 || !BASE64_RE.test(doc.base64)) return false;
    const size = (doc.base64.length / 4) * 3 - (doc.base64.endsWith("==") ? 2 : doc.base64.endsWith("=") ? 1 : 0);
    const created = Date.parse(doc.createdAt);
    return size >= 1 && size <= MAX_DOCUMENT_CONTENT_BYTES && created <= now() && now() - created <= PENDING_IMPORT_TTL_MS;
  }

  async function readRetained() {
    const connection = await connectionId();
    let doc = retained;
    let fromSession = false;
    if (!doc && !ignoreSessionCopy && storage.sessionRestricted) {
      doc = await storage.getSession(SESSION_KEYS.capturedDocument);
      fromSession = doc !== undefined;
      const oversized = isPlainObject(doc) && typeof doc.base64 === "string" && doc.base64.length > Math.ceil(SESSION_CAPTURE_BINARY_CAP / 3) * 4;
      if (fromSession && oversized) doc = null;
    }
    if (!doc && !fromSession) return null;
    if (!connection || !retainedValid(doc, connection)) {
      await dropRetained();
      return null;
    }
    retained = doc;
    return doc;
  }

  async function dropRetained() {
    retained = null;
    ignoreSessionCopy = true;
    await storage.removeSession(SESSION_KEYS.capturedDocument);
  }

  /** Keeps the content in memory and, when small enough and the area has room, in the session area. */
  async function retain(doc) {
    retained = doc;
    let written = false;
    const stored = JSON.stringify(doc);
    if (doc.base64.length <= Math.ceil(SESSION_CAPTURE_BINARY_CAP / 3) * 4 && storage.sessionRestricted && !storage.memory) {
      let inUse = null;
      try {
        inUse = deps.sessionBytesInUse ? await deps.sessionBytesInUse() : null;
      } catch {
        inUse = null;
      }
      const size = (doc.base64.length / 4) * 3;
      if (Number.isFinite(inUse) && size <= SESSION_CAPTURE_BINARY_CAP && inUse + 2 * stored.length + 65536 <= SESSION_CAPTURE_SAFE_BUDGET) {
        await storage.setSession({ [SESSION_KEYS.capturedDocument]: doc });
        ignoreSessionCopy = false;
        written = true;
      }
    }
    return !written;
  }

  // ---- reading UYAP -----------------------------------------------------------------------------

  async function readActiveUyap(requestId) {
    await storage.restrictAreas();
    if ((await storage.usableCredential()) === null) throw error("PAIRING_REQUIRED", 401);
    const tab = await deps.activeUyapTab();
    const beat = async (suffix, healthStatus) => {
      try {
        await sendHeartbeat(client, {
          extensionVersion: worker.platform.extensionVersion,
          healthStatus,
          requestId: await derivedRequestId(requestId, suffix),
        });
      } catch {
        // the reading's own failure is what the user needs to see
      }
    };
    if (!tab) {
      await beat("_missing", "UYAP_TAB_MISSING");
      throw error("UYAP_TAB_REQUIRED");
    }
    const reading = acceptReading(await deps.extract(tab.id, requestId));
    if (!reading.ok) {
      const auth = reading.code === "MISSING_SESSION" || reading.code === "LOGIN_OR_CREDENTIAL_PAGE";
      await beat("_invalid", auth ? "AUTH_REQUIRED" : "ERROR");
      await markFailure(reading.code);
      throw error(reading.code);
    }
    return { ...reading, tabId: tab.id };
  }

  async function storedPreview() {
    const preview = await storage.getSession(SESSION_KEYS.importPreview);
    return isPlainObject(preview) && Array.isArray(preview.records) ? preview : null;
  }

  const previewFresh = (preview) => {
    const created = Date.parse(preview.createdAt);
    return !Number.isNaN(created) && created <= now() && now() - created <= PENDING_IMPORT_TTL_MS;
  };

  async function popupPreview() {
    const preview = await storedPreview();
    if (!preview) return undefined;
    const pending = await storage.validPendingImport();
    const selection = pending && pending.scanId === preview.scanId ? pending.selectedDocumentIds : undefined;
    const uploaded = pending && Array.isArray(pending.uploadedDocumentIds) ? pending.uploadedDocumentIds : [];
    const onlyFinalizing = Array.isArray(selection) && selection.every((id) => uploaded.includes(id));
    if (!previewFresh(preview) && !onlyFinalizing) return undefined;
    const transferred = await transferredIds();
    return {
      scanId: preview.scanId,
      caseCount: preview.records.filter((r) => r.kind === "case" || r.kind === "case-detail").length,
      documents: preview.records.filter(isDocument).map((r) => ({
        externalId: documentIdentity(r),
        title: r.title,
        caseNumber: r.caseNumber,
        court: r.courtName || "",
        supported: isSupportedDocument(r),
        alreadyTransferred: transferred.includes(documentIdentity(r)) || uploaded.includes(documentIdentity(r)),
      })),
      maxSelection: MAX_TRANSFER_DOCUMENTS,
      selectedDocumentIds: Array.isArray(selection) ? selection : undefined,
      selectionLocked: Boolean(pending && pending.sessionId && Array.isArray(pending.selectedDocumentIds)),
    };
  }

  async function scan({ requestId }) {
    const pending = await storage.validPendingImport();
    const previous = await storedPreview();
    if (pending && pending.sessionId) {
      await requireConnection(pending.connectionId);
      if (pending.terminalError) throw error(pending.terminalError);
    }
    const reading = await readActiveUyap(requestId);
    if (pending && pending.sessionId) {
      if (!previous || canonicalJson(previous.records) !== canonicalJson(reading.records)) throw error("IMPORT_SOURCE_CHANGED");
      await storage.setSession({
        [SESSION_KEYS.importPreview]: { ...previous, tabId: reading.tabId, createdAt: iso(now()) },
        [SESSION_KEYS.pendingImport]: { ...pending, createdAt: iso(now()) },
      });
    } else {
      await storage.setSession({
        [SESSION_KEYS.importPreview]: { scanId: randomId(), tabId: reading.tabId, createdAt: iso(now()), records: reading.records, adapterVersion: reading.adapterVersion, warnings: reading.warnings },
      });
    }
    return worker.snapshot({ popup: true, finishing: true });
  }

  // ---- one document --------------------------------------------------------------------------

  /**
   * Obtains the content of one document under `binding`: the retained copy when there is one,
   * else a fresh download from the UYAP tab, after the pause UYAP is owed.
   */
  async function captureForTransfer({ binding, purpose, sessionId, externalId, source, attempt, tabId, reauthorise, progress }) {
    await reauthorise();
    let held = await readRetained();
    if (held && held.bindingHash !== binding) throw error("BRIDGE_BUSY", 409);
    if (held) progress.ephemeralCapture = retained !== null && !(await storage.getSession(SESSION_KEYS.capturedDocument));
    progress.phase = "QUEUED";
    await publish(progress);
    await sleep(Math.min(12000, UYAP_REQUEST_INTERVAL_MS * 2 ** (attempt - 1)));
    await reauthorise();
    if (held) {
      held = await readRetained();
      if (!held || held.bindingHash !== binding) throw error("IMPORT_PREVIEW_EXPIRED");
      progress.phase = "DOWNLOADED";
      return { file: fileFromCapture({ ok: true, fileName: held.fileName, base64: held.base64 }), fresh: false };
    }
    if (tabId === undefined || tabId === null) throw error("UYAP_TAB_REQUIRED");
    progress.phase = "DOWNLOADING";
    await publish(progress);
    const answer = await deps.capture(tabId, {
      source: { caseNumber: source.caseNumber, title: source.title, externalDocumentId: source.externalDocumentId },
      byteLimit: MAX_DOCUMENT_CONTENT_BYTES,
      timeoutMs: DOCUMENT_DOWNLOAD_TIMEOUT_MS,
      popupMode: true,
    });
    await reauthorise();
    const file = fileFromCapture(answer);
    const current = await readRetained();
    if (current && current.bindingHash !== binding) throw error("BRIDGE_BUSY", 409);
    progress.ephemeralCapture = await retain({
      purpose,
      connectionId: await connectionId(),
      sessionId,
      externalId,
      bindingHash: binding,
      createdAt: iso(now()),
      fileName: file.fileName,
      base64: file.base64,
    });
    progress.phase = "DOWNLOADED";
    return { file, fresh: true };
  }

  // ---- the import -----------------------------------------------------------------------------

  const sendRecords = (records, selection) => {
    const chosen = new Set(selection || []);
    return records.filter((r) => !isDocument(r) || chosen.has(documentIdentity(r)));
  };

  const bulkBinding = (pending, source) =>
    sha256Base64Url(
      canonicalJson({
        purpose: "bulk",
        connectionId: pending.connectionId,
        sessionId: pending.sessionId,
        requestId: pending.requestId,
        payloadHash: pending.payloadHash,
        selection: sorted(pending.selectedDocumentIds || []),
        source,
      }),
    );

  async function finish({ pending, count, warnings, progress }) {
    await requireConnection(pending.connectionId);
    const session = await finalizeImportSession(client, {
      sessionId: pending.sessionId,
      expectedRecordCount: count,
      idempotencyKey: await finalizeKeyFor(pending.sessionId, count),
      requestId: await derivedRequestId(pending.requestId, "_final"),
    });
    const remembered = [...(await transferredIds()), ...(pending.uploadedDocumentIds || [])];
    const kept = [...new Set(remembered.reverse())].reverse().slice(-MAX_TRANSFERRED_DOCUMENT_IDS);
    await storage.setSession({ [SESSION_KEYS.transferredDocumentIds]: kept });
    await storage.removeSession([SESSION_KEYS.pendingImport, SESSION_KEYS.pendingDocumentContent, SESSION_KEYS.importPreview]);
    await dropRetained();
    const done = { ...progress, phase: "COMPLETED", remaining: 0, ephemeralCapture: false };
    delete done.currentExternalId;
    delete done.currentTitle;
    await publish(done);
    await storage.updateStatusRecord({
      paired: true,
      currentSessionId: pending.sessionId,
      lastSuccessfulSessionId: pending.sessionId,
      pendingPopupAction: false,
      lastResult: "ready",
      lastErrorCode: undefined,
      lastHeartbeatAt: iso(now()),
    });
    try {
      await sendHeartbeat(client, {
        extensionVersion: worker.platform.extensionVersion,
        healthStatus: "READY",
        requestId: await derivedRequestId(pending.requestId, "_ready"),
      });
    } catch {
      // the import is complete whatever the heartbeat says
    }
    return { sessionId: pending.sessionId, status: session.status, acceptedRecords: count, warnings: warnings || [], importProgress: done };
  }

  async function runImport({ requestId, selection }) {
    const recovery = await storage.validPendingImport();
    const preview = await storedPreview();
    if (recovery && recovery.sessionId) {
      await requireConnection(recovery.connectionId);
      if (recovery.terminalError) throw error(recovery.terminalError);
      if (selection && (selection.scanId !== recovery.scanId || !sameList(selection.selectedDocumentIds, recovery.selectedDocumentIds))) {
        throw error("IMPORT_SOURCE_CHANGED");
      }
    }
    const samePreview = Boolean(selection && preview && preview.scanId === selection.scanId);
    const uploadedBefore = recovery && Array.isArray(recovery.uploadedDocumentIds) ? recovery.uploadedDocumentIds : [];

    // Everything picked has arrived: only the finalization is left.
    if (selection && recovery && recovery.sessionId && samePreview && selection.selectedDocumentIds.every((id) => uploadedBefore.includes(id))) {
      try {
        const records = sendRecords(preview.records, selection.selectedDocumentIds);
        if ((await sha256Base64Url(canonicalJson(records))) !== recovery.payloadHash) throw error("IMPORT_SOURCE_CHANGED");
        const { count } = await typedBatches(records, recovery.sessionId);
        const n = selection.selectedDocumentIds.length;
        return await finish({
          pending: recovery,
          count,
          warnings: preview.warnings,
          progress: { selected: n, discovered: preview.records.filter(isDocument).length, downloaded: n, uploaded: n, remaining: 0, phase: "UPLOADING", failures: [], attempt: 0 },
        });
      } catch (failure) {
        await markFailure(codeForError(failure), recovery.sessionId);
        throw failure;
      }
    }

    const held = await readRetained();
    if (held && held.purpose === "grant") throw error("BRIDGE_BUSY", 409);

    let reading;
    let resuming = false;
    if (selection && recovery && recovery.sessionId && samePreview && held) {
      const left = selection.selectedDocumentIds.filter((id) => !uploadedBefore.includes(id));
      const record = left.length === 1 ? preview.records.find((r) => isDocument(r) && documentIdentity(r) === left[0]) : null;
      if (record) {
        const fresh = (createdAt) => {
          const t = Date.parse(createdAt);
          return !Number.isNaN(t) && t <= now() && now() - t <= PENDING_IMPORT_TTL_MS;
        };
        if (!fresh(preview.createdAt) || !fresh(recovery.createdAt)) throw error("IMPORT_PREVIEW_EXPIRED");
        const records = sendRecords(preview.records, selection.selectedDocumentIds);
        if ((await sha256Base64Url(canonicalJson(records))) !== recovery.payloadHash) throw error("IMPORT_SOURCE_CHANGED");
        if ((await bulkBinding(recovery, record)) !== held.bindingHash) throw error("IMPORT_SOURCE_CHANGED");
        reading = { ok: true, records: preview.records, adapterVersion: preview.adapterVersion, warnings: preview.warnings, tabId: preview.tabId };
        resuming = true;
      }
    }
    if (!reading) reading = await readActiveUyap(requestId);

    const documents = reading.records.filter(isDocument);
    if (!selection && documents.length) {
      await storage.setSession({
        [SESSION_KEYS.importPreview]: { scanId: randomId(), tabId: reading.tabId, createdAt: iso(now()), records: reading.records, adapterVersion: reading.adapterVersion, warnings: reading.warnings },
      });
      return worker.snapshot({ popup: true, finishing: true });
    }
    let picked = [];
    if (selection) {
      if (!preview || preview.scanId !== selection.scanId || (!resuming && preview.tabId !== reading.tabId) || !previewFresh(preview)) {
        throw error("IMPORT_PREVIEW_EXPIRED");
      }
      if (canonicalJson(preview.records) !== canonicalJson(reading.records)) throw error("IMPORT_SOURCE_CHANGED");
      picked = selection.selectedDocumentIds;
      if (documents.length && picked.length === 0) throw error("IMPORT_SELECTION_REQUIRED");
      if (picked.length > MAX_TRANSFER_DOCUMENTS) throw error("IMPORT_SELECTION_TOO_LARGE", 413);
      const known = new Set(documents.map(documentIdentity).filter(Boolean));
      if (new Set(picked).size !== picked.length || picked.some((id) => !known.has(id))) throw error("IMPORT_SOURCE_CHANGED");
    }
    const records = sendRecords(reading.records, picked);
    for (const r of records) if (isDocument(r) && !isSupportedDocument(r)) throw error("UNSUPPORTED_DOCUMENT_LAYOUT");
    if (records.length > MAX_IMPORT_RECORDS) throw error("IMPORT_SELECTION_TOO_LARGE", 413);

    let pending = await storage.validPendingImport();
    if (!pending) {
      pending = { requestId, createdAt: iso(now()) };
      await storage.setSession({ [SESSION_KEYS.pendingImport]: pending });
    }
    const payloadHash = await sha256Base64Url(canonicalJson(records));
    if (pending.sessionId && pending.payloadHash !== payloadHash) throw error("IMPORT_SOURCE_CHANGED");
    if (!pending.sessionId) {
      const connection = await requireConnection();
      const { record: status } = await storage.readStatusRecord();
      const session = await createImportSession(client, {
        mode: status.lastSuccessfulSessionId ? "DELTA" : "INITIAL",
        adapterVersion: reading.adapterVersion,
        requestId: await derivedRequestId(pending.requestId, ""),
      });
      await requireConnection(connection);
      pending = {
        ...pending,
        connectionId: connection,
        scanId: selection ? selection.scanId : undefined,
        sessionId: session.id,
        payloadHash,
        selectedDocumentIds: selection ? [...picked] : undefined,
        uploadedDocumentIds: [],
        downloadedDocumentIds: [],
        documentAttempts: {},
        metadataUploaded: false,
      };
      await storage.setSession({ [SESSION_KEYS.pendingImport]: pending });
    }
    const start = { ...pending };
    const selected = (pending.selectedDocumentIds || []).length;
    const uploadedIds = () => pending.uploadedDocumentIds || [];
    const downloadedCount = () =>
      new Set([...(pending.downloadedDocumentIds || []), ...uploadedIds(), ...(held && held.sessionId === pending.sessionId ? [held.externalId] : [])]).size;
    const progress = {
      selected,
      discovered: documents.length,
      downloaded: downloadedCount(),
      uploaded: uploadedIds().length,
      remaining: selected - uploadedIds().length,
      phase: "QUEUED",
      failures: [],
      attempt: 0,
      ephemeralCapture: false,
    };
    await publish(progress);
    await storage.updateStatusRecord({ paired: true, currentSessionId: pending.sessionId, pendingPopupAction: true, lastResult: "action_required", lastErrorCode: undefined });

    const readingText = canonicalJson(reading.records);
    let verifiedPreview = null;
    const reauthorise = async () => {
      await requireConnection(start.connectionId);
      const stored = await storage.validPendingImport();
      const same =
        stored &&
        ["connectionId", "sessionId", "requestId", "payloadHash", "scanId", "createdAt"].every((k) => stored[k] === start[k]) &&
        sameList(stored.selectedDocumentIds, start.selectedDocumentIds);
      if (!same) throw error("IMPORT_SOURCE_CHANGED");
      if (selection) {
        const current = await storedPreview();
        if (!current || current.scanId !== selection.scanId || !previewFresh(current)) throw error("IMPORT_PREVIEW_EXPIRED");
        // Every write of the preview gives it a new time, so a preview already compared under this
        // scan id and time still holds the same records.
        const version = current.scanId + "|" + current.createdAt;
        if (version !== verifiedPreview) {
          if (canonicalJson(current.records) !== readingText) throw error("IMPORT_SOURCE_CHANGED");
          verifiedPreview = version;
        }
      }
    };
    const savePending = async (changes) => {
      pending = { ...pending, ...changes };
      await storage.setSession({ [SESSION_KEYS.pendingImport]: pending });
    };

    let count;
    try {
      await reauthorise();
      const built = await typedBatches(records, pending.sessionId);
      count = built.count;
      if (!pending.metadataUploaded && !resuming) {
        for (let index = 0; index < built.batches.length; index += 1) {
          await requireConnection(start.connectionId);
          try {
            await uploadBatch(client, {
              sessionId: pending.sessionId,
              batch: built.batches[index],
              requestId: await derivedRequestId(pending.requestId, "_b" + index),
            });
          } catch (failure) {
            if (failure instanceof UyapApiError && (failure.status === 404 || failure.status === 409)) throw error("IMPORT_CLOSED", 409);
            throw failure;
          }
        }
        await savePending({ metadataUploaded: true });
      }
      if (selected > 0) {
        await finalizeImportSession(client, {
          sessionId: pending.sessionId,
          expectedRecordCount: count,
          idempotencyKey: await finalizeKeyFor(pending.sessionId, count),
          requestId: await derivedRequestId(pending.requestId, "_preview"),
        });
      }
    } catch (failure) {
      return stopRun(failure);
    }

    async function stopRun(failure) {
      if ((await connectionId()) !== start.connectionId) {
        await markFailure("PAIRING_REQUIRED", pending.sessionId);
        throw error("PAIRING_REQUIRED", 401);
      }
      const code = codeForError(failure);
      if (code === "IMPORT_CLOSED") await savePending({ terminalError: code, terminalAt: iso(now()) });
      await publish({ ...progress, phase: "PAUSED" });
      await markFailure(code, pending.sessionId);
      throw failure;
    }

    const order = documents.map(documentIdentity);
    const chosen = new Set(pending.selectedDocumentIds || []);
    for (let d = 0; d < order.length; d += 1) {
      const id = order[d];
      if (!chosen.has(id) || uploadedIds().includes(id)) continue;
      const record = documents[d];
      const attempts = { ...(pending.documentAttempts || {}) };
      const attempt = (attempts[id] || 0) + 1;
      progress.currentExternalId = id;
      progress.currentTitle = record.title;
      progress.attempt = Math.min(attempt, MAX_DOCUMENT_ATTEMPTS);
      try {
        if (attempt > MAX_DOCUMENT_ATTEMPTS) throw error("DOCUMENT_RETRY_LIMIT_EXCEEDED");
        attempts[id] = attempt;
        await savePending({ documentAttempts: attempts });
        const binding = await bulkBinding(pending, record);
        const { file, fresh } = await captureForTransfer({
          binding,
          purpose: "bulk",
          sessionId: pending.sessionId,
          externalId: id,
          source: { caseNumber: record.caseNumber, title: record.title, externalDocumentId: id },
          attempt,
          tabId: reading.tabId,
          reauthorise,
          progress,
        });
        if (fresh) {
          await savePending({ downloadedDocumentIds: [...new Set([...(pending.downloadedDocumentIds || []), id])] });
          progress.downloaded = downloadedCount();
          await publish(progress);
        }
        progress.phase = "UPLOADING";
        await publish(progress);
        await reauthorise();
        try {
          await stageDocumentContent(client, {
            sessionId: pending.sessionId,
            externalId: id,
            file,
            idempotencyKey: await stageKeyFor(pending.sessionId, id, file.bytes),
            requestId: await derivedRequestId(pending.requestId, "_d" + d),
          });
        } catch (failure) {
          if (failure instanceof UyapApiError) failure.fromService = true;
          throw failure;
        }
        await savePending({ uploadedDocumentIds: [...uploadedIds(), id] });
        await dropRetained();
        progress.uploaded = uploadedIds().length;
        progress.downloaded = downloadedCount();
        progress.remaining = selected - progress.uploaded;
        progress.ephemeralCapture = false;
        await publish(progress);
      } catch (failure) {
        if ((await connectionId()) !== start.connectionId) {
          await markFailure("PAIRING_REQUIRED", pending.sessionId);
          throw error("PAIRING_REQUIRED", 401);
        }
        const code = documentFailureCode(failure, attempt);
        const terminal = TERMINAL_CODES.includes(code);
        progress.failures = [...progress.failures, { externalId: id, title: record.title, code }];
        if (terminal) await savePending({ terminalError: code, terminalAt: iso(now()) });
        progress.phase = "PAUSED";
        await publish(progress);
        await markFailure(terminal ? code : "IMPORT_CONTENT_PARTIAL", pending.sessionId);
        return worker.snapshot({ popup: true, finishing: true });
      }
    }
    try {
      return await finish({ pending, count, warnings: reading.warnings, progress });
    } catch (failure) {
      return stopRun(failure);
    }
  }

  // ---- a granted document ---------------------------------------------------------------------

  const sameGrant = (a, b) =>
    ["connectionId", "requestId", "sessionId", "recordId", "grantToken", "expiresAt"].every((k) => a[k] === b[k]) &&
    canonicalJson(a.source) === canonicalJson(b.source);

  async function armDocumentContent({ requestId, payload }) {
    if ((await storage.usableCredential()) === null) throw error("PAIRING_REQUIRED", 401);
    const expires = Date.parse(payload.grant.expiresAt);
    if (!(expires > now()) || expires > now() + PENDING_DOCUMENT_TTL_MS || payload.grant.recordId !== payload.recordId) {
      throw error("DOCUMENT_GRANT_EXPIRED", 410);
    }
    let earlier = await storage.getSession(SESSION_KEYS.pendingDocumentContent);
    if (isPlainObject(earlier)) {
      const created = Date.parse(earlier.createdAt);
      if (!(Date.parse(earlier.expiresAt) > now()) || Number.isNaN(created) || now() - created > PENDING_DOCUMENT_TTL_MS) {
        await storage.removeSession(SESSION_KEYS.pendingDocumentContent);
        const held = await readRetained();
        if (held && held.purpose === "grant") await dropRetained();
        earlier = null;
      }
    } else earlier = null;
    const m = await metadata();
    if (!m) throw error("PAIRING_REQUIRED", 401);
    const next = {
      connectionId: m.connectionId,
      requestId,
      sessionId: payload.sessionId,
      recordId: payload.recordId,
      grantToken: payload.grant.grantToken,
      expiresAt: payload.grant.expiresAt,
      source: { ...payload.source },
    };
    const same = earlier && sameGrant(earlier, next);
    if (earlier && !same && earlier.grantToken === next.grantToken) throw error("DOCUMENT_SOURCE_MISMATCH");
    const held = await readRetained();
    if (held && !(same && held.purpose === "grant" && held.externalId === next.recordId)) throw error("BRIDGE_BUSY", 409);
    const stored = same
      ? { ...next, createdAt: earlier.createdAt, attempts: earlier.attempts || 0, terminalError: earlier.terminalError }
      : { ...next, createdAt: iso(now()), attempts: 0 };
    await storage.setSession({ [SESSION_KEYS.pendingDocumentContent]: stored });
    if (!same) await storage.removeSession(SESSION_KEYS.importProgress);
    const changes = { paired: true, currentSessionId: payload.sessionId, pendingPopupAction: true, pendingDocumentAction: true, lastResult: "action_required" };
    if (!same) changes.lastErrorCode = undefined;
    await storage.updateStatusRecord(changes);
    return { armed: true, actionMessage: DOCUMENT_ARMED_MESSAGE };
  }

  async function startDocumentContent() {
    if ((await storage.usableCredential()) === null) throw error("PAIRING_REQUIRED", 401);
    const pendingContent = await storage.getSession(SESSION_KEYS.pendingDocumentContent);
    if (!isPlainObject(pendingContent)) {
      await markFailure("DOCUMENT_GRANT_EXPIRED");
      throw error("DOCUMENT_GRANT_EXPIRED", 410);
    }
    const start = pendingContent;
    const binding = await sha256Base64Url(
      canonicalJson({
        purpose: "grant",
        connectionId: start.connectionId,
        sessionId: start.sessionId,
        recordId: start.recordId,
        requestId: start.requestId,
        source: start.source,
        grantToken: start.grantToken,
        expiresAt: start.expiresAt,
        createdAt: start.createdAt,
      }),
    );
    const reauthorise = async () => {
      await requireConnection(start.connectionId);
      const created = Date.parse(start.createdAt);
      if (!(Date.parse(start.expiresAt) > now()) || !(created <= now()) || now() - created > PENDING_DOCUMENT_TTL_MS) {
        await storage.removeSession(SESSION_KEYS.pendingDocumentContent);
        await dropRetained();
        throw error("DOCUMENT_GRANT_EXPIRED", 410);
      }
      const stored = await storage.getSession(SESSION_KEYS.pendingDocumentContent);
      if (!isPlainObject(stored) || !sameGrant(stored, start) || stored.createdAt !== start.createdAt) throw error("DOCUMENT_SOURCE_MISMATCH");
    };
    const held = await readRetained();
    const progress = { selected: 1, discovered: 1, downloaded: held ? 1 : 0, uploaded: 0, remaining: 1, phase: "QUEUED", failures: [], attempt: 0, ephemeralCapture: false, currentExternalId: start.recordId, currentTitle: start.source && start.source.title };
    await publish(progress);
    const attempt = (start.attempts || 0) + 1;
    try {
      await reauthorise();
      if (start.terminalError) throw error(start.terminalError);
      if (!start.source || (held && (held.purpose !== "grant" || held.bindingHash !== binding))) throw error("DOCUMENT_SOURCE_MISMATCH");
      progress.attempt = Math.min(attempt, MAX_DOCUMENT_ATTEMPTS);
      if (attempt > MAX_DOCUMENT_ATTEMPTS) throw error("DOCUMENT_RETRY_LIMIT_EXCEEDED");
      const tab = held ? null : await deps.activeUyapTab();
      if (!held && !tab) throw error("UYAP_TAB_REQUIRED");
      await storage.setSession({ [SESSION_KEYS.pendingDocumentContent]: { ...start, attempts: attempt } });
      const { file } = await captureForTransfer({
        binding,
        purpose: "grant",
        sessionId: start.sessionId,
        externalId: start.recordId,
        source: start.source,
        attempt,
        tabId: tab ? tab.id : null,
        reauthorise,
        progress,
      });
      progress.downloaded = 1;
      await publish(progress);
      progress.phase = "UPLOADING";
      await publish(progress);
      await reauthorise();
      try {
        await uploadDocumentContent(client, {
          sessionId: start.sessionId,
          recordId: start.recordId,
          grantToken: start.grantToken,
          file,
          requestId: start.requestId,
        });
      } catch (failure) {
        if (failure instanceof UyapApiError) failure.fromService = true;
        throw failure;
      }
      await storage.removeSession(SESSION_KEYS.pendingDocumentContent);
      await dropRetained();
      await publish({ ...progress, uploaded: 1, remaining: 0, phase: "COMPLETED", ephemeralCapture: false });
      await storage.updateStatusRecord({ pendingDocumentAction: false, pendingPopupAction: false, lastResult: "ready", lastErrorCode: undefined });
      return worker.snapshot({ popup: true, finishing: true, messageOverride: DOCUMENT_DONE_MESSAGE });
    } catch (failure) {
      if ((await connectionId()) !== start.connectionId) {
        await markFailure("PAIRING_REQUIRED", start.sessionId);
        throw error("PAIRING_REQUIRED", 401);
      }
      const code = documentFailureCode(failure, attempt);
      const stillThere = await storage.getSession(SESSION_KEYS.pendingDocumentContent);
      if (TERMINAL_CODES.includes(code) && isPlainObject(stillThere)) {
        await storage.setSession({ [SESSION_KEYS.pendingDocumentContent]: { ...stillThere, terminalError: code } });
      }
      await publish({ ...progress, phase: "PAUSED", failures: [{ externalId: start.recordId, title: (start.source && start.source.title) || "", code }] });
      await markFailure(code, start.sessionId);
      throw error(code, failure instanceof UyapApiError ? failure.status : 400);
    }
  }

  const arming = createImportArming(worker);
  return {
    armImport: arming.armImport,
    async abandon(args) {
      await dropRetained();
      return arming.abandon(args);
    },
    scan,
    popupPreview,
    importSelection: ({ requestId, scanId, selectedDocumentIds }) => runImport({ requestId, selection: { scanId, selectedDocumentIds } }),
    startImport: ({ requestId }) => runImport({ requestId, selection: null }),
    armDocumentContent,
    startDocumentContent,
    captureForTransfer,
  };
}
