// The UYAP bridge in the real window against norvak-service with the demo seed's import: a
// manager opens the bridge page, reviews the latest import, matches its client, commits it and
// accepts a staged document, which becomes a document of the case; closing another import removes
// its staged files; a lawyer never sees the bridge, and the other office's manager is refused.
// Skipped when the program is not built or the service has no UYAP routes.
// NORVAK_SCREENSHOT_DIR: where to write pictures of the bridge page, each review tab, the
// completion summary and the draft rows.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { binaries, signIn, withDesktop as withDesktopOf, startService, serviceRequest, apiSignIn, picture } from "./harness.mjs";

let service;
let skip = binaries() ? false : "the program is not built";

// The seeded import the owner sees, or why the service cannot show one.
async function seededImport(svc) {
  const { token, organizationId } = await apiSignIn(svc, "sahip@demo-hukuk.example");
  const as = { token, organizationId };
  const flag = await serviceRequest(svc, "GET", "/feature-flags/evaluate/UYAP_BRIDGE_ENABLED", as);
  if (flag.status !== 200 || flag.body?.data?.enabled !== true) return { why: "the service has no UYAP bridge flag" };
  const status = await serviceRequest(svc, "GET", "/norvak/integrations/uyap/status", as);
  const id = status.body?.data?.latestImport?.id ?? status.body?.data?.lastImport?.id;
  if (status.status !== 200 || !id) return { why: "the service has no seeded UYAP import" };
  return { as, id: String(id) };
}

function filesUnder(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      if (e.isDirectory()) walk(full);
      else out.push(full);
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return out;
}

let seeded = null;
before(async () => {
  if (skip) return;
  service = await startService();
  seeded = await seededImport(service);
  if (seeded.why) skip = seeded.why;
});
after(async () => {
  if (service) await service.stop();
});

const withDesktop = (options, body) => withDesktopOf(service, options, body);

const hasText = (text) => `document.body.textContent.includes(${JSON.stringify(text)})`;
const buttonNamed = (text) => `[...document.querySelectorAll('button, a')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`;

async function clickText(window, text, what) {
  await window.until(buttonNamed(text), what || text);
  await window.eval(`${buttonNamed(text)}.setAttribute('data-test-target', '1')`);
  await window.click("[data-test-target='1']");
  await window.eval("document.querySelector('[data-test-target]')?.removeAttribute('data-test-target')");
  await window.settle();
}

// Picks the first office client in every client picker still waiting for a choice.
async function matchClients(window) {
  const pickers = await window.eval(`[...document.querySelectorAll('select[id^="uyap-client-match-"], select[id^="uyap-case-client-"]')]
      .filter((s) => !s.value && s.options.length > 1).map((s) => s.id)`);
  for (const id of pickers) {
    await window.eval(`(() => {
      const s = document.getElementById(${JSON.stringify(id)});
      const option = [...s.options].find((o) => /^\\d+$/.test(o.value));
      s.value = option.value;
      s.dispatchEvent(new Event('change', { bubbles: true }));
    })()`);
    await window.settle();
  }
}

test("a manager reviews the seeded import, commits it and accepts a staged document into its case", { skip: binaries() ? false : "the program is not built", timeout: 240000 }, async (t) => {
  if (skip) return t.skip(skip);
  await withDesktop({}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.until(`[...document.querySelectorAll('nav a')].some((a) => a.textContent.includes('UYAP Bridge'))`, "the bridge entry");
    await window.eval("location.hash = '#/app/uyap-bridge'");
    await window.until(hasText("Son aktarımı incele"), "the way to the latest import");
    await window.settle();
    await picture(window, "uyap-bridge.png");
    await window.assertHealthy("bridge page");
    await window.assertAccessible("bridge page");

    await clickText(window, "Son aktarımı incele");
    await window.until(hasText("Aktarımı İncele"), "the review page", 30000);
    await window.settle();
    for (const [tab, file] of [["Müvekkiller", "uyap-review-clients.png"], ["Evraklar", "uyap-review-documents.png"],
      ["Taraf ve Duruşmalar", "uyap-review-parties.png"], ["Aktarılacak Dosyalar", "uyap-review-cases.png"]]) {
      await window.eval(`[...document.querySelectorAll('[role=tab]')].find((b) => b.textContent.startsWith(${JSON.stringify(tab)})).click()`);
      await window.settle();
      await picture(window, file);
      await window.assertAccessible("review tab " + tab);
    }
    await window.eval(`[...document.querySelectorAll('[role=tab]')].find((b) => b.textContent.startsWith('Müvekkiller')).click()`);
    await window.settle();
    await matchClients(window);
    await window.eval(`[...document.querySelectorAll('[role=tab]')].find((b) => b.textContent.startsWith('Aktarılacak Dosyalar')).click()`);
    await window.settle();
    await matchClients(window);

    await clickText(window, "Aktarımı Onayla");
    await window.until(hasText("Aktarım durumu"), "the completion summary", 60000);
    await window.settle();
    await picture(window, "uyap-completion.png");
    await window.assertHealthy("completion summary");

    await window.until(`document.querySelector('button[aria-label$="onayla ve içeri al"]:not([disabled])')`, "a staged document to accept", 30000);
    await window.click('button[aria-label$="onayla ve içeri al"]:not([disabled])');
    await window.until(hasText("Belge onaylandı ve ilgili dava dosyasına alındı."), "the accepted document", 30000);
  });

  // The accepted document is an ordinary document of its case and is analysed to the end.
  const items = await serviceRequest(service, "GET", `/norvak/integrations/uyap/import-sessions/${seeded.id}/items?page=1&limit=100`, seeded.as);
  const accepted = items.body.data.find((i) => i.recordType === "DOCUMENT" && i.matchedDocumentId);
  assert.ok(accepted, "an item points at its new document");
  const deadline = Date.now() + 60000;
  let document;
  while (Date.now() < deadline) {
    document = (await serviceRequest(service, "GET", `/norvak/documents/${accepted.matchedDocumentId}`, seeded.as)).body?.data;
    if (document?.analysisStatus === "READY") break;
    await new Promise((r) => setTimeout(r, 500));
  }
  assert.equal(document?.analysisStatus, "READY");
  assert.ok(document.caseId, "the document belongs to a case");
});

