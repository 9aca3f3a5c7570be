// The UYAP import review with a large session in the real window: route change to the first
// rows painted, and a checkbox change to the page updated. Printed, not asserted.
// The session (500 records of which 450 are documents) is the latest import of the demo office,
// seeded through the service's own ingest beside the demo data.
// Run under a display (make bench wraps it in Xvfb): node bench/uyap-review.mjs [build-dir]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const buildDir = process.argv[2] || "build";
process.env.NORVAK_BUILD_DIR = buildDir;
process.env.QTWEBENGINE_DISABLE_SANDBOX = "1";
const { ROOT, binaries, signIn, startDesktop, startService, serviceRequest, apiSignIn } = await import("../tests/window/harness.mjs");

if (!binaries()) {
  console.log("uyap-review: the program is not built in " + buildDir);
  process.exit(0);
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  return { median: v[Math.floor(v.length / 2)], p95: v[Math.min(v.length - 1, Math.floor(v.length * 0.95))] };
}

// The demo seed with one more import for the demo office: 10 clients, 20 cases, 10 parties,
// 10 hearings and 450 documents, 60 of them with content.
function benchSeed() {
  const seed = JSON.parse(fs.readFileSync(path.join(ROOT, "service/seed/demo-seed.json"), "utf8"));
  const court = (c) => `Ankara ${c + 1}. Asliye Hukuk Mahkemesi`;
  const number = (c) => `2026/${700 + c} Esas`;
  const records = { clients: [], cases: [], parties: [], hearings: [], documents: [] };
  const contents = [];
  for (let i = 0; i < 10; i++) records.clients.push({ externalId: `bench-taraf-${i}`, fullName: `Deneme Müvekkil ${i + 1}`, partyRole: "Davacı" });
  for (let c = 0; c < 20; c++) {
    records.cases.push({ externalId: `bench-dosya-${c}`, court: court(c), caseNumber: number(c), caseType: "Alacak davası", status: "Açık",
      clientName: `Deneme Müvekkil ${(c % 10) + 1}` });
  }
  for (let i = 0; i < 10; i++) {
    records.parties.push({ externalId: `bench-karsi-${i}`, court: court(i), caseNumber: number(i), name: `Karşı Taraf ${i + 1} A.Ş.`, partyType: "Davalı", role: "Davalı" });
    records.hearings.push({ externalId: `bench-durusma-${i}`, court: court(i), caseNumber: number(i), scheduledAt: `2026-04-${String(i + 10).padStart(2, "0")}T07:30:00.000Z`,
      status: "SCHEDULED", courtroom: `Duruşma Salonu ${i + 1}` });
  }
  const kinds = [["Ara karar", "Ara Karar"], ["Bilirkişi raporu", "Bilirkişi Raporu"], ["Tebligat mazbatası", "Tebligat"], ["Dilekçe", "Dilekçe"]];
  for (let d = 0; d < 450; d++) {
    const c = d % 20;
    const [title, type] = kinds[d % kinds.length];
    const externalId = `bench-evrak-${d}`;
    records.documents.push({ externalId, court: court(c), caseNumber: number(c), fileName: `${title} ${d + 1}`, documentType: type,
      documentDate: `2026-02-${String((d % 27) + 1).padStart(2, "0")}T09:00:00.000Z` });
    if (d % 15 === 0) contents.push({ externalId, file: "uyap-istanbul-ticaret-ara-karar.pdf" });
  }
  seed.uyapImports = [...(seed.uyapImports || []), { organization: "demo", user: "sahip", records, contents }];
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "norvak-uyap-bench-")), "seed.json");
  fs.writeFileSync(file, JSON.stringify(seed));
  return file;
}

const service = await startService({ args: ["--analysis-seconds", "0", "--seed", benchSeed()] });

let started = { stop: async () => {} };
try {
  const as = await apiSignIn(service, "sahip@demo-hukuk.example");
  const flag = await serviceRequest(service, "GET", "/feature-flags/evaluate/UYAP_BRIDGE_ENABLED", as);
  if (flag.status !== 200 || flag.body?.data?.enabled !== true) {
    throw new Error("the service has no UYAP bridge routes");
  }
  const status = await serviceRequest(service, "GET", "/norvak/integrations/uyap/status", as);
  const sessionId = status.body?.data?.latestImport?.id ?? status.body?.data?.lastImport?.id;
  const items = sessionId && (await serviceRequest(service, "GET", `/norvak/integrations/uyap/import-sessions/${encodeURIComponent(sessionId)}/items?page=1&limit=100`, as));
  const total = items?.body?.meta?.total ?? 0;
  if (total < 500) {
    throw new Error(`the service seeded no import session of 500 records (found ${total})`);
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
} catch (e) {
  console.log("uyap-review: " + e.message);
  process.exitCode = 1;
} finally {
  await started.stop();
  await service.stop();
}
