// The bulk composer with 50 targets: sign in to norvak-service as the office owner, open the bulk
// tab, add 50 clients as targets through the picker, then time each keystroke in "Ortak konu" (which
// every target follows) from the page's keydown to the next render applied. Then, over the API,
// the service's time to create one 50-target batch. Printed, not asserted.
// Run under a display (make bench wraps it in Xvfb): node bench/composer-typing.mjs [build-dir]
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import crypto from "node:crypto";

const buildDir = path.resolve(process.argv[2] || "build");
process.env.NORVAK_BUILD_DIR = buildDir;
process.env.QTWEBENGINE_DISABLE_SANDBOX = "1";
const { binaries, signIn, startDesktop, startService, SEED_PASSWORD } = await import("../tests/window/harness.mjs");

if (!binaries()) {
  console.log("composer-typing: the program is not built in " + buildDir);
  process.exit(0);
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  return { median: v[Math.floor(v.length / 2)], p95: v[Math.min(v.length - 1, Math.floor(v.length * 0.95))] };
}

function api(service, method, route, { token, organizationId, body, headers = {} } = {}) {
  const deployment = JSON.parse(fs.readFileSync(service.deployment, "utf8"));
  const url = new URL(deployment.apiPrefix + route, deployment.serverUrl);
  const ca = fs.readFileSync(deployment.caCertificateFile);
  const payload = body === undefined ? null : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = https.request(url, {
      method, ca,
      headers: {
        ...(payload ? { "content-type": "application/json", "content-length": Buffer.byteLength(payload) } : {}),
        ...(token ? { authorization: "Bearer " + token } : {}),
        ...(organizationId ? { "x-organization-id": String(organizationId) } : {}),
        ...headers,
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
  const login = await api(service, "POST", "/auth/login", { body: { credential: "sahip@demo-hukuk.example", password: SEED_PASSWORD } });
  const token = login.body.data.accessToken;
  const memberships = await api(service, "GET", "/platform-memberships/current", { token });
  const organizationId = memberships.body.data[0].organizationId;
  const clients = ((await api(service, "GET", "/norvak/clients?limit=100", { token, organizationId })).body.data) || [];
  if (clients.length < 50) {
    console.log(`composer-typing: the office has ${clients.length} clients, fewer than 50; nothing measured`);
  } else {
    await typing();
    await batchCreation(token, organizationId, clients.slice(0, 50));
  }
} finally {
  if (desktop) await desktop.stop();
  await service.stop();
}

async function typing() {
  desktop = await startDesktop(service);
  const w = desktop.window;
  await signIn(w, "sahip@demo-hukuk.example");
  await w.eval("location.hash = '#/app/communications/new?tab=bulk'; true");
  await w.until("document.querySelector('#bulk-target')", "the bulk tab", 30000);
  await w.click("#bulk-common-body");
  await w.type("Büromuz 1–3 Ocak arasında kapalıdır.");
  await w.click("#bulk-target");
  // Each pick: open the list and take its first client.
  for (let i = 0; i < 50; i++) {
    await w.press("ArrowDown");
    await w.until("document.querySelector('#bulk-target-list [role=option]')", "the client list");
    await w.press("Enter");
    await w.until(`document.querySelectorAll('.bulk-target').length === ${i + 1}`, `target ${i + 1}`);
  }
  await w.settle(1000);
  await w.click("#bulk-common-subject");
  await w.eval("document.addEventListener('keydown', () => { window.__keydown = performance.now(); }, true); true");
  const latencies = [];
  const word = "Ofis tatili Çağrı Şişli ığ ";
  for (let i = 0; i < 60; i++) {
    await w.eval("window.__next = norvakNextRender().then(() => performance.now() - window.__keydown); true");
    const ch = word[i % word.length];
    await w.devtools.send("Input.dispatchKeyEvent", { type: "keyDown", text: ch, unmodifiedText: ch, key: ch });
    await w.devtools.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch });
    latencies.push(await w.eval("window.__next"));
  }
  const followers = await w.eval(`[...document.querySelectorAll('.bulk-target input[id$="-subject"]')].filter((e) => e.value === document.querySelector('#bulk-common-subject').value).length`);
  const s = stats(latencies.slice(5));
  console.log(`keystroke in "Ortak konu" to DOM updated, 50 targets (${followers} following it): median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (${latencies.length - 5} keystrokes)`);
}

async function batchCreation(token, organizationId, targets) {
  const probe = await api(service, "POST", "/norvak/notification-event-batches/manual/preview", { body: {} });
  if (probe.status === 404) {
    console.log("composer-typing: the service has no batch routes yet (404); batch creation not measured");
    return;
  }
  const body = {
    common: { topic: "CASE_INFO_CHANGED", title: "Ofis tatili", bodyText: "Büromuz 1–3 Ocak arasında kapalıdır.", channels: ["EMAIL"], sourceVersion: "1" },
    targets: targets.map((c) => ({ targetKey: `target-${c.id}-${crypto.randomUUID()}`, clientId: c.id })),
  };
  const started = performance.now();
  const created = await api(service, "POST", "/norvak/notification-event-batches/manual", {
    token, organizationId, body, headers: { "Idempotency-Key": "norvak-notification-batch-" + crypto.randomUUID() },
  });
  const elapsed = performance.now() - started;
  if (created.status >= 300) {
    console.log(`composer-typing: the 50-target batch was refused (${created.status}): ${JSON.stringify(created.body).slice(0, 300)}`);
    return;
  }
  console.log(`service time to create a 50-target batch: ${elapsed.toFixed(1)} ms (${(created.body.data.results || []).length} results)`);
}
