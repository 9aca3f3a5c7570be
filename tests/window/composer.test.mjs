// The notification composer in the real window against norvak-service. The owner writes to a
// client, prepares the preview, changes one character (the changed-text line appears and the save
// goes under a new key), reviews the stored content with the card's recipients in the approval
// panel and approves; the outbox then holds exactly that text at the card's address. The bulk tab
// is pictured empty and with targets. Skips when the service has no content preview or batch
// routes yet.
// NORVAK_SCREENSHOT_DIR: where to write pictures of the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { binaries, signIn, withDesktop as withDesktopOf, startService, SEED_PASSWORD, serviceRequest, apiSignIn, picture } from "./harness.mjs";

const skip = binaries() ? false : "the program is not built";
let service;

before(async () => {
  if (!skip) service = await startService();
});
after(async () => {
  if (service) await service.stop();
});

const api = (method, route, options) => serviceRequest(service, method, route, options);
const withDesktop = (options, body) => withDesktopOf(service, options, body);


// An unknown path answers 404 before any sign-in check.
async function serviceComposes() {
  const preview = await api("POST", "/norvak/communications/preview", { body: {} });
  const batch = await api("POST", "/norvak/notification-event-batches/manual/preview", { body: {} });
  return preview.status !== 404 && batch.status !== 404;
}


function outbox() {
  const out = execFileSync(binaries().service, ["outbox", "--data", service.dataDir, "--json"], { encoding: "utf8" });
  const parsed = JSON.parse(out);
  return Array.isArray(parsed) ? parsed : parsed.items || parsed.data || [];
}


// Picks an option in a composer picker by typing and pressing Enter.
async function pick(window, selector, text) {
  await window.click(selector);
  await window.type(text);
  await window.until(`document.querySelector('${selector}-list [role=option]')`, "options of " + selector);
  await window.press("Enter");
}

test("an approver writes, edits one character, reviews the recipients and approves exactly that text", { skip }, async (t) => {
  if (!(await serviceComposes())) {
    t.skip("the service has no content preview or batch routes yet (404)");
    return;
  }
  const owner = await apiSignIn(service, "sahip@demo-hukuk.example");
  const clients = (await api("GET", "/norvak/clients?limit=100", owner)).body.data || [];
  const client = clients.find((c) => c.email && (c.preferredLanguage || "tr-TR") === "tr-TR");
  assert.ok(client, "the seed holds a Turkish-speaking client with an e-mail address");
  const before = outbox().length;

  await withDesktop({}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.eval("location.hash = '#/app/communications/new'; true");
    await window.until("document.querySelector('#composer-client')", "the composer");
    await window.settle();
    await picture(window, "composer-empty.png");
    await window.assertAccessible("the empty composer");

    await pick(window, "#composer-client", client.name);
    await window.until("document.querySelector('#composer-channels-email') && !document.querySelector('#composer-channels-email').disabled", "the channels");
    // Only e-mail: the outbox check below looks at one address.
    for (const ch of ["sms", "whatsapp"]) {
      if (await window.eval(`document.querySelector('#composer-channels-${ch}').checked`)) await window.click(`#composer-channels-${ch}`);
    }
    if (!(await window.eval("document.querySelector('#composer-channels-email').checked"))) await window.click("#composer-channels-email");
    await window.click("#composer-summarise");
    await window.until("!document.querySelector('#composer-summarise').checked", "summarising off");
    await window.click("#composer-body");
    await window.type("Duruşmanız 12 Mart tarihine ertelendi. Ayrıntıları yarın paylaşacağız.");
    await window.click("#composer-preview-button");
    await window.until("document.querySelector('#composer-editable')", "the preview", 60000);
    await window.settle();
    await picture(window, "composer-preview.png");
    await window.assertAccessible("the composer with a preview");

    await window.click("#composer-editable");
    await window.press("End");
    await window.type("!");
    await window.until("/Metin değişti \\(/.test(document.body.innerText)", "the changed-text line");
    const text = await window.eval("document.querySelector('#composer-editable').value");

    await window.click("#composer-primary");
    await window.until("/İçerik onayınıza hazır/.test(document.body.innerText)", "the saved draft");
    await window.until("/Alıcı/.test(document.body.innerText) && [...document.querySelectorAll('button')].some((b) => /İncelenen içeriği onayla/.test(b.textContent))", "the approval panel");
    assert.ok((await window.eval("document.body.innerText")).includes(client.email), "the panel shows the card's e-mail address");
    await window.settle();
    await picture(window, "composer-review.png");
    await window.assertAccessible("the approval panel under the composer");
    const approve = "[...document.querySelectorAll('button')].find((b) => /İncelenen içeriği onayla/.test(b.textContent))";
    if (await window.eval(`${approve}.disabled`)) {
      // A panel that asks for the re-review tick first.
      await window.eval("const box = document.querySelector('input[type=checkbox][id*=review]'); box && box.click(); true");
    }
    await window.until(`!${approve}.disabled`, "approval enabled");
    await window.eval(`${approve}.click(); true`);
    await window.until("/sırasına alındı|zamanlandı|Onayınız kaydedildi|onaylandı/i.test(document.body.innerText)", "the approval", 30000);
    await picture(window, "composer-approved.png");

    let messages = [];
    for (let waited = 0; waited < 30000; waited += 500) {
      // Only this client's: the demo office's own approved messages leave on the service clock too.
      messages = outbox().slice(before).filter((m) => m.kind === "client-notification" && m.recipient === client.email && m.body.trim() === text.trim());
      if (messages.length) break;
      await new Promise((r) => setTimeout(r, 500));
    }
    assert.equal(messages.length, 1, "one message left the office");
    assert.equal(messages[0].channel, "EMAIL");
    assert.equal(messages[0].recipient, client.email);
    assert.equal(messages[0].body.trim(), text.trim());

    // The bulk tab, empty and with two targets.
    await window.eval("location.hash = '#/app/overview'; true");
    await window.eval("location.hash = '#/app/communications/new?tab=bulk'; true");
    await window.until("document.querySelector('#bulk-common-subject')", "the bulk tab");
    await window.settle();
    await picture(window, "bulk-empty.png");
    await window.assertAccessible("the empty bulk tab");
    await window.click("#bulk-common-subject");
    await window.type("Ofis tatil duyurusu");
    for (const c of clients.slice(0, 2)) await pick(window, "#bulk-target", c.name);
    await window.until("document.querySelectorAll('.bulk-target').length === 2", "two targets");
    await window.settle();
    await picture(window, "bulk-targets.png");
    await window.assertAccessible("the bulk tab with targets");
    await window.assertHealthy("the composer");
  });
});
