// The worker's core: start-up, exclusive operations, pairing, heartbeat, revocation, the status
// snapshot and the dispatch of relay and popup messages. Platform calls come in through `platform`
// so that the logic runs the same in the browser and under Node's test runner.
import { KEEPALIVE_INTERVAL_MS, UYAP_ORIGIN, WEB_PAIRING_CONFIRM_TTL_MS } from "./constants.js";
import { UyapApiError, failureReply, messageForCode } from "./errors.js";
import { isPlainObject, isRequestId, isToken } from "./ids.js";
import { exchangePairing, revokeCurrentConnection, sendHeartbeat } from "./bridge-api.js";
import { SESSION_KEYS } from "./storage.js";
import { mapSnapshot } from "./snapshot.js";
import {
  isTrustedPopupSender,
  isTrustedRelaySender,
  isValidPopupMessage,
  isValidRelayMessage,
  relaySenderOrigin,
} from "./messages.js";
import { isAllowedUyapUrl } from "./uyap-tab.js";

const notAvailable = async () => {
  throw new UyapApiError("BRIDGE_OPERATION_FAILED", 0);
};

/** Import operations are supplied by the import module; until then they fail with the general code. */
const DEFAULT_IMPORT_OPERATIONS = Object.freeze({
  armImport: notAvailable,
  armDocumentContent: notAvailable,
  abandon: notAvailable,
  scan: notAvailable,
  importSelection: notAvailable,
  startImport: notAvailable,
  startDocumentContent: notAvailable,
  popupPreview: async () => undefined,
});

export class BridgeWorker {
  /**
   * deps: { storage, client, now, platform: { extensionId, popupUrl, extensionVersion, activeTabUrl (),
   *         openTab (url), keepAlivePing (), setInterval, clearInterval }, importOperations }
   */
  constructor({ storage, client, platform, now = () => Date.now(), importOperations = {} }) {
    this.storage = storage;
    this.client = client;
    this.platform = platform;
    this.now = now;
    this.imports = { ...DEFAULT_IMPORT_OPERATIONS, ...importOperations };
    this.running = false;
    this.ready = null;
  }

  start() {
    if (!this.ready) {
      this.ready = (async () => {
        await this.storage.restrictAreas();
        this.installationId = await this.storage.installationId();
      })();
    }
    return this.ready;
  }

  /** Runs one operation at a time; the worker is kept alive while it runs. */
  async exclusively(operation) {
    await this.start();
    if (this.running) throw new UyapApiError("BRIDGE_BUSY", 409);
    this.running = true;
    const setTimer = this.platform.setInterval || setInterval;
    const clearTimer = this.platform.clearInterval || clearInterval;
    const keepAlive = setTimer(() => {
      Promise.resolve()
        .then(() => this.platform.keepAlivePing())
        .catch(() => {});
    }, KEEPALIVE_INTERVAL_MS);
    try {
      return await operation();
    } finally {
      clearTimer(keepAlive);
      this.running = false;
    }
  }

  /** The pending web pairing while it is valid; an invalid one is dropped. */
  async validWebPairing() {
    const pending = await this.storage.getSession(SESSION_KEYS.pendingWebPairing);
    if (pending === undefined) return null;
    const created = isPlainObject(pending) ? Date.parse(pending.createdAt) : NaN;
    const age = this.now() - created;
    if (Number.isNaN(created) || age < 0 || age > WEB_PAIRING_CONFIRM_TTL_MS || !isToken(pending.pairingToken)) {
      await this.storage.removeSession(SESSION_KEYS.pendingWebPairing);
      return null;
    }
    return pending;
  }

  /** `finishing`: taken as the last step of an operation, which counts as ended for the snapshot. */
  async snapshot({ popup = false, messageOverride, finishing = false } = {}) {
    await this.start();
    const { record, progress, pendingImport } = await this.storage.readStatusRecord();
    const state = {
      record,
      progress,
      pendingImport,
      metadata: await this.storage.connectionMetadata(),
      webPairing: await this.validWebPairing(),
      operationRunning: this.running && !finishing,
      extensionVersion: this.platform.extensionVersion,
      browserInstanceId: this.installationId,
      popup,
      messageOverride,
    };
    if (popup) state.importPreview = (await this.imports.popupPreview()) ?? null;
    return mapSnapshot(state);
  }

