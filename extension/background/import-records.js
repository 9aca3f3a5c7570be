// What the page reader hands the worker, checked and normalised, and how the records of one import
// become the service's typed batches. Also the derived request ids and keys of an import, which
// must stay within what the service accepts however long the ids they start from are.
import { MAX_BATCH_BYTES, MAX_BATCH_RECORDS, MAX_IMPORT_RECORDS, MAX_SCAN_RECORDS } from "./constants.js";
import { UyapApiError } from "./errors.js";
import { canonicalJson, sha256Base64Url, utf8 } from "./hashing.js";
import { isPlainObject } from "./ids.js";

export const ROUTES = Object.freeze(["clients", "cases", "parties", "hearings", "documents"]);
export const MAX_REQUEST_ID_LENGTH = 96;
export const MAX_BATCH_ID_LENGTH = 160;
export const MAX_IDEMPOTENCY_KEY_LENGTH = 200;

const fail = (code, status = 400) => new UyapApiError(code, status);

/** Control characters become blanks, runs of white space one blank; trimmed and cut. */
export function normaliseText(value, max) {
  if (typeof value !== "string") return "";
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, " ").replace(/\s+/g, " ").trim().slice(0, max);
}

const DATE_RE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/;
const IDENTITY_RE = /^[0-9A-Za-z -]{5,32}$/;
const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const HEARING_STATUSES = ["SCHEDULED", "COMPLETED", "CANCELED", "ADJOURNED"];
const FAILURE_CODES = [
  "NOT_UYAP_ORIGIN",
  "FRAME_NOT_ALLOWED",
  "LOGIN_OR_CREDENTIAL_PAGE",
  "MISSING_SESSION",
  "UNSUPPORTED_LAYOUT",
  "AMBIGUOUS_LAYOUT",
  "PAYLOAD_LIMIT_EXCEEDED",
  "UYAP_SECURITY_BLOCKED",
  "DOCUMENT_LIST_INCOMPLETE",
  "IMPORT_SOURCE_CHANGED",
];
const PAGE_KINDS = ["case-list", "case-details", "parties", "documents", "hearings"];

// Field rules per kind: [name, max, required]; special fields are handled by name below.
const TEXT_FIELDS = {
  client: [["externalId", 191], ["fullName", 240, true], ["phone", 32], ["partyRole", 120], ["lawyerRelation", 240], ["representedByLawyerName", 240]],
  case: [["caseNumber", 120, true], ["courtName", 240, true], ["caseType", 160, true], ["externalCaseId", 191], ["unitName", 191], ["status", 40]],
  party: [["externalPartyId", 191], ["partyType", 80, true], ["displayName", 240, true], ["phone", 32], ["lawyerRelation", 240], ["representedByLawyerName", 240]],
  document: [["courtName", 191], ["caseNumber", 120, true], ["title", 191, true], ["externalDocumentId", 191], ["documentType", 120]],
  hearing: [["caseNumber", 120, true], ["externalHearingId", 191], ["courtName", 240], ["room", 120]],
};
TEXT_FIELDS["case-detail"] = [...TEXT_FIELDS.case, ["subject", 1000]];

function dateField(record, name, out, required) {
  const text = normaliseText(record[name], 64);
  if (!text) {
    if (required) throw fail("INVALID_EXTRACTION_DATE");
    return;
  }
  if (!DATE_RE.test(text) || Number.isNaN(Date.parse(text))) throw fail("INVALID_EXTRACTION_DATE");
  out[name] = text;
}

function distinctTexts(value, count, max) {
  if (!Array.isArray(value)) return undefined;
  const out = [];
  for (const entry of value) {
    const text = normaliseText(entry, max);
    if (text && !out.includes(text)) out.push(text);
    if (out.length === count) break;
  }
  return out.length ? out : undefined;
}

