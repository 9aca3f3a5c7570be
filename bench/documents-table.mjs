// The documents table with 2,000 documents in the real window: norvak-service with the demo office
// and 2,000 small Turkish PDFs uploaded through its API (analysed at once), then the owner opens
// "Belgeler" (time from the navigation to the first rows painted) and types into its search box
// (time from each keydown to the next render applied). Printed, not asserted.
// Run under a display (make bench wraps it in Xvfb): node bench/documents-table.mjs [build-dir] [documents]
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { benchHarness, keystrokeLatencies, stats } from "./window-bench.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const count = Number(process.argv[3] || 2000);
const { signIn, startDesktop, startService, SEED_PASSWORD, serviceRequest } = await benchHarness("documents-table");

const service = await startService({ args: ["--analysis-seconds", "0"] });
const deployment = JSON.parse(fs.readFileSync(service.deployment, "utf8"));
const ca = fs.readFileSync(deployment.caCertificateFile);
const agent = new https.Agent({ ca, keepAlive: true, maxSockets: 6 });

// Many uploads at once: connections are kept and reused, as the program's own are.
function call(method, route, { token, json, body, headers = {} } = {}) {
  return serviceRequest(service, method, route, {
    token, organizationId: token ? 1 : undefined, agent, headers,
    ...(json ? { body: json } : body !== undefined ? { raw: body, contentType: headers["content-type"] } : {}),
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
  const word = "ara karar bilirkişi ";
  const latencies = await keystrokeLatencies(w, word, {
    afterEach: async (i) => {
      if (i % word.length === word.length - 1) {
        // Clear the box again so the list keeps filtering all rows.
        await w.eval("(() => { const f = document.activeElement; f.select(); return true; })()");
      }
    },
  });
  const s = stats(latencies.slice(5));
  console.log(`keystroke to DOM updated in the documents table's search box: median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (${latencies.length - 5} keystrokes)`);
} finally {
  await started.stop();
  await service.stop();
  agent.destroy();
}
