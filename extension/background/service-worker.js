// The extension's background worker: builds the worker core on the browser's APIs and answers
// runtime messages. Everything it needs after a restart lives in storage.
import { BridgeStorage } from "./storage.js";
import { UyapApiClient } from "./api-client.js";
import { BridgeWorker } from "./bridge-worker.js";
import { createImportOperations } from "./import-transfer.js";
import { isTrustedPopupSender } from "./messages.js";
import { isAllowedUyapUrl } from "./uyap-tab.js";
import { UYAP_ORIGIN } from "./constants.js";
import { captureUyapDownload } from "../content/uyap-capture.js";

const storage = new BridgeStorage({ local: chrome.storage.local, session: chrome.storage.session });
const client = new UyapApiClient({ getCredential: () => storage.usableCredential() });
const popupUrl = chrome.runtime.getURL("popup/popup.html");

const worker = new BridgeWorker({
  storage,
  client,
  platform: {
    extensionId: chrome.runtime.id,
    popupUrl,
    extensionVersion: chrome.runtime.getManifest().version,
    async activeTabUrl() {
      const [tab] = await chrome.tabs.query({ active: true, currentWindow: true });
      return tab && typeof tab.url === "string" ? tab.url : null;
    },
    async openTab(url) {
      await chrome.tabs.create({ url, active: true });
    },
    keepAlivePing: () => chrome.runtime.getPlatformInfo(),
  },
});
worker.imports = {
  ...worker.imports,
  ...createImportOperations(worker, {
    // The active tab of the current window, when it is the UYAP portal and not one of its sign-in steps.
    async activeUyapTab() {
      const [tab] = await chrome.tabs.query({ active: true, currentWindow: true });
      return tab && typeof tab.url === "string" && isAllowedUyapUrl(tab.url, UYAP_ORIGIN) ? { id: tab.id, url: tab.url } : null;
    },
    // The page reader is injected on demand into the top frame only: no standing access to the portal.
    async extract(tabId, requestId) {
      await chrome.scripting.executeScript({ target: { tabId, frameIds: [0] }, files: ["content/uyap-content.js"] });
      return chrome.tabs.sendMessage(tabId, { type: "CONTENT_EXTRACT", requestId, protocolVersion: 1 }, { frameId: 0 });
    },
    async capture(tabId, { source, byteLimit, timeoutMs, popupMode }) {
      const results = await chrome.scripting.executeScript({
        target: { tabId, frameIds: [0] },
        world: "MAIN",
        func: captureUyapDownload,
        args: [source, byteLimit, timeoutMs, popupMode],
      });
      const top = Array.isArray(results) ? results.find((r) => r.frameId === 0) : null;
      return top ? top.result : null;
    },
    async sessionBytesInUse() {
      return typeof chrome.storage.session.getBytesInUse === "function" ? chrome.storage.session.getBytesInUse(null) : null;
    },
  }),
};
worker.start().catch(() => {});

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  const isRelay = message && typeof message === "object" && message.type === "WEB_RELAY_REQUEST";
  const isPopup =
    message && typeof message === "object" && typeof message.type === "string" && message.type.startsWith("POPUP_");
  // Popup requests from anyone but the popup itself get no reply at all; relay requests always get
  // one (a refusal when the sender is not ours); anything else is not for us.
  if (isPopup && !isTrustedPopupSender(sender, chrome.runtime.id, popupUrl)) return false;
  if (!isRelay && !isPopup) return false;
  worker
    .handleMessage(message, sender)
    .then((reply) => {
      if (reply !== null) sendResponse(reply);
    })
    .catch(() => sendResponse({ ok: false, code: "BRIDGE_OPERATION_FAILED", message: "Norvak UYAP Bridge işlemi tamamlanamadı." }));
  return true;
});
