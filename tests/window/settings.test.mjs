// Office settings and the profile in the real window against norvak-service with the demo office:
// every settings tab as the owner, a NETGSM test SMS from saved settings, the WhatsApp Business
// connection through the service's sign-up (started to finish its dialog by itself), and a lawyer's
// profile: QR pairing read by the simulated phone, then a password change that ends the old sign-in.
// The settings flows are skipped while the service does not offer the settings routes.
// NORVAK_SCREENSHOT_DIR: where to write pictures of them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { apiSignIn, binaries, outbox, picture, serviceRequest, signIn, startService, withDesktop, SEED_PASSWORD } from "./harness.mjs";

const unbuilt = binaries() ? false : "the program is not built";
let skip = unbuilt;
let service;
let signupEnabled = false;
let officeId = null;

before(async () => {
  if (skip) return;
  service = await startService({ args: ["--whatsapp-signup-outcome", "FINISH"] });
  const owner = await apiSignIn(service, "sahip@demo-hukuk.example");
  officeId = owner.organizationId;
  const overview = await serviceRequest(service, "GET", "/norvak/settings/communication/overview", owner);
  if (overview.status === 404) {
    skip = "the service does not offer the settings routes";
    return;
  }
  const config = await serviceRequest(service, "GET", "/norvak/settings/communication/whatsapp/embedded-signup/config", owner);
  signupEnabled = config.body?.data?.enabled === true;
});
after(async () => {
  if (service) await service.stop();
});

const text = (value) => JSON.stringify(value);
const shows = (value) => `document.body.textContent.includes(${text(value)})`;

async function fill(window, selector, value) {
  await window.eval(`document.querySelector(${text(selector)}).scrollIntoView({ block: "center" })`);
  await window.click(selector);
  await window.eval(`(() => { const e = document.querySelector(${text(selector)}); e.select?.(); })()`);
  await window.type(value);
}

test("the owner's settings tabs and a NETGSM test SMS from the saved settings", { skip: unbuilt }, async (t) => {
  if (skip) return t.skip(skip);
  await withDesktop(service, {}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    const tabs = [
      ["", "Çalışma alanı kodu", "settings-office.png"],
      ["integrations", "Kanal sağlayıcıları", "settings-integrations.png"],
      ["applications", "Yayındaki sürüm", "settings-applications.png"],
      ["notifications", "Politikayı kaydet", "settings-notifications.png"],
      ["ai", "Varsayılan üslup", "settings-ai.png"],
      ["privacy", "Gizlilik tercihleri", "settings-privacy.png"],
    ];
    for (const [tab, ready, file] of tabs) {
      await window.eval(`location.hash = ${text(tab ? `#/app/settings?tab=${tab}` : "#/app/settings")}`);
      await window.until(shows(ready), `the ${tab || "office"} tab`);
      await window.settle();
      await window.assertAccessible(`settings ${tab || "office"} tab`);
      await picture(window, file);
    }

    await window.eval("location.hash = '#/app/settings?tab=integrations'");
    await window.until("document.querySelector('#channels-sms-mode-custom')", "the SMS section");
    await window.click("#channels-sms-mode-custom");
    await window.until("document.querySelector('#netgsm-sender')", "the NETGSM fields");
    await fill(window, "#netgsm-username", "demo-netgsm");
    await fill(window, "#netgsm-sender", "DEMOHUKUK");
    await fill(window, "#netgsm-password", "netgsm-gizli-parola");
    await window.until("!document.querySelector('#channels-save').disabled", "a valid form");
    await window.click("#channels-save");
    await window.until(shows("Kanal sağlayıcı tercihleri kaydedildi."), "the saved settings");
    assert.equal(await window.eval("document.querySelector('#netgsm-password').value"), "", "the typed password is gone");
    await window.click("#channels-test");
    await window.until("document.querySelector('#channel-test-sms')", "the test dialog");
    await fill(window, "#channel-test-sms", "+905551112233");
    await window.eval("document.querySelector('#channel-test-sms').form.requestSubmit()");
    await window.until("document.querySelector('.channel-test [role=status]')", "the test result");
    const detail = await window.eval("document.querySelector('.channel-test [role=status]').textContent");
    const sent = outbox(service).filter((m) => m.kind === "channel-test" && m.channel === "SMS");
    assert.equal(sent.length, 1, "one test SMS in the outbox");
    assert.match(sent[0].recipient.replace(/\D/g, ""), /5551112233$/);
    assert.ok(detail.includes(`#${sent[0].id}`), `the shown detail names the outbox row: ${detail}`);
    assert.ok(!JSON.stringify(sent[0]).includes("netgsm-gizli-parola"), "the password stays out of the outbox");
    await window.settle();
    await window.assertAccessible("channel test dialog");
    await picture(window, "settings-channel-test.png");
  });
});

