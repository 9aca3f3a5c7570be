// The UYAP import review with a large session in the real window: route change to the first
// rows painted, and a checkbox change to the page updated. Printed, not asserted.
// The session (500 records of which 450 are documents) comes from the service: the one named by
// NORVAK_UYAP_BENCH_SESSION, else the office's latest import when it is that large. Without the
// service's UYAP routes, or without such a session, the benchmark says so and stops.
// Run under a display (make bench wraps it in Xvfb): node bench/uyap-review.mjs [build-dir]
import fs from "node:fs";
import https from "node:https";

const buildDir = process.argv[2] || "build";
process.env.NORVAK_BUILD_DIR = buildDir;
process.env.QTWEBENGINE_DISABLE_SANDBOX = "1";
const { binaries, signIn, startDesktop, startService, SEED_PASSWORD } = await import("../tests/window/harness.mjs");

if (!binaries()) {
  console.log("uyap-review: the program is not built in " + buildDir);
  process.exit(0);
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  return { median: v[Math.floor(v.length / 2)], p95: v[Math.min(v.length - 1, Math.floor(v.length * 0.95))] };
}

const service = await startService({ args: ["--analysis-seconds", "0"] });
const deployment = JSON.parse(fs.readFileSync(service.deployment, "utf8"));
const ca = fs.readFileSync(deployment.caCertificateFile);

function call(method, route, { token, json } = {}) {
  const url = new URL(deployment.apiPrefix + route, deployment.serverUrl);
  const headers = { "x-client-platform": "desktop", "content-type": "application/json" };
  if (token) Object.assign(headers, { authorization: `Bearer ${token}`, "x-organization-id": "1" });
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, ca, headers }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => {
        let body = {};
        try {
          body = JSON.parse(text || "{}");
        } catch {
          // an unknown route
        }
        resolve({ status: res.statusCode, json: body });
      });
    });
    req.on("error", reject);
    req.end(json ? JSON.stringify(json) : undefined);
  });
}

let started = { stop: async () => {} };
try {
  const login = await call("POST", "/auth/login", { json: { credential: "sahip@demo-hukuk.example", password: SEED_PASSWORD, audience: "APP" } });
  const token = login.json.data.accessToken;
  const flag = await call("GET", "/feature-flags/evaluate/UYAP_BRIDGE_ENABLED", { token });
  if (flag.status !== 200 || flag.json?.data?.enabled !== true) {
    console.log("uyap-review: skipped, the service has no UYAP bridge routes");
    process.exit(0);
  }
  let sessionId = process.env.NORVAK_UYAP_BENCH_SESSION;
  if (!sessionId) {
    const status = await call("GET", "/norvak/integrations/uyap/status", { token });
    sessionId = status.json?.data?.latestImport?.id ?? status.json?.data?.lastImport?.id;
  }
  const items = sessionId && (await call("GET", `/norvak/integrations/uyap/import-sessions/${encodeURIComponent(sessionId)}/items?page=1&limit=100`, { token }));
  const total = items?.json?.meta?.total ?? 0;
  if (total < 500) {
    console.log(`uyap-review: skipped, no import session of 500 records (found ${total}); set NORVAK_UYAP_BENCH_SESSION`);
    process.exit(0);
  }

  started = await startDesktop(service);
  const w = started.window;
  await signIn(w, "sahip@demo-hukuk.example");
  const firstPaint = [];
  for (let round = 0; round < 3; round++) {
    await w.eval("location.hash = '#/app/overview'; true");
    await w.settle(300);
    await w.eval(`window.__t0 = performance.now(); location.hash = '#/app/uyap-bridge/imports/${encodeURIComponent(sessionId)}'; true`);
    await w.until("document.querySelector('.uyap-commit-bar') || document.querySelector('#uyap-completion')", "the review page", 60000);
    firstPaint.push(await w.eval("performance.now() - window.__t0"));
  }
  console.log(`import review, ${total} records: route change to first paint ${firstPaint.map((v) => v.toFixed(0)).join(", ")} ms`);

  // Checkbox changes on the documents tab, where the most rows are.
  await w.eval(`[...document.querySelectorAll('[role=tab]')].find((b) => b.textContent.startsWith('Evraklar'))?.click(); true`);
  await w.settle(500);
  const latencies = [];
  const boxes = await w.eval("[...document.querySelectorAll('input[type=checkbox][id^=uyap-select-]:not([disabled])')].slice(0, 40).map((b) => b.id)");
  for (const id of boxes) {
    await w.eval("window.__next = norvakNextRender().then(() => performance.now() - window.__t0); true");
    await w.eval(`window.__t0 = performance.now(); document.getElementById(${JSON.stringify(id)}).click(); true`);
    latencies.push(await w.eval("window.__next"));
  }
  if (latencies.length) {
    const s = stats(latencies);
    console.log(`checkbox change to the page updated: median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (${latencies.length} changes)`);
  } else {
    console.log("checkbox change: no selectable record on the documents tab");
  }
} finally {
  await started.stop();
  await service.stop();
}
