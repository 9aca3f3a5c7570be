// The documents table with 2,000 documents in the real window: norvak-service with the demo office
// and 2,000 small Turkish PDFs uploaded through its API (analysed at once), then the owner opens
// "Belgeler" (time from the navigation to the first rows painted) and types into its search box
// (time from each keydown to the next render applied). Printed, not asserted.
// Run under a display (make bench wraps it in Xvfb): node bench/documents-table.mjs [build-dir] [documents]
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { fileURLToPath } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(process.argv[2] || "build");
const count = Number(process.argv[3] || 2000);
process.env.NORVAK_BUILD_DIR = buildDir;
process.env.QTWEBENGINE_DISABLE_SANDBOX = "1";
const { binaries, signIn, startDesktop, startService, SEED_PASSWORD } = await import("../tests/window/harness.mjs");

if (!binaries()) {
  console.log("documents-table: the program is not built in " + buildDir);
  process.exit(0);
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  return { median: v[Math.floor(v.length / 2)], p95: v[Math.min(v.length - 1, Math.floor(v.length * 0.95))] };
}

const service = await startService({ args: ["--analysis-seconds", "0"] });
const deployment = JSON.parse(fs.readFileSync(service.deployment, "utf8"));
const ca = fs.readFileSync(deployment.caCertificateFile);
const agent = new https.Agent({ ca, keepAlive: true, maxSockets: 6 });

function call(method, route, { token, json, body, headers = {} } = {}) {
  const url = new URL(deployment.apiPrefix + route, deployment.serverUrl);
  const h = { "x-client-platform": "desktop", ...headers };
  if (json) h["content-type"] = "application/json";
  if (token) Object.assign(h, { authorization: `Bearer ${token}`, "x-organization-id": "1" });
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, agent, headers: h }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => resolve({ status: res.statusCode, json: JSON.parse(text || "{}") }));
    });
    req.on("error", reject);
    req.end(json ? JSON.stringify(json) : body);
  });
}

const pdf = fs.readFileSync(path.join(HERE, "../tests/fixtures/ara-karar.pdf"));
const desktop = { stop: async () => {} };
let started = desktop;
try {
  const login = await call("POST", "/auth/login", { json: { credential: "sahip@demo-hukuk.example", password: SEED_PASSWORD, audience: "APP" } });
  const token = login.json.data.accessToken;
  const cases = (await call("GET", "/norvak/cases?limit=100", { token })).json.data.map((c) => c.id);
  const t0 = Date.now();
  let next = 0;
  async function worker() {
    while (next < count) {
      const i = next++;
      const boundary = "norvakbench" + i;
      const head = `--${boundary}\r\nContent-Disposition: form-data; name="subject"\r\n\r\nAra karar ${i + 1}\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="documentSendPolicy"\r\n\r\nREVIEW_ALL\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="ara-karar-${i + 1}.pdf"\r\nContent-Type: application/pdf\r\n\r\n`;
      const body = Buffer.concat([Buffer.from(head), pdf, Buffer.from(`\r\n--${boundary}--\r\n`)]);
      const r = await call("POST", `/norvak/cases/${cases[i % cases.length]}/documents`, {
        token, body, headers: { "content-type": `multipart/form-data; boundary=${boundary}`, "idempotency-key": `bench-${i}` },
      });
      if (r.status >= 300) throw new Error(`upload ${i} answered ${r.status}: ${JSON.stringify(r.json).slice(0, 300)}`);
    }
  }
  await Promise.all(Array.from({ length: 6 }, worker));
  console.log(`${count} documents uploaded in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  started = await startDesktop(service);
  const w = started.window;
  await signIn(w, "sahip@demo-hukuk.example");
  const firstPaint = [];
  for (let round = 0; round < 3; round++) {
    await w.eval("location.hash = '#/app/overview'; true");
    await w.settle(300);
    await w.eval(`window.__t0 = performance.now(); location.hash = '#/app/documents'; true`);
    await w.until("document.querySelectorAll('#app table tbody tr').length >= 10", "the first rows", 60000);
    firstPaint.push(await w.eval("performance.now() - window.__t0"));
  }
  console.log(`documents table, ${count + 4} documents: navigation to first rows painted ${firstPaint.map((v) => v.toFixed(0)).join(", ")} ms (first read, then cached)`);

  await w.settle(500);
  await w.click("#app input[type=search], #app input[role=searchbox], #app .page input");
  await w.eval("document.addEventListener('keydown', () => { window.__keydown = performance.now(); }, true); true");
  const latencies = [];
  const word = "ara karar bilirkişi ";
  for (let i = 0; i < 60; i++) {
    await w.eval("window.__next = norvakNextRender().then(() => performance.now() - window.__keydown); true");
    const ch = word[i % word.length];
    await w.devtools.send("Input.dispatchKeyEvent", { type: "keyDown", text: ch, unmodifiedText: ch, key: ch });
    await w.devtools.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch });
    latencies.push(await w.eval("window.__next"));
    if (i % word.length === word.length - 1) {
      // Clear the box again so the list keeps filtering all rows.
      await w.eval("(() => { const f = document.activeElement; f.select(); return true; })()");
    }
  }
  const s = stats(latencies.slice(5));
  console.log(`keystroke to DOM updated in the documents table's search box: median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (${latencies.length - 5} keystrokes)`);
} finally {
  await started.stop();
  await service.stop();
  agent.destroy();
}