// The sign-up window is its own web profile out of the harness's reach; the service's dialog ends
// itself there with a finished sign-up, and the settings page shows what the program made of it.
test("WhatsApp Business connected through the sign-up window", { skip: unbuilt }, async (t) => {
  if (skip) return t.skip(skip);
  if (!signupEnabled) return t.skip("the service's sign-up is not enabled");
  await withDesktop(service, {}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.eval("location.hash = '#/app/settings?tab=integrations'");
    await window.until("document.querySelector('#whatsapp-connect') && !document.querySelector('#whatsapp-connect').disabled", "the connect button");
    await window.click("#whatsapp-connect");
    await window.until(`document.querySelector('#whatsapp-connection strong')?.textContent === 'Bağlı'`, "the connected number", 30000);
    await window.until(`document.querySelector('#whatsapp-connection').textContent.includes('Meta doğrulandı')`, "the webhook", 30000);
    await window.settle();
    await picture(window, "settings-whatsapp-connected.png");
  });
});

test("a lawyer's profile: the password change ends the old sign-in and the notice shows once", { skip: unbuilt }, async () => {
  const login = "avukat@demo-hukuk.example";
  const earlier = await serviceRequest(service, "POST", "/auth/login", {
    body: { credential: login, password: SEED_PASSWORD },
    headers: { "x-client-platform": "desktop" },
  });
  const oldRefresh = earlier.body?.data?.refreshToken;
  assert.ok(oldRefresh, "a desktop sign-in hands out a refresh token");
  await withDesktop(service, {}, async (window) => {
    await signIn(window, login);
    await window.eval("location.hash = '#/app/profile'");
    await window.until(`${shows("Şifre değiştir")} && document.querySelector('#deletion-open')`, "the profile page");
    await window.settle();
    await window.assertAccessible("profile page");
    await picture(window, "profile.png");
    await window.click("#deletion-open");
    await window.until(`document.querySelector('#deletion-submit') || document.querySelector('#deletion-cancel') || ${shows("Silme talebi okunamadı")}`, "the deletion card");
    await window.settle();
    await window.assertAccessible("deletion request");
    await picture(window, "profile-deletion.png");

    // Personal QR: the lawyer starts pairing, the simulated phone reads the current code.
    await window.eval("document.querySelector('#qr-pair').scrollIntoView({ block: 'center' })");
    if (await window.eval("!!document.querySelector('#qr-risk')")) await window.click("#qr-risk");
    await window.until("!document.querySelector('#qr-pair').disabled", "the QR button");
    assert.equal(await window.eval("document.querySelector('#qr-pair').textContent.trim()"), "QR oluştur");
    await window.click("#qr-pair");
    await window.until(shows("QR bekleniyor"), "the QR code");
    execFileSync(binaries().service, ["whatsapp-phone", "scan", "--data", service.dataDir, "--user", login,
      "--office", String(officeId), "--phone", "+90 555 999 88 77"], { encoding: "utf8" });
    await window.until(shows("Bağlı · çevrimiçi"), "the paired phone", 30000);
    await window.settle();
    await window.assertAccessible("paired QR panel");
    await picture(window, "profile-qr-paired.png");

    const next = "Yeni.Parola-2026";
    await fill(window, "#profile-current-password", SEED_PASSWORD);
    await fill(window, "#profile-new-password", next);
    await fill(window, "#profile-confirm-password", next);
    await window.eval("document.querySelector('#profile-password-save').form.requestSubmit()");
    await window.until("location.hash.startsWith('#/app/login')", "the sign-in page");
    await window.until(shows("Şifreniz değiştirildi. Yeni şifrenizle tekrar giriş yapın."), "the notice");
    await window.eval("location.hash = '#/app/forgot-password'");
    await window.until("location.hash.startsWith('#/app/forgot-password')", "another page");
    await window.eval("location.hash = '#/app/login'");
    await window.until("document.querySelector('#signin-password')", "the sign-in page again");
    await window.settle();
    assert.equal(await window.eval(shows("Şifreniz değiştirildi.")), false, "the notice shows once");
  });
  const refreshed = await serviceRequest(service, "POST", "/auth/refresh", {
    body: { refreshToken: oldRefresh },
    headers: { "x-client-platform": "desktop" },
  });
  assert.equal(refreshed.status, 401, "the old refresh token is dead");
});