/** One page record as the worker keeps it, or a failure for a missing text or a malformed date. */
export function normaliseRecord(record) {
  const kind = isPlainObject(record) ? record.kind : undefined;
  const fields = TEXT_FIELDS[kind];
  if (!fields) throw fail("INVALID_EXTRACTION_RECORD");
  const out = { kind };
  for (const [name, max, required] of fields) {
    const text = normaliseText(record[name], max);
    if (text) out[name] = text;
    else if (required) throw fail("INVALID_EXTRACTION_RECORD");
  }
  if (kind === "client" || kind === "party") {
    const identity = normaliseText(record.identityNumber, 32);
    if (IDENTITY_RE.test(identity)) out.identityNumber = identity;
    const email = normaliseText(record.email, 320).toLowerCase();
    if (EMAIL_RE.test(email)) out.email = email;
  }
  if (kind === "case" || kind === "case-detail") dateField(record, "openedAt", out, false);
  if (kind === "case") {
    const hints = distinctTexts(record.clientHints, 20, 191);
    if (hints) out.clientHints = hints;
  }
  if (kind === "party") {
    const numbers = distinctTexts(record.relatedCaseNumbers, 20, 191);
    if (numbers) out.relatedCaseNumbers = numbers;
  }
  if (kind === "document") dateField(record, "documentDate", out, false);
  if (kind === "hearing") {
    dateField(record, "hearingAt", out, true);
    if (HEARING_STATUSES.includes(record.status)) out.status = record.status;
  }
  return out;
}

/** The reader's answer as the worker accepts it: {ok:false, code, userMessage} or the success. */
export function acceptReading(answer) {
  if (!isPlainObject(answer) || typeof answer.adapterVersion !== "string") throw fail("INVALID_EXTRACTION_RESPONSE", 502);
  const adapterVersion = answer.adapterVersion.slice(0, 40);
  if (answer.ok === false) {
    if (!FAILURE_CODES.includes(answer.code)) throw fail("INVALID_EXTRACTION_RESPONSE", 502);
    return {
      ok: false,
      adapterVersion,
      code: answer.code,
      userMessage: normaliseText(answer.userMessage, 240) || "UYAP ekranı güvenli biçimde okunamadı.",
    };
  }
  if (answer.ok !== true || !PAGE_KINDS.includes(answer.pageKind) || !Array.isArray(answer.records)) {
    throw fail("INVALID_EXTRACTION_RESPONSE", 502);
  }
  if (answer.records.length < 1 || answer.records.length > MAX_SCAN_RECORDS) throw fail("IMPORT_RECORD_LIMIT_EXCEEDED", 413);
  const warnings = Array.isArray(answer.warnings)
    ? answer.warnings.slice(0, 20).map((w) => normaliseText(w, 120)).filter(Boolean)
    : [];
  return {
    ok: true,
    adapterVersion,
    pageKind: answer.pageKind,
    layoutFingerprint: normaliseText(answer.layoutFingerprint, 80),
    records: answer.records.map(normaliseRecord),
    warnings,
  };
}

export const isDocument = (record) => record.kind === "document";
export const documentIdentity = (record) => record.externalDocumentId || "";
export const isSupportedDocument = (record) =>
  isDocument(record) && documentIdentity(record).startsWith("uyap-ui:") && Boolean(record.courtName);

const caseKey = (number) => String(number || "").replace(/\s+/g, "");

/** Court of a party or hearing without its own: the one court its case number names, if exactly one. */
function courtLookup(records) {
  const courts = new Map();
  for (const r of records) {
    if (r.kind !== "case" && r.kind !== "case-detail") continue;
    const key = caseKey(r.caseNumber);
    if (!courts.has(key)) courts.set(key, new Set());
    courts.get(key).add(r.courtName);
  }
  return (number) => {
    const found = courts.get(caseKey(number));
    return found && found.size === 1 ? [...found][0] : undefined;
  };
}

const present = (object) => Object.fromEntries(Object.entries(object).filter(([, v]) => v !== undefined && v !== ""));

