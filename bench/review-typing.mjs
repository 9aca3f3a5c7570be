// Typing in "Kaynak metni" on the document review page while it holds 100,000 characters: sign in
// to norvak-service as the office owner, open the review page of a document without a summary,
// fill the source text, then time each keystroke from the page's keydown to the next render
// applied. Printed, not asserted. Needs the service's documents; skips when it has none to review.
// Run under a display (make bench wraps it in Xvfb): node bench/review-typing.mjs [build-dir]
import fs from "node:fs";
import https from "node:https";
import path from "node:path";

const buildDir = path.resolve(process.argv[2] || "build");
process.env.NORVAK_BUILD_DIR = buildDir;
process.env.QTWEBENGINE_DISABLE_SANDBOX = "1";
const { binaries, signIn, startDesktop, startService, SEED_PASSWORD } = await import("../tests/window/harness.mjs");

if (!binaries()) {
  console.log("review-typing: the program is not built in " + buildDir);
  process.exit(0);
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  return { median: v[Math.floor(v.length / 2)], p95: v[Math.min(v.length - 1, Math.floor(v.length * 0.95))] };
}

function api(service, method, route, { token, organizationId, body } = {}) {
  const deployment = JSON.parse(fs.readFileSync(service.deployment, "utf8"));
  const url = new URL(deployment.apiPrefix + route, deployment.serverUrl);
  const ca = fs.readFileSync(deployment.caCertificateFile);
  const payload = body === undefined ? null : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = https.request(url, {
      method, ca,
      headers: {
        ...(payload ? { "content-type": "application/json" } : {}),
        ...(token ? { authorization: "Bearer " + token } : {}),
        ...(organizationId ? { "x-organization-id": String(organizationId) } : {}),
      },
    }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => {
        let parsed = null;
        try { parsed = JSON.parse(text); } catch { /* not JSON */ }
        resolve({ status: res.statusCode, body: parsed });
      });
    });
    req.on("error", reject);
    if (payload) req.write(payload);
    req.end();
  });
}

const service = await startService();
let desktop = null;
try {
  await measure();
} finally {
  if (desktop) await desktop.stop();
  await service.stop();
}

async function measure() {
  const summaries = await api(service, "POST", "/norvak/summaries", { body: {} });
  if (summaries.status === 404) {
    console.log("review-typing: the service has no summaries route yet (404); nothing measured");
    return;
  }
  const login = await api(service, "POST", "/auth/login", { body: { credential: "sahip@demo-hukuk.example", password: SEED_PASSWORD } });
  const token = login.body.data.accessToken;
  const memberships = await api(service, "GET", "/platform-memberships/current", { token });
  const organizationId = memberships.body.data[0].organizationId;
  const list = await api(service, "GET", "/norvak/documents?limit=100", { token, organizationId });
  const documents = (list.body && list.body.data) || [];
  // A document the source text can still be edited on: no summary, analysis not running.
  const editable = documents.find((d) => !d.summaryText && !["QUEUED", "PROCESSING", "FAILED"].includes(d.analysisStatus || d.status));
  if (!editable) {
    console.log("review-typing: the seed has no document without a summary; nothing measured");
    return;
  }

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
  await w.eval("document.addEventListener('keydown', () => { window.__keydown = performance.now(); }, true); true");
  const latencies = [];
  const word = "Çağrı Öztürk Şişli ığ ";
  for (let i = 0; i < 60; i++) {
    await w.eval("window.__next = norvakNextRender().then(() => performance.now() - window.__keydown); true");
    const ch = word[i % word.length];
    await w.devtools.send("Input.dispatchKeyEvent", { type: "keyDown", text: ch, unmodifiedText: ch, key: ch });
    await w.devtools.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch });
    latencies.push(await w.eval("window.__next"));
  }
  const length = await w.eval("document.querySelector('#review-source-text').value.length");
  const s = stats(latencies.slice(5));
  console.log(`keystroke to DOM updated, "Kaynak metni" holding ${length} characters: median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (${latencies.length - 5} keystrokes)`);
}
