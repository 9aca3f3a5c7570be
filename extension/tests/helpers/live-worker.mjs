// The worker in Node against a running norvak-service: its own storage stand-ins, the real service
// client over HTTPS, and a UYAP tab that hands out the given page and small PDFs. For the tests and
// the benchmark that need the service's real answers without a browser.
import https from "node:https";
import { BridgeWorker } from "../../background/bridge-worker.js";
import { BridgeStorage } from "../../background/storage.js";
import { UyapApiClient } from "../../background/api-client.js";
import { createImportOperations } from "../../background/import-transfer.js";
import { FakeStorageArea } from "./fakes.mjs";

const POPUP_URL = "chrome-extension://efhemmendkdjdmojgpkgbpdenekmnegk/popup/popup.html";

// Connections are kept open between calls, as a browser keeps them.
const agent = new https.Agent({ keepAlive: true, rejectUnauthorized: false });

/** Closes the kept connections, so that the process may end. */
export const closeConnections = () => agent.destroy();

/** fetch over node:https, trusting the test service's own certificate. */
export function httpsFetch(url, init) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method: init.method, headers: init.headers, agent }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () =>
        resolve({
          status: res.statusCode,
          headers: { get: (name) => res.headers[name.toLowerCase()] ?? null },
          text: async () => Buffer.concat(chunks).toString("utf8"),
        }),
      );
    });
    req.on("error", reject);
    if (init.signal) init.signal.addEventListener("abort", () => req.destroy(new Error("aborted")));
    if (init.body) req.write(Buffer.from(init.body));
    req.end();
  });
}

/** A small but real one-page PDF whose text names the document. */
export function smallPdf(text) {
  const stream = "BT /F1 12 Tf 72 720 Td (" + text.replace(/[()\\]/g, "") + ") Tj ET";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    "<< /Length " + Buffer.byteLength(stream, "latin1") + " >>\nstream\n" + stream + "\nendstream",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  ];
  let body = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((object, i) => {
    offsets.push(Buffer.byteLength(body, "latin1"));
    body += i + 1 + " 0 obj\n" + object + "\nendobj\n";
  });
  const xref = Buffer.byteLength(body, "latin1");
  body += "xref\n0 " + (objects.length + 1) + "\n0000000000 65535 f \n";
  for (const offset of offsets) body += String(offset).padStart(10, "0") + " 00000 n \n";
  body += "trailer\n<< /Size " + (objects.length + 1) + " /Root 1 0 R >>\nstartxref\n" + xref + "\n%%EOF\n";
  return Buffer.from(body, "latin1");
}

/** A case's document tree as the reader returns it. */
export function casePage(documents, caseNumber = "2025/311", client = "Volkan Koç") {
  const court = "Ankara 5. Asliye Hukuk Mahkemesi";
  return [
    { kind: "client", fullName: client, partyRole: "Davacı" },
    { kind: "case", caseNumber, courtName: court, caseType: "Hukuk", clientHints: [client] },
    { kind: "party", partyType: "Davacı", displayName: client, relatedCaseNumbers: [caseNumber] },
    { kind: "hearing", caseNumber, hearingAt: "2026-02-03T09:30:00.000Z" },
    ...Array.from({ length: documents }, (_, i) => ({
      kind: "document",
      caseNumber,
      courtName: court,
      title: (i % 3 === 0 ? "Bilirkişi raporu " : "Dilekçe ") + (i + 1),
      documentType: i % 3 === 0 ? "Bilirkişi Raporu" : "Dilekçe",
      externalDocumentId: "uyap-ui:" + caseNumber + ":" + (i + 1),
    })),
  ];
}

/** `areas` ({local, session}) carries the storage over to a new worker, as after a browser restart of the worker. */
export function liveWorker(service, { records, pauses = [], areas = { local: new FakeStorageArea(), session: new FakeStorageArea() } }) {
  const storage = new BridgeStorage(areas);
  const client = new UyapApiClient({
    fetch: httpsFetch,
    apiBase: service.apiOrigin + "/api/v1/norvak/integrations/uyap",
    getCredential: () => storage.usableCredential(),
  });
  const worker = new BridgeWorker({
    storage,
    client,
    platform: { extensionId: "efhemmendkdjdmojgpkgbpdenekmnegk", popupUrl: POPUP_URL, extensionVersion: "0.2.10", externalOrigins: [], activeTabUrl: async () => null, openTab: async () => {}, keepAlivePing: async () => {},
      // A run left hanging on purpose (a stopped worker) must not keep the test process alive.
      setInterval: (fn, ms) => setInterval(fn, ms).unref(),
    },
  });
  // `beforeCapture` may hold a download back (a worker stopped mid-transfer never finishes it).
  const uyap = { records, captures: 0, beforeCapture: async () => {} };
  const bySource = new Map();
  worker.imports = {
    ...worker.imports,
    ...createImportOperations(worker, {
      // Only UYAP's pauses are shortened; they are counted so a caller can add them back.
      sleep: async (ms) => pauses.push(ms),
      activeUyapTab: async () => ({ id: 1, url: "https://avukat.uyap.gov.tr/dosya" }),
      extract: async () => ({ ok: true, adapterVersion: "uyap-ui-1", pageKind: "documents", layoutFingerprint: "tree", records: uyap.records, warnings: [] }),
      capture: async (tabId, { source }) => {
        await uyap.beforeCapture(source);
        uyap.captures += 1;
        if (!bySource.has(source.externalDocumentId)) bySource.set(source.externalDocumentId, smallPdf("Norvak deneme: " + source.title));
        return { ok: true, fileName: "uyap-belge.pdf", base64: bySource.get(source.externalDocumentId).toString("base64") };
      },
      sessionBytesInUse: async () => 0,
    }),
  };
  let n = 0;
  const popup = (type, payload) =>
    worker.handleMessage({ type, requestId: "live-request-" + String(++n).padStart(5, "0"), ...(payload ? { payload } : {}) }, { id: "efhemmendkdjdmojgpkgbpdenekmnegk", url: POPUP_URL });
  return { areas, storage, worker, uyap, popup };
}
