import { test } from "node:test";
import assert from "node:assert/strict";
import {
  isTrustedPopupSender,
  isTrustedRelaySender,
  isValidPopupMessage,
  isValidRelayMessage,
} from "../background/messages.js";

const ID = "efhemmendkdjdmojgpkgbpdenekmnegk";
const POPUP = `chrome-extension://${ID}/popup/popup.html`;
const ORIGINS = ["https://norvak.com.tr", "https://www.norvak.com.tr"];
const TOKEN = "pair.Token_0123456789~";

test("relay requests are accepted only from our content script in a public-site top frame", () => {
  const good = { id: ID, tab: { id: 4 }, frameId: 0, url: "https://norvak.com.tr/app/uyap-bridge", origin: "https://norvak.com.tr" };
  const cases = [
    [good, true],
    [{ ...good, origin: undefined }, true],
    [{ ...good, url: "https://www.norvak.com.tr/x", origin: "https://www.norvak.com.tr" }, true],
    [{ ...good, id: "otherextensionidotherextensionid" }, false],
    [{ ...good, tab: undefined }, false],
    [{ ...good, frameId: 3 }, false],
    [{ ...good, url: "https://evil.example/x", origin: "https://evil.example" }, false],
    [{ ...good, url: "https://evil.example/x" }, false],
    [{ ...good, url: "http://norvak.com.tr/x", origin: "http://norvak.com.tr" }, false],
    [{ ...good, url: "https://norvak.com.tr.evil.example/", origin: "https://norvak.com.tr.evil.example" }, false],
    [{ ...good, url: undefined, origin: undefined }, false],
    [null, false],
  ];
  for (const [sender, expected] of cases) assert.equal(isTrustedRelaySender(sender, ID, ORIGINS), expected, JSON.stringify(sender));
});

test("popup requests are accepted only from the popup page itself", () => {
  const cases = [
    [{ id: ID, url: POPUP }, true],
    [{ id: ID, url: POPUP, tab: { id: 1 } }, false],
    [{ id: ID, url: `chrome-extension://${ID}/other.html` }, false],
    [{ id: "otherextensionidotherextensionid", url: POPUP }, false],
    [{ id: ID, url: "https://norvak.com.tr/popup/popup.html", tab: { id: 2 } }, false],
    [{ id: ID }, false],
  ];
  for (const [sender, expected] of cases) assert.equal(isTrustedPopupSender(sender, ID, POPUP), expected, JSON.stringify(sender));
});

test("relay envelopes follow the payload rules of each type", () => {
  const base = { type: "WEB_RELAY_REQUEST", requestId: "req-000001" };
  const documentPayload = {
    sessionId: "session-1",
    recordId: "record-01",
    grant: { recordId: "record-01", grantToken: "grant.token.0123456789", expiresAt: "2025-03-01T10:05:00Z" },
    source: { caseNumber: "2024/15 Esas", title: "Bilirkişi raporu", externalDocumentId: "uyap-ui:abc" },
  };
  const cases = [
    [{ ...base, webType: "DETECT" }, true],
    [{ ...base, webType: "DETECT", payload: {} }, false],
    [{ ...base, webType: "DETECT", extra: 1 }, false],
    [{ ...base, webType: "SHUTDOWN" }, false],
    [{ ...base, requestId: "short", webType: "DETECT" }, false],
    [{ ...base, webType: "PAIR", payload: { pairingToken: TOKEN } }, true],
    [{ ...base, webType: "PAIR", payload: { pairingToken: "kısa" } }, false],
    [{ ...base, webType: "PAIR", payload: { pairingToken: TOKEN, origin: "x" } }, false],
    [{ ...base, webType: "PAIR" }, false],
    [{ ...base, webType: "REQUEST_DOCUMENT_CONTENT", payload: documentPayload }, true],
    [{ ...base, webType: "REQUEST_DOCUMENT_CONTENT", payload: { ...documentPayload, grant: { ...documentPayload.grant, recordId: "record-02" } } }, false],
    [{ ...base, webType: "REQUEST_DOCUMENT_CONTENT", payload: { ...documentPayload, source: { ...documentPayload.source, externalDocumentId: "abc" } } }, false],
    [{ ...base, webType: "REQUEST_DOCUMENT_CONTENT", payload: { ...documentPayload, grant: { ...documentPayload.grant, expiresAt: "yarın" } } }, false],
  ];
  for (const [message, expected] of cases) assert.equal(isValidRelayMessage(message), expected, JSON.stringify(message));
});

test("popup envelopes carry a payload only for pairing and selection", () => {
  const cases = [
    [{ type: "POPUP_GET_STATUS", requestId: "req-000001" }, true],
    [{ type: "POPUP_GET_STATUS", requestId: "req-000001", payload: {} }, false],
    [{ type: "POPUP_REVOKE", requestId: "bad id!" }, false],
    [{ type: "POPUP_EXCHANGE_PAIRING", requestId: "req-000001", payload: { pairingToken: TOKEN } }, true],
    [{ type: "POPUP_EXCHANGE_PAIRING", requestId: "req-000001" }, false],
    [{ type: "POPUP_IMPORT_SELECTION", requestId: "req-000001", payload: { scanId: "scan-0001", selectedDocumentIds: ["a", "b"] } }, true],
    [{ type: "POPUP_IMPORT_SELECTION", requestId: "req-000001", payload: { scanId: "scan-0001", selectedDocumentIds: ["a", "a"] } }, false],
    [{ type: "POPUP_IMPORT_SELECTION", requestId: "req-000001", payload: { scanId: "scan-0001", selectedDocumentIds: Array.from({ length: 501 }, (_, i) => "d" + i) } }, false],
    [{ type: "POPUP_IMPORT_SELECTION", requestId: "req-000001", payload: { scanId: "scan-0001", selectedDocumentIds: [""] } }, false],
    [{ type: "POPUP_UNKNOWN", requestId: "req-000001" }, false],
  ];
  for (const [message, expected] of cases) assert.equal(isValidPopupMessage(message), expected, JSON.stringify(message).slice(0, 120));
});
