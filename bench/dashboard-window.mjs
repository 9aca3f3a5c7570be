// The overview in the real window against norvak-service with the demo office: the owner moves from
// "Müvekkiller" to the overview, timed from the route change to the activity chart and the case ring
// painted (the summary read anew each time), then the period changed to "Son 7 gün" (no read).
// Printed, not asserted.
// Run under a display (make bench wraps it in Xvfb): node bench/dashboard-window.mjs [build-dir]
import { benchHarness, stats } from "./window-bench.mjs";

const { signIn, startDesktop, startService } = await benchHarness("dashboard-window");

const chartsPainted = "document.querySelector('#app main .chart__area') && document.querySelector('#app main .chart--ring-figure')";
const choosePeriod = (w, days) =>
  w.eval(`(() => { const s = document.querySelector('#overview-period'); s.value = '${days}'; s.dispatchEvent(new Event('change', { bubbles: true })); return true; })()`);

const service = await startService();
let started = { stop: async () => {} };
try {
  started = await startDesktop(service);
  const w = started.window;
  await signIn(w, "sahip@demo-hukuk.example");
  const routeChange = [];
  const period = [];
  for (let round = 0; round < 8; round++) {
    await w.eval("location.hash = '#/app/clients'; true");
    await w.until("!document.querySelector('#app main .chart__area')", "the client list");
    await w.settle(300);
    await w.eval("window.__t0 = performance.now(); location.hash = '#/app/overview'; true");
    await w.until(chartsPainted, "the overview's charts", 60000);
    routeChange.push(await w.eval("new Promise((r) => requestAnimationFrame(() => r(performance.now() - window.__t0)))"));
    await w.settle(200);
    await choosePeriod(w, "30");
    await w.until("document.body.textContent.includes('Son 30 gün:')", "the 30-day period");
    await w.eval("window.__t0 = performance.now(); true");
    await choosePeriod(w, "7");
    await w.until("document.body.textContent.includes('Son 7 gün:')", "the 7-day period");
    period.push(await w.eval("new Promise((r) => requestAnimationFrame(() => r(performance.now() - window.__t0)))"));
  }
  const show = (v) => { const s = stats(v); return `median ${s.median.toFixed(0)} ms, p95 ${s.p95.toFixed(0)} ms`; };
  console.log(`overview, demo office: route change to charts painted ${show(routeChange)} (${routeChange.length} runs)`);
  console.log(`overview, demo office: "Son 7 gün" to the period shown ${show(period)} (${period.length} runs)`);
} finally {
  await started.stop();
  await service.stop();
}
