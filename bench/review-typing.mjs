// Typing in "Kaynak metni" on the document review page while it holds 100,000 characters: sign in
// to norvak-service as the office owner, open the review page of a document without a summary,
// fill the source text, then time each keystroke from the page's keydown to the next render
// applied. Printed, not asserted.
// Every analysed document comes back with a summary, which fixes its source text; the source text
// stays open for typing on a document whose analysis failed. So when the office has no such
// document, the bench uploads a damaged PDF to one of its cases, as a lawyer might, and waits
// for its analysis to fail.
// Run under a display (make bench wraps it in Xvfb): node bench/review-typing.mjs [build-dir]
import { benchHarness, keystrokeLatencies, stats } from "./window-bench.mjs";

const { signIn, startDesktop, startService, SEED_PASSWORD, serviceRequest } = await benchHarness("review-typing");


const service = await startService();
let desktop = null;
try {
  await measure();
} finally {
  if (desktop) await desktop.stop();
  await service.stop();
}

// Uploads a PDF the reader cannot open to the office's first case and waits for its analysis to
// fail; answers the failed document, or null (said why) when that does not happen.
async function uploadUnreadable(token, organizationId) {
  const cases = await serviceRequest(service, "GET", "/norvak/cases?limit=1", { token, organizationId });
  const first = cases.body && Array.isArray(cases.body.data) ? cases.body.data[0] : null;
  if (!first) {
    console.log("review-typing: the office has no case to upload to; nothing measured");
    return null;
  }
  const boundary = "----norvak-bench-" + Date.now().toString(36);
  const file = Buffer.from("%PDF-1.4\nthe rest of this file was lost in transfer\n", "latin1");
  const raw = Buffer.concat([
    Buffer.from(`--${boundary}\r\ncontent-disposition: form-data; name="file"; filename="hasarli-karar.pdf"\r\ncontent-type: application/pdf\r\n\r\n`),
    file,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  const upload = await serviceRequest(service, "POST", `/norvak/cases/${first.id}/documents`,
    { token, organizationId, raw, contentType: "multipart/form-data; boundary=" + boundary });
  if (upload.status !== 201) {
    console.log(`review-typing: the upload was refused (${upload.status}); nothing measured`);
    return null;
  }
  const id = upload.body.data.id;
  for (let waited = 0; waited < 60000; waited += 500) {
    const doc = (await serviceRequest(service, "GET", `/norvak/documents/${id}`, { token, organizationId })).body.data;
    const status = doc.analysisStatus;
    if (status !== "QUEUED" && status !== "PROCESSING") {
      if ((doc.summaryText || "").trim()) {
        console.log(`review-typing: the damaged upload came back ${status} with a summary; nothing measured`);
        return null;
      }
      console.log(`review-typing: uploaded document ${id}; its analysis ended ${status}${doc.errorMessage ? ` (${doc.errorMessage})` : ""}`);
      return doc;
    }
    await new Promise((r) => setTimeout(r, 500));
  }
  console.log("review-typing: the damaged upload was still being analysed after 60 s; nothing measured");
  return null;
}

async function measure() {
  const summaries = await serviceRequest(service, "POST", "/norvak/summaries", { body: {} });
  if (summaries.status === 404) {
    console.log("review-typing: the service has no summaries route yet (404); nothing measured");
    return;
  }
  const login = await serviceRequest(service, "POST", "/auth/login", { body: { credential: "sahip@demo-hukuk.example", password: SEED_PASSWORD } });
  const token = login.body.data.accessToken;
  const memberships = await serviceRequest(service, "GET", "/platform-memberships/current", { token });
  const organizationId = memberships.body.data[0].organizationId;
  const list = await serviceRequest(service, "GET", "/norvak/documents?limit=100", { token, organizationId });
  const documents = (list.body && list.body.data) || [];
  // A document the source text can still be edited on: no summary, analysis not running.
  let editable = documents.find((d) => !(d.summaryText || "").trim() && !["QUEUED", "PROCESSING"].includes(d.analysisStatus || d.status));
  if (!editable) editable = await uploadUnreadable(token, organizationId);
  if (!editable) return;
  console.log(`review-typing: document ${editable.id} (${editable.analysisStatus}, no summary)`);

  desktop = await startDesktop(service);
  const w = desktop.window;
  await signIn(w, "sahip@demo-hukuk.example");
  await w.eval(`location.hash = '#/app/documents/${editable.id}/review'; true`);
  await w.until("document.querySelector('#review-source-text') && !document.querySelector('#review-source-text').readOnly", "an editable source text", 30000);
  // 100,000 characters of court text, put in as one input, as a paste would.
  const line = "T.C. İstanbul 3. Asliye Hukuk Mahkemesi Esas No 2026/14 — davacı vekilinin talebi kabul edildi. ";
  const text = line.repeat(Math.ceil(99900 / line.length)).slice(0, 99900);
  await w.click("#review-source-text");
  await w.devtools.send("Input.insertText", { text });
  await w.until("document.querySelector('#review-source-text').value.length >= 99900", "the long source text", 30000);
  await w.settle(500);
  const latencies = await keystrokeLatencies(w, "Çağrı Öztürk Şişli ığ ");
  const length = await w.eval("document.querySelector('#review-source-text').value.length");
  const s = stats(latencies.slice(5));
  console.log(`keystroke to DOM updated, "Kaynak metni" holding ${length} characters: median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (${latencies.length - 5} keystrokes)`);
}
