// The hearing list with 5,000 hearings in the real window: norvak-service with the demo office and
// 5,000 hearings planned through its API over the office's cases, then the owner moves from the
// overview to "Duruşmalar" (time from the route change to the first rows painted), first read and
// again. Printed, not asserted.
// Run under a display (make bench wraps it in Xvfb): node bench/hearings-window.mjs [build-dir] [hearings]
import path from "node:path";

const buildDir = path.resolve(process.argv[2] || "build");
const count = Number(process.argv[3] || 5000);
process.env.NORVAK_BUILD_DIR = buildDir;
process.env.QTWEBENGINE_DISABLE_SANDBOX = "1";
const { apiSignIn, binaries, serviceRequest, signIn, startDesktop, startService } = await import("../tests/window/harness.mjs");

if (!binaries()) {
  console.log("hearings-window: the program is not built in " + buildDir);
  process.exit(0);
}

const service = await startService();
let started = { stop: async () => {} };
try {
  const { token, organizationId } = await apiSignIn(service, "sahip@demo-hukuk.example");
  const cases = (await serviceRequest(service, "GET", "/norvak/cases?limit=100", { token, organizationId })).body.data.map((c) => c.id);
  const statuses = ["SCHEDULED", "COMPLETED", "ADJOURNED", "CANCELED"];
  const start = Date.now() - 2 * 365 * 24 * 3600 * 1000;
  const t0 = Date.now();
  let next = 0;
  async function worker() {
    while (next < count) {
      const i = next++;
      // Three years of hearings, a little over five hours apart, on the office's cases in turn.
      const at = new Date(start + i * 5.25 * 3600 * 1000).toISOString();
      const r = await serviceRequest(service, "POST", `/norvak/cases/${cases[i % cases.length]}/hearing`, {
        token, organizationId,
        body: { scheduledAt: at, status: statuses[i % 4], title: `Duruşma ${i + 1}`, location: `Adliye, Salon ${i % 40}`, notes: "", notifyClients: false },
      });
      if (r.status !== 201) throw new Error(`hearing ${i} answered ${r.status}: ${JSON.stringify(r.body).slice(0, 300)}`);
    }
  }
  await Promise.all(Array.from({ length: 4 }, worker));
  console.log(`${count} hearings planned in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  started = await startDesktop(service);
  const w = started.window;
  await signIn(w, "sahip@demo-hukuk.example");
  const firstPaint = [];
  for (let round = 0; round < 4; round++) {
    await w.eval("location.hash = '#/app/overview'; true");
    await w.settle(300);
    await w.eval("window.__t0 = performance.now(); location.hash = '#/app/hearings'; true");
    await w.until("document.querySelectorAll('#app main table tbody tr').length >= 10", "the first rows", 60000);
    firstPaint.push(await w.eval("new Promise((r) => requestAnimationFrame(() => r(performance.now() - window.__t0)))"));
  }
  console.log(`hearing list, ${count}+ hearings: route change to first page painted ${firstPaint.map((v) => v.toFixed(0)).join(", ")} ms (first read, then again)`);
} finally {
  await started.stop();
  await service.stop();
}
