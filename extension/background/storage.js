// The extension's storage: a persistent local area and a session area, both restricted to the
// extension's own pages and worker. When the session area cannot be restricted its keys live in the
// worker's memory; when the local area cannot be restricted the credential is never written there.
import { newInstallationId, isInstallationId, isPlainObject } from "./ids.js";
import { PENDING_DOCUMENT_TTL_MS, PENDING_IMPORT_TTL_MS, TERMINAL_IMPORT_TTL_MS } from "./constants.js";

export const LOCAL_KEYS = Object.freeze({
  installationId: "installationId",
  connectionMetadata: "connectionMetadata",
  bridgeCredential: "bridgeCredential",
  publicStatus: "publicStatus",
});

export const SESSION_KEYS = Object.freeze({
  ephemeralBridgeCredential: "ephemeralBridgeCredential",
  importProgress: "importProgress",
  pendingImport: "pendingImport",
  pendingDocumentContent: "pendingDocumentContent",
  importPreview: "importPreview",
  pendingWebPairing: "pendingWebPairing",
  transferredDocumentIds: "transferredDocumentIds",
  capturedDocument: "capturedDocument",
});

const TRUSTED = { accessLevel: "TRUSTED_CONTEXTS" };

export class BridgeStorage {
  /** areas: { local, session } with the StorageArea interface; now () => ms */
  constructor({ local, session, now = () => Date.now() }) {
    this.local = local;
    this.session = session;
    this.now = now;
    this.localRestricted = false;
    this.sessionRestricted = false;
    this.memory = null; // Map once the session area had to be replaced
  }

  /** Restricts both areas to trusted contexts; safe to repeat. */
  async restrictAreas() {
    this.localRestricted = await tryRestrict(this.local);
    const sessionOk = this.memory === null && (await tryRestrict(this.session));
    this.sessionRestricted = sessionOk;
    if (!sessionOk && this.memory === null) this.memory = new Map();
  }

  async getLocal(key) {
    const result = await this.local.get(key);
    return result ? result[key] : undefined;
  }

  async setLocal(values) {
    await this.local.set(values);
  }

  async removeLocal(keys) {
    await this.local.remove(keys);
  }

  async getSession(key) {
    if (this.memory) return this.memory.has(key) ? structuredClone(this.memory.get(key)) : undefined;
    const result = await this.session.get(key);
    return result ? result[key] : undefined;
  }

  async setSession(values) {
    if (this.memory) {
      for (const [key, value] of Object.entries(values)) this.memory.set(key, structuredClone(value));
      return;
    }
    await this.session.set(values);
  }

  async removeSession(keys) {
    const list = Array.isArray(keys) ? keys : [keys];
    if (this.memory) {
      for (const key of list) this.memory.delete(key);
      return;
    }
    await this.session.remove(list);
  }

  async installationId() {
    const stored = await this.getLocal(LOCAL_KEYS.installationId);
    if (isInstallationId(stored)) return stored;
    const made = newInstallationId();
    await this.setLocal({ [LOCAL_KEYS.installationId]: made });
    return made;
  }

  async connectionMetadata() {
    const metadata = await this.getLocal(LOCAL_KEYS.connectionMetadata);
    return isPlainObject(metadata) ? metadata : null;
  }

  /** The credential while the expiry recorded at pairing lies in the future; session copy first. */
  async usableCredential() {
    const metadata = await this.connectionMetadata();
    if (!metadata) return null;
    const expires = Date.parse(metadata.credentialExpiresAt);
    if (Number.isNaN(expires) || expires <= this.now()) return null;
    const ephemeral = await this.getSession(SESSION_KEYS.ephemeralBridgeCredential);
    if (typeof ephemeral === "string" && ephemeral) return ephemeral;
    const persistent = await this.getLocal(LOCAL_KEYS.bridgeCredential);
    if (typeof persistent === "string" && persistent) return persistent;
    return null;
  }

  /** Replaces the connection after a pairing. */
  async storeConnection({ bridgeToken, connection, account }) {
    await this.clearConnection();
    const persistent = this.localRestricted;
    const metadata = {
      connectionId: connection.id,
      credentialExpiresAt: connection.tokenExpiresAt,
      pairedAt: new Date(this.now()).toISOString(),
      persistentCredential: persistent,
    };
    if (account && account.userDisplayName) metadata.accountLabel = account.userDisplayName.slice(0, 120);
    if (account && account.organizationName) metadata.organizationLabel = account.organizationName.slice(0, 160);
    const local = { [LOCAL_KEYS.connectionMetadata]: metadata };
    if (persistent) local[LOCAL_KEYS.bridgeCredential] = bridgeToken;
    await this.setLocal(local);
    await this.setSession({ [SESSION_KEYS.ephemeralBridgeCredential]: bridgeToken });
    await this.writeStatusRecord({
      paired: true,
      pendingPopupAction: false,
      credentialExpiresAt: connection.tokenExpiresAt,
    });
  }

