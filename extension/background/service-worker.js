// The extension's background worker: builds the worker core on the browser's APIs and answers
// runtime messages. Everything it needs after a restart lives in storage.
import { BridgeStorage } from "./storage.js";
import { UyapApiClient } from "./api-client.js";
import { BridgeWorker } from "./bridge-worker.js";
import { createImportArming } from "./import-arming.js";
import { isTrustedPopupSender } from "./messages.js";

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
worker.imports = { ...worker.imports, ...createImportArming(worker) };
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