test("the documents page shows the remaining drafts to a manager", { skip: binaries() ? false : "the program is not built", timeout: 120000 }, async (t) => {
  if (skip) return t.skip(skip);
  await withDesktop({}, async (window) => {
    await signIn(window, "yonetici@demo-hukuk.example");
    await window.eval("location.hash = '#/app/documents'");
    await window.until("document.querySelector('table')", "the documents table", 30000);
    // The drafts waiting for approval, as the status filter shows them.
    await window.eval(`(() => {
      const filter = document.getElementById('document-list-filter-status');
      filter.value = 'READY_FOR_APPROVAL';
      filter.dispatchEvent(new Event('change', { bubbles: true }));
    })()`);
    await window.until("document.querySelector('.badge, .chip') && document.body.textContent.includes('UYAP')", "the draft rows", 30000);
    await window.settle(1000);
    await picture(window, "uyap-draft-rows.png");
    await window.assertHealthy("documents with drafts");
    await window.assertAccessible("documents with drafts");
  });
});

test("a lawyer never sees the bridge; the other office's manager is refused at an import", { skip: binaries() ? false : "the program is not built", timeout: 120000 }, async (t) => {
  if (skip) return t.skip(skip);
  await withDesktop({}, async (window) => {
    await signIn(window, "avukat@demo-hukuk.example");
    await window.settle(1000);
    assert.equal(await window.eval(`[...document.querySelectorAll('nav a')].some((a) => a.textContent.includes('UYAP Bridge'))`), false);
  });
  await withDesktop({}, async (window) => {
    await signIn(window, "kuzey");
    await window.eval(`location.hash = '#/app/uyap-bridge/imports/${seeded.id}'`);
    await window.until(hasText("UYAP Bridge bu çalışma alanında açık değil"), "the refusal", 30000);
    assert.equal(await window.eval(hasText("Aktarımı İncele")), false);
  });
});

test("closing an import removes its staged files from disk", { skip: binaries() ? false : "the program is not built", timeout: 180000 }, async (t) => {
  if (skip) return t.skip(skip);
  // A service of its own: the import of the shared one was committed above.
  const own = await startService();
  try {
    const found = await seededImport(own);
    if (found.why) return t.skip(found.why);
    const before = new Set(filesUnder(own.dataDir));
    await withDesktopOf(own, {}, async (window) => {
      await signIn(window, "sahip@demo-hukuk.example");
      await window.eval(`location.hash = '#/app/uyap-bridge/imports/${found.id}'`);
      await window.until(hasText("Aktarımı İncele"), "the review page", 30000);
      await clickText(window, "Aktarımı kapat");
      await window.until("document.querySelector('#uyap-review-close-confirm')", "the confirmation");
      await window.click("#uyap-review-close-confirm");
      await window.until(hasText("Aktarım kapatıldı. UYAP Bridge’den yeni bir aktarım başlatabilirsiniz."), "the closed import", 30000);
    });
    const after = new Set(filesUnder(own.dataDir));
    const removed = [...before].filter((f) => !after.has(f) && !/\.(db|sqlite|wal|shm|journal)(-\w+)?$/.test(f));
    assert.ok(removed.length > 0, "staged files were removed");
    for (const file of removed) assert.equal(fs.existsSync(file), false);
  } finally {
    await own.stop();
  }
});
