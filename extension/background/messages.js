// Validation of every message the worker receives and of who sent it. A message with a key outside
// its allowed set is refused as a whole.
import { NORVAK_EXTERNAL_ORIGINS } from "./constants.js";
import { hasExactKeys, isParseableDate, isPlainObject, isRequestId, isToken, isWebId } from "./ids.js";

export const WEB_TYPES = Object.freeze([
  "DETECT",
  "OPEN_UYAP",
  "PAIR",
  "START_IMPORT",
  "REQUEST_DOCUMENT_CONTENT",
  "ABANDON_IMPORT",
]);
const PAYLOADLESS_WEB_TYPES = ["DETECT", "OPEN_UYAP", "START_IMPORT", "ABANDON_IMPORT"];

export const POPUP_TYPES = Object.freeze([
  "POPUP_GET_STATUS",
  "POPUP_REFRESH_STATUS",
  "POPUP_EXCHANGE_PAIRING",
  "POPUP_SCAN_IMPORT",
  "POPUP_IMPORT_SELECTION",
  "POPUP_START_IMPORT",
  "POPUP_START_DOCUMENT_CONTENT",
  "POPUP_ABANDON_IMPORT",
  "POPUP_CONFIRM_WEB_PAIRING",
  "POPUP_REJECT_WEB_PAIRING",
  "POPUP_REVOKE",
]);

const textOf = (value, min, max) => typeof value === "string" && value.length >= min && value.length <= max;

function originOfUrl(url) {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

/**
 * A relay request counts only when it comes from this extension's own content script in the top
 * frame of a public-site page; URL and origin, when both are reported, must agree.
 */
export function isTrustedRelaySender(sender, extensionId, allowedOrigins = NORVAK_EXTERNAL_ORIGINS) {
  if (!sender || typeof sender !== "object") return false;
  if (sender.id !== extensionId) return false;
  if (!sender.tab || typeof sender.tab !== "object") return false;
  if (sender.frameId !== 0) return false;
  const urlOrigin = typeof sender.url === "string" ? originOfUrl(sender.url) : null;
  const origin = typeof sender.origin === "string" ? sender.origin : null;
  if (urlOrigin === null && origin === null) return false;
  if (urlOrigin !== null && origin !== null && urlOrigin !== origin) return false;
  const effective = origin !== null ? origin : urlOrigin;
  return allowedOrigins.includes(effective);
}

export function relaySenderOrigin(sender) {
  if (typeof sender.origin === "string") return sender.origin;
  return originOfUrl(sender.url);
}

/** The popup: this extension, no tab, and exactly its own popup page. */
export function isTrustedPopupSender(sender, extensionId, popupUrl) {
  if (!sender || typeof sender !== "object") return false;
  if (sender.id !== extensionId) return false;
  if (sender.tab !== undefined && sender.tab !== null) return false;
  if (typeof sender.url !== "string") return false;
  // Compared as text: extension URLs have no web origin to compare.
  return sender.url.split(/[?#]/)[0] === popupUrl;
}

export function isValidWebPayload(webType, payload, hasPayload) {
  if (PAYLOADLESS_WEB_TYPES.includes(webType)) return !hasPayload;
  if (!hasPayload) return false;
  if (webType === "PAIR") return hasExactKeys(payload, ["pairingToken"]) && isToken(payload.pairingToken);
  if (webType === "REQUEST_DOCUMENT_CONTENT") {
    if (!hasExactKeys(payload, ["sessionId", "recordId", "grant", "source"])) return false;
    if (!isWebId(payload.sessionId) || !isWebId(payload.recordId)) return false;
    const grant = payload.grant;
    if (!hasExactKeys(grant, ["recordId", "grantToken", "expiresAt"])) return false;
    if (grant.recordId !== payload.recordId || !isToken(grant.grantToken) || !isParseableDate(grant.expiresAt)) {
      return false;
    }
    const source = payload.source;
    if (!hasExactKeys(source, ["caseNumber", "title", "externalDocumentId"])) return false;
    return (
      textOf(source.caseNumber, 1, 191) &&
      textOf(source.title, 1, 300) &&
      textOf(source.externalDocumentId, 1, 191) &&
      source.externalDocumentId.startsWith("uyap-ui:")
    );
  }
  return false;
}

/** {type "WEB_RELAY_REQUEST", requestId, webType, payload?} */
export function isValidRelayMessage(message) {
  if (!hasExactKeys(message, ["type", "requestId", "webType"], ["payload"])) return false;
  if (message.type !== "WEB_RELAY_REQUEST" || !isRequestId(message.requestId)) return false;
  if (!WEB_TYPES.includes(message.webType)) return false;
  const hasPayload = Object.prototype.hasOwnProperty.call(message, "payload");
  return isValidWebPayload(message.webType, message.payload, hasPayload);
}

function isValidSelection(payload) {
  if (!hasExactKeys(payload, ["scanId", "selectedDocumentIds"])) return false;
  if (!isRequestId(payload.scanId)) return false;
  const ids = payload.selectedDocumentIds;
  if (!Array.isArray(ids) || ids.length > 500) return false;
  if (!ids.every((id) => textOf(id, 1, 191))) return false;
  return new Set(ids).size === ids.length;
}

/** {type, requestId, payload?}: only the pairing and the selection carry a payload. */
export function isValidPopupMessage(message) {
  if (!isPlainObject(message) || !POPUP_TYPES.includes(message.type)) return false;
  if (message.type === "POPUP_EXCHANGE_PAIRING") {
    return (
      hasExactKeys(message, ["type", "requestId", "payload"]) &&
      isRequestId(message.requestId) &&
      hasExactKeys(message.payload, ["pairingToken"]) &&
      typeof message.payload.pairingToken === "string"
    );
  }
  if (message.type === "POPUP_IMPORT_SELECTION") {
    return (
      hasExactKeys(message, ["type", "requestId", "payload"]) &&
      isRequestId(message.requestId) &&
      isValidSelection(message.payload)
    );
  }
  return hasExactKeys(message, ["type", "requestId"]) && isRequestId(message.requestId);
}
