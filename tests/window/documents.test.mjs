// Documents in the real window against norvak-service: a Turkish court PDF picked in the
// program's own file chooser is uploaded onto a case, and the documents table follows it from
// "Analiz ediliyor" to "İnceleme bekliyor" while the service reads, summarises and drafts it.
// NORVAK_SCREENSHOT_DIR: where to write pictures of the table and the upload page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { binaries, signIn, SEED_PASSWORD, withDesktop as withDesktopOf, startService, picture, serviceRequest } from "./harness.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const skip = binaries() ? false : "the program is not built";
let service;

before(async () => {
  // Analysis takes two seconds of the service clock, which runs on real time here.
  if (!skip) service = await startService({ args: ["--analysis-seconds", "2"] });
});
after(async () => {
  if (service) await service.stop();
});

// The service's own word, as the owner's office reads it through its API.
const api = (method, route, { token, ...options } = {}) =>
  serviceRequest(service, method, route, { token, organizationId: token ? 1 : undefined, ...options });

const withDesktop = (options, body) => withDesktopOf(service, options, body);



const rowOf = (name) => `[...document.querySelectorAll('tr')].find((r) => r.textContent.includes(${JSON.stringify(name)}))`;

test("a Turkish PDF chosen in the file chooser uploads and the table follows its analysis", { skip }, async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "norvak-window-upload-"));
  const file = path.join(folder, "ara-karar-bilirkisi.pdf");
  fs.copyFileSync(path.join(HERE, "../fixtures/ara-karar.pdf"), file);
  const title = "Bilirkişi ara kararı " + Date.now().toString(36);
  try {
    await withDesktop({}, async (window) => {
      await signIn(window, "sahip@demo-hukuk.example");
      await window.eval("location.hash = '#/app/documents/upload'");
      await window.until("document.querySelector('#upload-file')", "the upload page");
      await window.settle();

      // The case, found by its number in the picker.
      await window.click("input[role=combobox]");
      await window.type("2025/738");
      await window.until("document.querySelector('[role=option]')", "the case among the options");
      await window.click("[role=option]");
      await window.settle();
      await window.click("#upload-title");
      await window.type(title);

      // The file, through the program's own chooser.
      await window.click("#upload-file");
      await window.answerFileChooser(file);
      await window.until("document.body.textContent.includes('ara-karar-bilirkisi.pdf')", "the chosen file on the page");
      await window.settle();
      await picture(window, "upload-single.png");
      await window.assertHealthy("upload page with a file");

      // Everything the page showed while it sent the file.
      await window.eval(`(() => {
        window.__seen = [];
        new MutationObserver(() => window.__seen.push(document.body.textContent.match(/Belge yükleniyor…|Yükleniyor · %\\d+/g) || []))
          .observe(document.body, { subtree: true, childList: true, characterData: true });
      })()`);
      await window.click("#upload-submit");
      await window.until("/#\\/app\\/documents\\/[^/]+\\/review/.test(location.hash)", "the review page after the upload", 30000);
      assert.ok((await window.eval("window.__seen.flat().length")) > 0, "the upload showed its progress");

      await window.eval("location.hash = '#/app/documents'");
      await window.until(`${rowOf(title)}`, "the new document's row", 30000);
      const first = await window.eval(`${rowOf(title)}.textContent`);
      assert.match(first, /Analiz ediliyor|İnceleme bekliyor/);
      // The table reads again every 15 seconds; the analysis ends after two.
      await window.until(`${rowOf(title)}.textContent.includes('İnceleme bekliyor')`, "the row once the analysis is over", 40000);
      await window.settle();
      await picture(window, "documents-table.png");
      await window.assertHealthy("documents table");
    });

    // The service holds the text, a summary and the drafted client notification.
    const login = await api("POST", "/auth/login", { body: { credential: "sahip@demo-hukuk.example", password: SEED_PASSWORD, audience: "APP" } });
    assert.equal(login.status, 200);
    const token = login.json.data.accessToken;
    const list = await api("GET", "/norvak/documents?limit=100&search=" + encodeURIComponent(title), { token });
    const found = list.json.data.find((d) => d.title === title);
    assert.ok(found, "the uploaded document is listed");
    const { json } = await api("GET", `/norvak/documents/${found.id}`, { token });
    const doc = json.data;
    assert.equal(doc.analysisStatus, "READY");
    assert.match(doc.extractedText, /Bilirkişi incelemesi yapılmasına/);
    assert.ok(doc.summaryText && doc.summaryText.length > 20, "a summary");
    assert.ok(doc.notificationBodyText && doc.notificationApprovalId, "a drafted notification awaiting approval");
    assert.match(doc.notificationApprovalContentHash, /^[0-9a-f]{64}$/);
    assert.ok(doc.fileName === "ara-karar-bilirkisi.pdf" || doc.fileName === null);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test("several documents at once: the batch, the review queue and the match review", { skip }, async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "norvak-window-intake-"));
  const files = ["ara-karar.pdf", "ihtarname-yeni-muvekkil.pdf"].map((name) => {
    const to = path.join(folder, name);
    fs.copyFileSync(path.join(HERE, "../fixtures", name), to);
    return to;
  });
  try {
    await withDesktop({}, async (window) => {
      await signIn(window, "sahip@demo-hukuk.example");
      await window.eval("location.hash = '#/app/documents/upload?mode=multi'");
      await window.until("document.querySelector('#intake-files')", "the intake form");
      await window.settle();
      await window.click("#intake-files");
      await window.answerFileChooser(files);
      await window.until("document.body.textContent.includes('2 dosya seçildi')", "both files listed");
      await window.until("!document.querySelector('#intake-submit').disabled", "the send button enabled", 30000);
      await window.settle();
      await picture(window, "upload-multi.png");
      await window.assertHealthy("intake form with two files");
      assert.deepEqual(await window.accessibilityViolations(), []);

      await window.click("#intake-submit");
      await window.until("document.querySelector('#intake-batch-title')", "the batch panel", 30000);
      await window.until("/alım kuyruğuna alındı/.test(document.body.textContent)", "the batch's confirmation");
      // The unknown client's document waits for a decision; the match review opens on it.
      await window.until("document.body.textContent.includes('AI EŞLEME İNCELEMESİ')", "the match review", 40000);
      await window.settle(800);
      await picture(window, "batch-and-review.png");
      await window.eval("document.querySelector('.candidate-card, [id^=intake-queue]')?.scrollIntoView({ block: 'start' })");
      await window.settle(300);
      await picture(window, "match-review.png");
      await window.assertHealthy("batch panel and match review");
      assert.deepEqual(await window.accessibilityViolations(), []);
    });
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
