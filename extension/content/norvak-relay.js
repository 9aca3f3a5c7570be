// Relay between the public site's pages and the extension's worker. It runs only in top-level pages
// of the site's own origins, accepts only well-formed envelopes posted by the page to itself, and
// answers only to that origin. The worker checks the sender again on its side.
(() => {
  const NORVAK_EXTERNAL_ORIGINS = ["https://norvak.com.tr", "https://www.norvak.com.tr"];
  const EXTENSION_PROTOCOL_VERSION = 1;
  const CHANNEL = "NORVAK_UYAP_BRIDGE";
  const WEB_SOURCE = "NORVAK_WEB_APP";
  const EXTENSION_SOURCE = "NORVAK_UYAP_EXTENSION";
  const GENERAL_MESSAGE = "Norvak UYAP Bridge işlemi tamamlanamadı.";
  const DISCONNECTED_MESSAGE =
    "Eklenti bağlantısı kesildi. Norvak sayfasını yenileyip yeniden deneyin; sorun sürerse tarayıcıda UYAP Bridge eklentisinin etkin olduğunu kontrol edin.";
  const TYPES = ["DETECT", "PAIR", "START_IMPORT", "OPEN_UYAP", "REQUEST_DOCUMENT_CONTENT", "ABANDON_IMPORT"];
  const PAYLOADLESS = ["DETECT", "OPEN_UYAP", "START_IMPORT", "ABANDON_IMPORT"];
  const REQUEST_ID_RE = /^[A-Za-z0-9_-]{8,96}$/;
  const WEB_ID_RE = /^[A-Za-z0-9_-]{8,80}$/;
  const TOKEN_RE = /^[A-Za-z0-9._~-]{16,240}$/;

  if (window.top !== window) return;
  if (!NORVAK_EXTERNAL_ORIGINS.includes(window.location.origin)) return;
  if (window.__norvakRelayInstalled) return;
  Object.defineProperty(window, "__norvakRelayInstalled", { value: true });

  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const isPlain = (value) =>
    value !== null && typeof value === "object" && !Array.isArray(value) && Object.getPrototypeOf(value) === Object.prototype;
  const exactKeys = (value, required, optional = []) =>
    isPlain(value) &&
    Object.keys(value).every((key) => required.includes(key) || optional.includes(key)) &&
    required.every((key) => own(value, key));
  const text = (value, min, max) => typeof value === "string" && value.length >= min && value.length <= max;

  function validPayload(type, envelope) {
    const has = own(envelope, "payload");
    const payload = envelope.payload;
    if (PAYLOADLESS.includes(type)) return !has;
    if (!has) return false;
    if (type === "PAIR") return exactKeys(payload, ["pairingToken"]) && TOKEN_RE.test(String(payload.pairingToken)) && typeof payload.pairingToken === "string";
    if (type === "REQUEST_DOCUMENT_CONTENT") {
      if (!exactKeys(payload, ["sessionId", "recordId", "grant", "source"])) return false;
      if (typeof payload.sessionId !== "string" || !WEB_ID_RE.test(payload.sessionId)) return false;
      if (typeof payload.recordId !== "string" || !WEB_ID_RE.test(payload.recordId)) return false;
      const grant = payload.grant;
      if (!exactKeys(grant, ["recordId", "grantToken", "expiresAt"]) || grant.recordId !== payload.recordId) return false;
      if (typeof grant.grantToken !== "string" || !TOKEN_RE.test(grant.grantToken)) return false;
      if (typeof grant.expiresAt !== "string" || Number.isNaN(Date.parse(grant.expiresAt))) return false;
      const source = payload.source;
      return (
        exactKeys(source, ["caseNumber", "title", "externalDocumentId"]) &&
        text(source.caseNumber, 1, 191) &&
        text(source.title, 1, 300) &&
        text(source.externalDocumentId, 1, 191) &&
        source.externalDocumentId.startsWith("uyap-ui:")
      );
    }
    return false;
  }

  function validEnvelope(data) {
    return (
      exactKeys(data, ["channel", "protocolVersion", "source", "requestId", "type"], ["payload"]) &&
      data.channel === CHANNEL &&
      data.protocolVersion === EXTENSION_PROTOCOL_VERSION &&
      data.source === WEB_SOURCE &&
      typeof data.requestId === "string" &&
      REQUEST_ID_RE.test(data.requestId) &&
      TYPES.includes(data.type) &&
      validPayload(data.type, data)
    );
  }

  function reply(requestId, type, payload) {
    const envelope = { channel: CHANNEL, protocolVersion: EXTENSION_PROTOCOL_VERSION, source: EXTENSION_SOURCE, requestId, type };
    if (payload !== undefined) envelope.payload = payload;
    window.postMessage(envelope, window.location.origin);
  }

  window.addEventListener("message", (event) => {
    if (event.source !== window || event.origin !== window.location.origin) return;
    const data = event.data;
    if (!validEnvelope(data)) return;
    const message = { type: "WEB_RELAY_REQUEST", requestId: data.requestId, webType: data.type };
    if (own(data, "payload")) message.payload = data.payload;
    // Forwarded in a separate step, after the page's own message handling has finished.
    setTimeout(() => {
      let sent;
      try {
        sent = chrome.runtime.sendMessage(message);
      } catch {
        reply(data.requestId, "ERROR", { message: DISCONNECTED_MESSAGE });
        return;
      }
      Promise.resolve(sent).then(
        (response) => {
          if (response && response.ok === true && typeof response.type === "string") {
            reply(data.requestId, response.type, response.payload);
          } else {
            const message = response && typeof response.message === "string" ? response.message : GENERAL_MESSAGE;
            reply(data.requestId, "ERROR", { message });
          }
        },
        () => reply(data.requestId, "ERROR", { message: DISCONNECTED_MESSAGE }),
      );
    }, 0);
  });
})();