  async clearConnection() {
    await this.removeLocal([LOCAL_KEYS.bridgeCredential, LOCAL_KEYS.connectionMetadata, LOCAL_KEYS.publicStatus]);
    await this.removeSession([
      SESSION_KEYS.capturedDocument,
      SESSION_KEYS.ephemeralBridgeCredential,
      SESSION_KEYS.pendingImport,
      SESSION_KEYS.pendingDocumentContent,
      SESSION_KEYS.importPreview,
      SESSION_KEYS.transferredDocumentIds,
      SESSION_KEYS.importProgress,
    ]);
  }

  async writeStatusRecord(record) {
    await this.setLocal({ [LOCAL_KEYS.publicStatus]: sanitizeStatusRecord(record) });
  }

  async updateStatusRecord(changes) {
    const current = await this.getLocal(LOCAL_KEYS.publicStatus);
    await this.writeStatusRecord({ ...(isPlainObject(current) ? current : {}), ...changes });
  }

  /** A pending import still worth keeping (released when read otherwise). */
  async validPendingImport() {
    const pending = await this.getSession(SESSION_KEYS.pendingImport);
    if (pending === undefined) return null;
    if (isPendingImportValid(pending, this.now())) return pending;
    await this.removeSession(SESSION_KEYS.pendingImport);
    return null;
  }

  async validPendingDocumentContent() {
    const pending = await this.getSession(SESSION_KEYS.pendingDocumentContent);
    if (pending === undefined) return null;
    if (isPendingDocumentValid(pending, this.now())) return pending;
    await this.removeSession(SESSION_KEYS.pendingDocumentContent);
    return null;
  }

  /** The status record with its derived fields recomputed. */
  async readStatusRecord() {
    const stored = await this.getLocal(LOCAL_KEYS.publicStatus);
    const record = sanitizeStatusRecord(isPlainObject(stored) ? stored : {});
    const pendingImport = await this.validPendingImport();
    const pendingDocument = await this.validPendingDocumentContent();
    record.paired = (await this.usableCredential()) !== null;
    record.pendingPopupAction = Boolean(pendingImport || pendingDocument);
    if (pendingDocument) record.pendingDocumentAction = true;
    else delete record.pendingDocumentAction;
    const progress = await this.getSession(SESSION_KEYS.importProgress);
    return { record, progress: isPlainObject(progress) ? progress : null, pendingImport, pendingDocument };
  }
}

async function tryRestrict(area) {
  try {
    if (!area || typeof area.setAccessLevel !== "function") return false;
    await area.setAccessLevel(TRUSTED);
    return true;
  } catch {
    return false;
  }
}

const LAST_RESULTS = ["ready", "action_required", "error"];

/** Keeps only the status record's own fields, within their limits. */
export function sanitizeStatusRecord(input) {
  const out = { paired: input.paired === true, pendingPopupAction: input.pendingPopupAction === true };
  if (typeof input.credentialExpiresAt === "string") out.credentialExpiresAt = input.credentialExpiresAt;
  if (typeof input.lastHeartbeatAt === "string") out.lastHeartbeatAt = input.lastHeartbeatAt;
  if (LAST_RESULTS.includes(input.lastResult)) out.lastResult = input.lastResult;
  if (typeof input.lastErrorCode === "string" && input.lastErrorCode) out.lastErrorCode = input.lastErrorCode.slice(0, 80);
  if (typeof input.currentSessionId === "string" && input.currentSessionId) {
    out.currentSessionId = input.currentSessionId.slice(0, 160);
  }
  if (typeof input.lastSuccessfulSessionId === "string" && input.lastSuccessfulSessionId) {
    out.lastSuccessfulSessionId = input.lastSuccessfulSessionId.slice(0, 160);
  }
  if (input.pendingDocumentAction === true) out.pendingDocumentAction = true;
  return out;
}

export function isPendingImportValid(pending, nowMs) {
  if (!isPlainObject(pending)) return false;
  const created = Date.parse(pending.createdAt);
  if (Number.isNaN(created) || created > nowMs) return false;
  if (pending.terminalError) {
    const terminalAt = Date.parse(pending.terminalAt);
    if (Number.isNaN(terminalAt) || nowMs - terminalAt > TERMINAL_IMPORT_TTL_MS) return false;
  }
  if (pending.sessionId) return true;
  return nowMs - created <= PENDING_IMPORT_TTL_MS;
}

export function isPendingDocumentValid(pending, nowMs) {
  if (!isPlainObject(pending)) return false;
  const created = Date.parse(pending.createdAt);
  if (Number.isNaN(created) || created > nowMs) return false;
  if (pending.terminalError) return nowMs - created <= TERMINAL_IMPORT_TTL_MS;
  return nowMs - created <= PENDING_DOCUMENT_TTL_MS;
}
