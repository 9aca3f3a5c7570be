// Hearings and portal grants in the real window against norvak-service with the demo office, one
// window signed in once: the hearing list, a hearing with its history, the delete question and the
// forms; the grant list of a case with its messages, documents and close dialogs, and the new grant
// form with its review. Every screen and dialog is checked for accessibility; NORVAK_SCREENSHOT_DIR:
// where to write pictures of them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { binaries, picture, signIn, startDesktop, startService } from "./harness.mjs";

const skip = binaries() ? false : "the program is not built";
let service, desktop, window;

before(async () => {
  if (skip) return;
  service = await startService();
  desktop = await startDesktop(service);
  window = desktop.window;
  await signIn(window, "sahip@demo-hukuk.example");
});
after(async () => {
  if (desktop) await desktop.stop();
  if (service) await service.stop();
});

const text = (s) => `document.querySelector('main')?.textContent.includes(${JSON.stringify(s)})`;
const clickText = (selector, label) =>
  window.eval(`[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(label)}).click(), true`);

// Waits for what the screen shows, checks it and takes its picture.
async function shown(condition, what, file) {
  await window.until(condition, what).catch(async (e) => {
    await picture(window, "failed-" + file);
    throw e;
  });
  await window.settle();
  await window.assertAccessible(what);
  await picture(window, file);
}

async function closeDialog() {
  await window.press("Escape");
  await window.until("!document.querySelector('[role=dialog]')", "the dialog closed");
}

test("hearing list, a hearing with its history, the delete question and the forms", { skip }, async () => {
  await window.eval("location.hash = '#/app/hearings'; true");
  await shown(text("Tarih ve saat") + " && " + text("Bilirkişi incelemesi"), "the hearing list", "hearings-list.png");

  // The hearing that was moved and renamed before: its history has three entries.
  await window.eval(`[...[...document.querySelectorAll('main tr')].find((r) => r.textContent.includes('Bilirkişi incelemesi')).querySelectorAll('a')].find((a) => a.textContent.trim() === 'Duruşmayı aç').click(), true`);
  await shown(text("Duruşma bilgileri") + " && document.querySelectorAll('.hearing-history li').length >= 3", "the hearing detail", "hearings-detail.png");

  await clickText("main button", "Sil");
  await shown("document.querySelector('[role=dialog]')?.textContent.includes('Bu duruşma geçmişte saklanarak silinsin mi?')", "the delete question", "hearings-delete-dialog.png");
  await closeDialog();

  await clickText("main a", "Düzenle");
  await shown("document.querySelector('#hearing-scheduled')?.value && document.querySelector('.hearing-history li')", "the edit form", "hearings-edit.png");

  // The winter hearing of the case opened in 2014 shows at the hour it was held.
  await window.eval("location.hash = '#/app/hearings'; true");
  await window.until(text("15 Ocak 2015 10:00"), "the 2015 winter hearing at Istanbul time");

  await window.eval("location.hash = '#/app/hearings/new'; true");
  await shown("document.querySelector('#hearing-save')", "the new hearing form", "hearings-new.png");
});

test("grant list with its dialogs, and the new grant form with its review", { skip }, async () => {
  await window.eval("location.hash = '#/app/portal-grants'; true");
  await window.until("document.querySelector('#portal-case option')", "the case choice");
  // The case whose grant has the client's messages and shared documents.
  const caseId = await window.eval(`[...document.querySelectorAll('#portal-case option')].find((o) => o.textContent.includes('2022/494 E.'))?.value`);
  assert.ok(caseId, "the demo case with an open grant is offered");
  await window.eval(`(() => { const s = document.querySelector('#portal-case'); s.value = ${JSON.stringify(caseId)}; s.dispatchEvent(new Event('change', { bubbles: true })); return true; })()`);
  await shown(text("Portal erişimleri tablosu") + " && document.querySelector('[id^=portal-messages-]')", "the grant list", "portal-grants.png");

  await window.eval("document.querySelector('[id^=portal-messages-]').click(), true");
  await shown("document.querySelector('[role=dialog]')?.textContent.includes('Bilirkişi raporunu okudum')", "the messages dialog", "portal-messages.png");
  await closeDialog();

  await window.eval("document.querySelector('[id^=portal-docs-]').click(), true");
  await shown("document.querySelector('[role=dialog] input[type=checkbox]')", "the documents dialog", "portal-documents.png");
  await closeDialog();

  await window.eval("document.querySelector('[id^=portal-revoke-]').click(), true");
  await shown("document.querySelector('[role=dialog]')?.textContent.includes('Paylaşımı kapat')", "the close question", "portal-revoke-dialog.png");
  await closeDialog();

  await clickText("main a", "Yeni erişim");
  await shown("document.querySelector('#portal-review') && !" + text("Belgeler yükleniyor"), "the new grant form", "portal-new.png");
  await window.eval("document.querySelector('#portal-review').click(), true");
  await shown("document.querySelector('#portal-open')", "the grant review", "portal-review.png");
});
