// Hearings and portal grants in the real window against norvak-service with the demo office: the
// hearing list, detail and form, the grant list with its dialogs and the new grant form, each
// checked for accessibility. When the service does not answer the hearing or grant reads, only the
// list's failure and the new forms are shown and the test is reported as skipped. NORVAK_SCREENSHOT_DIR: where to write pictures of them.
import { test, before, after } from "node:test";
import fs from "node:fs";
import path from "node:path";
import { binaries, signIn, withDesktop as withDesktopOf, startService } from "./harness.mjs";

const skip = binaries() ? false : "the program is not built";
let service;

before(async () => {
  if (!skip) service = await startService();
});
after(async () => {
  if (service) await service.stop();
});

async function picture(window, name) {
  const dir = process.env.NORVAK_SCREENSHOT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await window.screenshot(path.join(dir, name));
}

const text = (s) => `document.body.textContent.includes(${JSON.stringify(s)})`;

// Waits for one of the texts; returns the first that shows.
async function oneOf(window, texts, what) {
  await window.until(texts.map(text).join(" || "), what);
  for (const t of texts) if (await window.eval(text(t))) return t;
  return null;
}

test("hearing list, detail and form", { skip }, async (t) => {
  await withDesktopOf(service, {}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.eval("location.hash = '#/app/hearings'");
    const shown = await oneOf(window, ["Tarih ve saat", "Planlanmış duruşma yok", "Duruşmalar yüklenemedi"], "the hearing list");
    await window.settle();
    await window.assertAccessible("hearing list");
    await picture(window, "hearings-list.png");
    const served = shown !== "Duruşmalar yüklenemedi";

    if (served && shown === "Tarih ve saat") {
      await window.eval("[...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'Duruşmayı aç').click()");
      await window.until(text("Duruşma bilgileri") + " && !" + text("Geçmiş yükleniyor"), "the hearing detail");
      await window.settle();
      await window.assertAccessible("hearing detail");
      await picture(window, "hearings-detail.png");
      await window.eval("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Sil')?.click()");
      await window.until(text("Bu duruşma geçmişte saklanarak silinsin mi?"), "the delete question");
      await window.settle();
      await picture(window, "hearings-delete-dialog.png");
      await window.press("Escape");
      await window.settle();
      await window.eval("[...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'Düzenle').click()");
      await window.until("document.querySelector('#hearing-save') && document.querySelector('#hearing-scheduled').value", "the edit form");
      await window.settle();
      await window.assertAccessible("hearing edit form");
      await picture(window, "hearings-edit.png");
    }

    await window.eval("location.hash = '#/app/hearings/new'");
    await window.until("document.querySelector('#hearing-save')", "the new hearing form");
    await window.settle();
    await window.assertAccessible("new hearing form");
    await picture(window, "hearings-new.png");
    if (!served) t.skip("the service does not serve hearings yet; only the list's failure and the new form were shown");
  });
});

test("portal grant list, its dialogs and the new grant form", { skip }, async (t) => {
  await withDesktopOf(service, {}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.eval("location.hash = '#/app/portal-grants'");
    const shown = await oneOf(window, ["Portal erişimleri tablosu", "Portal erişimi tanımlanmamış", "Portal erişimleri yüklenemedi", "Erişilebilir dosya yok"], "the grant list");
    await window.settle();
    await window.assertAccessible("grant list");
    await picture(window, "portal-grants.png");
    if (shown === "Erişilebilir dosya yok") {
      t.skip("the demo office has no case this user may share");
      return;
    }
    const served = shown !== "Portal erişimleri yüklenemedi";

    if (await window.eval("!!document.querySelector('[id^=portal-messages-]')")) {
      await window.eval("document.querySelector('[id^=portal-messages-]').click()");
      await window.until("!" + text("Mesajlar yükleniyor"), "the messages");
      await window.settle();
      await window.assertAccessible("messages dialog");
      await picture(window, "portal-messages.png");
      await window.press("Escape");
      await window.settle();
    }
    if (await window.eval("!!document.querySelector('[id^=portal-docs-]')")) {
      await window.eval("document.querySelector('[id^=portal-docs-]').click()");
      await window.until("!" + text("Belgeler yükleniyor"), "the documents");
      await window.settle();
      await window.assertAccessible("documents dialog");
      await picture(window, "portal-documents.png");
      await window.press("Escape");
      await window.settle();
    }

    await window.eval("[...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'Yeni erişim').click()");
    await window.until("document.querySelector('#portal-review')", "the new grant form");
    await window.until("!" + text("Belgeler yükleniyor"), "the documents of the case");
    await window.settle();
    await window.assertAccessible("new grant form");
    await picture(window, "portal-new.png");
    await window.eval("document.querySelector('#portal-review').click()");
    await window.settle();
    if (await window.eval(text("Paylaşımı aç"))) {
      await window.assertAccessible("grant review");
      await picture(window, "portal-review.png");
    }
    if (!served) t.skip("the service does not serve portal grants yet; only the list's failure and the new grant form were shown");
  });
});