/** The page records as the service's typed items, per route. */
export function typedItems(records) {
  const courtOf = courtLookup(records);
  const routes = { clients: [], cases: [], parties: [], hearings: [], documents: [] };
  for (const r of records) {
    switch (r.kind) {
      case "client":
        routes.clients.push(
          present({
            externalId: r.externalId,
            fullName: r.fullName,
            nationalId: r.identityNumber,
            email: r.email,
            phone: r.phone,
            partyRole: r.partyRole,
            lawyerRelation: r.lawyerRelation,
            representedByLawyerName: r.representedByLawyerName,
          }),
        );
        break;
      case "case":
      case "case-detail":
        routes.cases.push(
          present({
            externalId: r.externalCaseId,
            court: r.courtName,
            caseNumber: r.caseNumber,
            caseType: r.caseType,
            status: r.status ? r.status.slice(0, 40) : undefined,
            openedAt: r.openedAt,
            clientName: r.kind === "case" && r.clientHints ? r.clientHints[0] : undefined,
          }),
        );
        break;
      case "party": {
        const reference = [r.lawyerRelation, r.representedByLawyerName].filter(Boolean).join(" · ").slice(0, 160);
        const numbers = r.relatedCaseNumbers && r.relatedCaseNumbers.length ? r.relatedCaseNumbers : [undefined];
        for (const caseNumber of numbers) {
          routes.parties.push(
            present({
              externalId: r.externalPartyId,
              court: caseNumber ? courtOf(caseNumber) : undefined,
              caseNumber,
              name: r.displayName,
              partyType: r.partyType,
              role: r.partyType,
              reference: reference || undefined,
              nationalId: r.identityNumber,
            }),
          );
        }
        break;
      }
      case "hearing":
        routes.hearings.push(
          present({
            externalId: r.externalHearingId,
            court: r.courtName || courtOf(r.caseNumber),
            caseNumber: r.caseNumber,
            scheduledAt: r.hearingAt,
            status: r.status,
            courtroom: r.room,
          }),
        );
        break;
      case "document":
        if (!r.courtName) throw fail("DOCUMENT_CASE_CONTEXT_REQUIRED");
        routes.documents.push(
          present({
            court: r.courtName,
            externalId: r.externalDocumentId,
            caseNumber: r.caseNumber,
            fileName: r.title,
            documentType: r.documentType,
            documentDate: r.documentDate,
          }),
        );
        break;
      default:
        break;
    }
  }
  return routes;
}

const hashPrefix = async (text, length) => (await sha256Base64Url(text)).slice(0, length);

/**
 * An id built around a session id that must stay within `limit`: as built when it fits, else with
 * the session id replaced by a prefix of its hash. Cutting instead would drop what tells two ids
 * of the same session apart.
 */
export async function fitSessionPart(build, sessionId, limit) {
  const full = build(sessionId);
  if (full.length <= limit) return full;
  return build(await hashPrefix(sessionId, 24));
}

/** The request id of one step of an import: its base and suffix, or a hash of the base when too long. */
export async function derivedRequestId(base, suffix) {
  const full = base + suffix;
  if (full.length <= MAX_REQUEST_ID_LENGTH) return full;
  return (await hashPrefix(base, 24)) + suffix;
}

export const batchIdFor = (sessionId, route, index, itemsHash) =>
  fitSessionPart((s) => "uyap_" + s + "_" + route + "_" + index + "_" + itemsHash, sessionId, MAX_BATCH_ID_LENGTH);

export const stageKeyFor = async (sessionId, externalId, bytes) => {
  const idHash = await hashPrefix(externalId, 24);
  const fileHash = (await sha256Base64Url(bytes)).slice(0, 24);
  return fitSessionPart((s) => "uyap_stage_" + s + "_" + idHash + "_" + fileHash, sessionId, MAX_IDEMPOTENCY_KEY_LENGTH);
};

export const finalizeKeyFor = (sessionId, count) =>
  fitSessionPart((s) => "uyap_finalize_" + s + "_" + count, sessionId, MAX_IDEMPOTENCY_KEY_LENGTH);

/**
 * The records of one import as typed batches in route order: at most 25 items and 128 KiB each.
 * Returns { batches: [{route, batchId, items}], count } where count is the number of typed items.
 */
export async function typedBatches(records, sessionId) {
  if (!Array.isArray(records) || records.length < 1 || records.length > MAX_IMPORT_RECORDS) {
    throw fail("IMPORT_RECORD_LIMIT_EXCEEDED", 413);
  }
  const routes = typedItems(records);
  const batches = [];
  let count = 0;
  for (const route of ROUTES) {
    let current = [];
    let index = 0;
    const close = async () => {
      const hash = await hashPrefix(canonicalJson(current), 16);
      batches.push({ route, batchId: await batchIdFor(sessionId, route, index, hash), items: current });
      index += 1;
      current = [];
    };
    for (const item of routes[route]) {
      const next = [...current, item];
      const tooMany = next.length > MAX_BATCH_RECORDS;
      const tooBig = utf8(canonicalJson({ batchId: "placeholder", items: next })).length > MAX_BATCH_BYTES;
      if ((tooMany || tooBig) && current.length) await close();
      current.push(item);
      count += 1;
    }
    if (current.length) await close();
  }
  if (!batches.length) throw fail("NO_SUPPORTED_IMPORT_RECORDS");
  return { batches, count };
}
