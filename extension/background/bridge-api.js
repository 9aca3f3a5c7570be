// The bridge endpoints of the service and the checks on their answers.
import { EXTENSION_PROTOCOL_VERSION } from "./constants.js";
import { isServiceId, isParseableDate, isPlainObject } from "./ids.js";
import { UyapApiError } from "./errors.js";

const invalidAnswer = () => new UyapApiError("INVALID_API_RESPONSE", 502);
const CONNECTION_STATUSES = ["ACTIVE", "REVOKED", "EXPIRED"];

export function isValidConnection(connection) {
  if (!isPlainObject(connection)) return false;
  if (!isServiceId(connection.id)) return false;
  if (!CONNECTION_STATUSES.includes(connection.status)) return false;
  if (!isParseableDate(connection.tokenExpiresAt)) return false;
  if (connection.lastSeenAt !== undefined && connection.lastSeenAt !== null && typeof connection.lastSeenAt !== "string") {
    return false;
  }
  if (
    connection.lastHealthStatus !== undefined &&
    connection.lastHealthStatus !== null &&
    typeof connection.lastHealthStatus !== "string"
  ) {
    return false;
  }
  return true;
}

const COUNT_KEYS = ["clients", "cases", "events", "review", "errors", "selected", "committed"];

export function isValidSession(session) {
  if (!isPlainObject(session) || !isServiceId(session.id)) return false;
  if (!isPlainObject(session.counts)) return false;
  if (!COUNT_KEYS.every((key) => Number.isInteger(session.counts[key]))) return false;
  if (session.mode !== "INITIAL" && session.mode !== "DELTA") return false;
  if (typeof session.status !== "string" || typeof session.adapterVersion !== "string") return false;
  return session.payloadSchemaVersion === 1;
}

const label = (value, max) => (typeof value === "string" ? value.trim().slice(0, max) : undefined);

export async function exchangePairing(client, { pairingToken, browserInstanceId, extensionVersion, requestId }) {
  const data = await client.requestData({
    method: "POST",
    path: "pairing/exchange",
    json: { pairingToken, browserInstanceId, extensionVersion, protocolVersion: EXTENSION_PROTOCOL_VERSION },
    retryable: true,
    requestId,
  });
  if (!isPlainObject(data) || typeof data.bridgeToken !== "string" || data.bridgeToken.length < 24) throw invalidAnswer();
  if (!isValidConnection(data.connection)) throw invalidAnswer();
  let account;
  if (data.account !== undefined && data.account !== null) {
    if (!isPlainObject(data.account)) throw invalidAnswer();
    account = {
      userDisplayName: label(data.account.userDisplayName, 120),
      organizationName: label(data.account.organizationName, 160),
    };
  }
  return { bridgeToken: data.bridgeToken, connection: data.connection, account };
}

export async function sendHeartbeat(client, { extensionVersion, healthStatus, requestId }) {
  const data = await client.requestData({
    method: "POST",
    path: "heartbeat",
    auth: true,
    json: { extensionVersion, protocolVersion: EXTENSION_PROTOCOL_VERSION, healthStatus },
    idempotencyKey: "uyap_heartbeat_" + requestId,
    requestId,
  });
  if (!isPlainObject(data) || !isValidConnection(data.connection)) throw invalidAnswer();
  return data.connection;
}

export async function revokeCurrentConnection(client, { requestId }) {
  await client.requestData({
    method: "DELETE",
    path: "connections/current",
    auth: true,
    idempotencyKey: "uyap_revoke_" + requestId,
    requestId,
  });
}

export async function createImportSession(client, { mode, adapterVersion, requestId }) {
  const data = await client.requestData({
    method: "POST",
    path: "import-sessions",
    auth: true,
    json: { mode, adapterVersion, payloadSchemaVersion: 1 },
    idempotencyKey: "uyap_session_" + requestId,
    requestId,
  });
  const session = isPlainObject(data) && isPlainObject(data.session) ? data.session : data;
  if (!isValidSession(session)) throw invalidAnswer();
  return session;
}

const enc = encodeURIComponent;
const FINALIZED_STATUSES = ["PREVIEW_READY", "REVIEWING", "PARTIAL", "COMPLETED"];
const invalidReceipt = () => new UyapApiError("INVALID_IMPORT_RECEIPT", 502);
const nonNegative = (value) => Number.isInteger(value) && value >= 0;

/** One typed batch; its id is its idempotency key. */
export async function uploadBatch(client, { sessionId, batch, requestId }) {
  const data = await client.requestData({
    method: "POST",
    path: "import-sessions/" + enc(sessionId) + "/" + batch.route,
    auth: true,
    json: { batchId: batch.batchId, items: batch.items },
    idempotencyKey: batch.batchId,
    requestId,
  });
  const ok =
    isPlainObject(data) &&
    data.sessionId === sessionId &&
    data.batchId === batch.batchId &&
    ["accepted", "replayed", "reviewRequired"].every((key) => nonNegative(data[key])) &&
    data.accepted + data.replayed === batch.items.length;
  if (!ok) throw invalidReceipt();
  return data;
}

export async function finalizeImportSession(client, { sessionId, expectedRecordCount, idempotencyKey, requestId }) {
  const data = await client.requestData({
    method: "POST",
    path: "import-sessions/" + enc(sessionId) + "/finalize",
    auth: true,
    json: { expectedRecordCount },
    idempotencyKey,
    requestId,
  });
  const session = isPlainObject(data) && isPlainObject(data.session) ? data.session : data;
  if (!isValidSession(session) || session.id !== sessionId || !FINALIZED_STATUSES.includes(session.status)) {
    throw invalidAnswer();
  }
  const { clients, cases, events } = session.counts;
  if (clients + cases + events !== expectedRecordCount) throw invalidAnswer();
  return session;
}

const fileField = (file) => ({ name: "file", fileName: file.fileName, contentType: file.type, bytes: file.bytes });

export async function stageDocumentContent(client, { sessionId, externalId, file, idempotencyKey, requestId }) {
  const data = await client.requestData({
    method: "POST",
    path: "import-sessions/" + enc(sessionId) + "/documents/staged-content",
    auth: true,
    form: [{ name: "externalId", value: externalId }, fileField(file)],
    idempotencyKey,
    attempts: 1,
    timeoutMs: 60000,
    requestId,
  });
  const ok =
    isPlainObject(data) &&
    isServiceId(data.recordId) &&
    (data.status === "STAGED" || data.status === "ALREADY_IMPORTED") &&
    typeof data.replayed === "boolean";
  if (!ok) throw invalidAnswer();
  return data;
}

export async function uploadDocumentContent(client, { sessionId, recordId, grantToken, file, requestId }) {
  const data = await client.requestData({
    method: "POST",
    path: "import-sessions/" + enc(sessionId) + "/documents/" + enc(recordId) + "/content",
    auth: true,
    form: [{ name: "grantToken", value: grantToken }, fileField(file)],
    idempotencyKey: "uyap_content_" + recordId + "_" + requestId,
    attempts: 1,
    timeoutMs: 60000,
    requestId,
  });
  if (!isPlainObject(data) || !isPlainObject(data.document) || !isServiceId(data.document.id)) throw invalidAnswer();
  return data.document;
}