  async pairWithToken(pairingToken, requestId) {
    if (!isToken(pairingToken)) throw new UyapApiError("INVALID_PAIRING_TOKEN", 400);
    await this.storage.restrictAreas();
    const browserInstanceId = await this.storage.installationId();
    this.installationId = browserInstanceId;
    const result = await exchangePairing(this.client, {
      pairingToken,
      browserInstanceId,
      extensionVersion: this.platform.extensionVersion,
      requestId,
    });
    await this.storage.storeConnection(result);
    return this.snapshot({ finishing: true });
  }

  async recordWebPairing(pairingToken, origin, requestId) {
    if (!isToken(pairingToken)) throw new UyapApiError("INVALID_PAIRING_TOKEN", 400);
    await this.storage.setSession({
      [SESSION_KEYS.pendingWebPairing]: {
        pairingToken,
        origin,
        requestId,
        createdAt: new Date(this.now()).toISOString(),
      },
    });
    return this.snapshot({ finishing: true });
  }

  async confirmWebPairing() {
    const pending = await this.validWebPairing();
    if (!pending) throw new UyapApiError("WEB_PAIRING_EXPIRED", 410);
    await this.storage.removeSession(SESSION_KEYS.pendingWebPairing);
    const requestId = isRequestId(pending.requestId) ? pending.requestId : undefined;
    await this.pairWithToken(pending.pairingToken, requestId);
    return this.snapshot({ popup: true, finishing: true });
  }

  async rejectWebPairing() {
    await this.storage.removeSession(SESSION_KEYS.pendingWebPairing);
    return this.snapshot({ popup: true, finishing: true });
  }

  async healthStatus() {
    const { record } = await this.storage.readStatusRecord();
    if (record.lastResult === "error") return "ERROR";
    let url = null;
    try {
      url = await this.platform.activeTabUrl();
    } catch {
      url = null;
    }
    return url && isAllowedUyapUrl(url, this.platform.uyapOrigin || UYAP_ORIGIN) ? "READY" : "UYAP_TAB_MISSING";
  }

  async heartbeat(requestId) {
    if ((await this.storage.usableCredential()) === null) return this.snapshot({ popup: true, finishing: true });
    const metadata = await this.storage.connectionMetadata();
    const healthStatus = await this.healthStatus();
    let connection;
    try {
      connection = await sendHeartbeat(this.client, {
        extensionVersion: this.platform.extensionVersion,
        healthStatus,
        requestId,
      });
    } catch (error) {
      if (error instanceof UyapApiError && error.status === 401) {
        await this.storage.clearConnection();
        return this.snapshot({ popup: true, finishing: true });
      }
      throw error;
    }
    if (!metadata || connection.id !== metadata.connectionId) throw new UyapApiError("INVALID_API_RESPONSE", 502);
    if (connection.status !== "ACTIVE" || Date.parse(connection.tokenExpiresAt) <= this.now()) {
      await this.storage.clearConnection();
      return this.snapshot({ popup: true, finishing: true });
    }
    const { record } = await this.storage.readStatusRecord();
    await this.storage.updateStatusRecord({
      paired: true,
      credentialExpiresAt: connection.tokenExpiresAt,
      lastHeartbeatAt: new Date(this.now()).toISOString(),
      lastResult: record.lastResult || "action_required",
    });
    return this.snapshot({ popup: true, finishing: true });
  }

  async revoke(requestId) {
    let confirmed = true;
    try {
      await revokeCurrentConnection(this.client, { requestId });
    } catch (error) {
      const serviceRefusal = error instanceof UyapApiError && [401, 403, 404].includes(error.status);
      confirmed = serviceRefusal;
    }
    await this.storage.clearConnection();
    return this.snapshot({
      popup: true,
      finishing: true,
      messageOverride: confirmed ? undefined : messageForCode("REVOKE_OFFLINE"),
    });
  }

  /**
   * Entry point of runtime messages. Resolves with the reply, or with null when the message is to be
   * ignored without any reply.
   */
  async handleMessage(message, sender) {
    if (isPlainObject(message) && message.type === "WEB_RELAY_REQUEST") return this.handleRelay(message, sender);
    if (isPlainObject(message) && typeof message.type === "string" && message.type.startsWith("POPUP_")) {
      if (!isTrustedPopupSender(sender, this.platform.extensionId, this.platform.popupUrl)) return null;
      return this.handlePopup(message);
    }
    return null;
  }

  async handleRelay(message, sender) {
    if (!isTrustedRelaySender(sender, this.platform.extensionId, this.platform.externalOrigins)) {
      return { ok: false, code: "INVALID_MESSAGE_ORIGIN", message: messageForCode("INVALID_MESSAGE_ORIGIN") };
    }
    if (!isValidRelayMessage(message)) {
      return { ok: false, code: "INVALID_MESSAGE_ENVELOPE", message: messageForCode("INVALID_MESSAGE_ENVELOPE") };
    }
    const origin = relaySenderOrigin(sender);
    const { webType, payload, requestId } = message;
    try {
      switch (webType) {
        case "DETECT":
          return { ok: true, type: "STATUS", payload: await this.snapshot() };
        case "OPEN_UYAP":
          await this.platform.openTab((this.platform.uyapOrigin || UYAP_ORIGIN) + "/");
          return { ok: true, type: "UYAP_OPENED", payload: { opened: true } };
        case "PAIR":
          return {
            ok: true,
            type: "PAIRING_RESULT",
            payload: await this.exclusively(() => this.recordWebPairing(payload.pairingToken, origin, requestId)),
          };
        case "START_IMPORT":
          return {
            ok: true,
            type: "IMPORT_STARTED",
            payload: await this.exclusively(() => this.imports.armImport({ requestId, origin })),
          };
        case "REQUEST_DOCUMENT_CONTENT":
          return {
            ok: true,
            type: "DOCUMENT_CONTENT_ARMED",
            payload: await this.exclusively(() => this.imports.armDocumentContent({ requestId, origin, payload })),
          };
        case "ABANDON_IMPORT":
          return {
            ok: true,
            type: "IMPORT_ABANDONED",
            payload: await this.exclusively(() => this.imports.abandon({ requestId })),
          };
        default:
          return { ok: false, code: "INVALID_MESSAGE_ENVELOPE", message: messageForCode("INVALID_MESSAGE_ENVELOPE") };
      }
    } catch (error) {
      return failureReply(error);
    }
  }

  async handlePopup(message) {
    if (!isValidPopupMessage(message)) {
      return { ok: false, code: "INVALID_MESSAGE_ENVELOPE", message: messageForCode("INVALID_MESSAGE_ENVELOPE") };
    }
    const { requestId, payload } = message;
    const run = (operation) => this.exclusively(operation);
    try {
      let data;
      switch (message.type) {
        case "POPUP_GET_STATUS":
          data = await this.snapshot({ popup: true });
          break;
        case "POPUP_REFRESH_STATUS":
          data = await run(() => this.heartbeat(requestId));
          break;
        case "POPUP_EXCHANGE_PAIRING":
          data = await run(() => this.pairWithToken(payload.pairingToken, requestId));
          break;
        case "POPUP_CONFIRM_WEB_PAIRING":
          data = await run(() => this.confirmWebPairing());
          break;
        case "POPUP_REJECT_WEB_PAIRING":
          data = await run(() => this.rejectWebPairing());
          break;
        case "POPUP_REVOKE":
          data = await run(() => this.revoke(requestId));
          break;
        case "POPUP_SCAN_IMPORT":
          data = await run(() => this.imports.scan({ requestId }));
          break;
        case "POPUP_IMPORT_SELECTION":
          data = await run(() => this.imports.importSelection({ requestId, ...payload }));
          break;
        case "POPUP_START_IMPORT":
          data = await run(() => this.imports.startImport({ requestId }));
          break;
        case "POPUP_START_DOCUMENT_CONTENT":
          data = await run(() => this.imports.startDocumentContent({ requestId }));
          break;
        case "POPUP_ABANDON_IMPORT":
          data = await run(() => this.imports.abandon({ requestId }));
          break;
        default:
          return null;
      }
      return { ok: true, data };
    } catch (error) {
      return failureReply(error);
    }
  }
}
