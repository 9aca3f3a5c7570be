// Approved knowledge in the real window against norvak-service: a Turkish notification approved for
// a case and client becomes the approved knowledge; the lawyer confirms it, has it translated into
// English, edits and approves the translation, and prepares it for SMS and e-mail. The prepared
// notification waits in the approval center as "Onaylı çeviri" with "Çeviriyi revize et" leading
// back to the same translation; approving it puts the translated text in the outbox once per
// channel. An Arabic draft is edited right to left. Skips when the service has no approved-knowledge
// routes yet.
// NORVAK_SCREENSHOT_DIR: where to write pictures of both tabs and of the review panel.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { binaries, signIn, SEED_PASSWORD, withDesktop as withDesktopOf, startService, serviceRequest, picture } from "./harness.mjs";

let skip = binaries() ? false : "the program is not built";
let service;
let ownerToken;
let scope; // { caseId, clientId }


const SUBJECT = "Duruşma günü bilgisi";
const BODY = "Sayın müvekkilimiz, davanızın duruşması 12 Mart günü saat 10.00'da yapılacaktır.";

before(async () => {
  if (skip) return;
  service = await startService();
  const login = await api("POST", "/auth/login", {
    body: { credential: "sahip@demo-hukuk.example", password: SEED_PASSWORD, audience: "APP" },
  });
  ownerToken = login.json?.data?.accessToken;
  const cases = await api("GET", "/norvak/cases?limit=100", { token: ownerToken });
  const withClient = (cases.json?.data?.items ?? cases.json?.data ?? []).find((c) => (c.clients ?? []).length > 0);
  if (!withClient) {
    skip = "the seed has no case with a client";
    return;
  }
  scope = { caseId: withClient.id, clientId: withClient.clients[0].id };
  const probe = await api("GET", `/norvak/approved-knowledge?caseId=${scope.caseId}&clientId=${scope.clientId}`, { token: ownerToken });
  if (probe.status === 404 || probe.status === 405) {
    skip = "the service has no approved-knowledge routes yet";
    return;
  }
  // A Turkish notification for the case and client, approved by the owner: the source.
  const key = "norvak-notification-" + crypto.randomUUID();
  const created = await api("POST", "/norvak/notification-events/manual", {
    token: ownerToken,
    headers: { "Idempotency-Key": key },
    body: {
      sourceType: "CASE", sourceId: String(scope.caseId), sourceVersion: "1", topic: "CASE_INFO_CHANGED",
      title: SUBJECT, bodyText: BODY, channels: ["SMS"], recipients: {}, clientId: scope.clientId,
      caseId: scope.caseId, requireApproval: true,
    },
  });
  const event = created.json?.data?.event;
  assert.ok(event?.id, "the source notification was created: " + JSON.stringify(created.json));
  const approved = await api("POST", `/norvak/notification-events/${event.id}/approve`, {
    token: ownerToken,
    body: { expectedRequestHash: event.requestHash, expectedContentHash: event.approvalContentHash },
  });
  assert.equal(approved.status, 200, JSON.stringify(approved.json));
});
after(async () => {
  if (service) await service.stop();
});

// The service's own word, as the owner's office reads it through its API.
const api = (method, route, { token, ...options } = {}) =>
  serviceRequest(service, method, route, { token, organizationId: token ? 1 : undefined, ...options });

const withDesktop = (options, body) => withDesktopOf(service, options, body);


const text = (s) => `document.body.textContent.includes(${JSON.stringify(s)})`;

test("an approved Turkish notification is translated, approved and prepared for the final approval", async (t) => {
  if (skip) return t.skip(skip);
  let translationId;
  await withDesktop({}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.eval(`location.hash = '#/app/approved-knowledge?caseId=${scope.caseId}&clientId=${scope.clientId}'`);
    await window.until(text(BODY), "the approved knowledge", 30000);
    await window.settle();
    await picture(window, "knowledge-source.png");
    await window.assertAccessible("the approved knowledge");

    await window.click("button.btn--primary:not([disabled])");
    await window.until("document.querySelector('#knowledge-source-confirm')", "the translation tab");
    await window.click("#knowledge-source-confirm");
    await window.until("!document.querySelector('#knowledge-generate').disabled", "the generate button");
    await window.settle();
    await picture(window, "knowledge-translation.png");
    await window.click("#knowledge-generate");
    await window.until(text("Çeviri hazırlanıyor; kaynak onayı korunuyor…") + " || " + text("Avukat incelemesi"), "the generating state", 20000);
    await window.until(text("Avukat incelemesi"), "the draft", 60000);

    await window.click("#knowledge-text");
    await window.press("End");
    await window.type(" (reviewed)");
    await window.click("#knowledge-review-confirm");
    await window.settle();
    await picture(window, "knowledge-review-en.png");
    await window.click("#knowledge-approve");
    await window.until(text("Avukat onaylı çeviri"), "the approved translation", 20000);

    await window.click("#knowledge-channel-sms");
    await window.click("#knowledge-channel-email");
    await window.click("#knowledge-prepare");
    await window.until(text("Çeviri onayı kaydedildi."), "the prepared notification", 20000);
    await window.settle();
    await window.assertAccessible("the prepared translation");

    // The approval center lists it as a translation; its panel leads back to the same translation.
    await window.eval("location.hash = '#/app/approvals'");
    await window.until("[...document.querySelectorAll('.approval-item')].some((i) => i.textContent.includes('Onaylı çeviri'))", "the translated notification waiting", 30000);
    const item = "[...document.querySelectorAll('.approval-item')].find((i) => i.textContent.includes('Onaylı çeviri'))";
    await window.eval(`${item}.querySelector('button').setAttribute('data-test-review', '1')`);
    await window.click("[data-test-review='1']");
    await window.until("[...document.querySelectorAll('a')].some((a) => a.textContent.includes('Çeviriyi revize et'))", "the revise link", 20000);
    const href = await window.eval("[...document.querySelectorAll('a')].find((a) => a.textContent.includes('Çeviriyi revize et')).getAttribute('href')");
    const query = new URLSearchParams(String(href).split("?")[1] ?? "");
    translationId = query.get("translationId");
    assert.ok(translationId, "the revise link names the translation: " + href);
    assert.equal(query.get("tab"), "translation");
    await window.click("#approvals-panel-approve");
    await window.until(text("Bildirim onaylandı ve gönderime alındı") + " || " + text("Onayınız kaydedildi"), "the approval", 20000);

    // Back to the same translation from the link.
    await window.eval(`location.hash = ${JSON.stringify(href)}`);
    await window.until(text("Kayıtlı çeviri, doğrulanmış Türkçe kaynak sürümüne bağlıdır."), "the linked translation", 20000);

    // Arabic is edited right to left; the Turkish source stays left to right.
    await window.eval(`location.hash = '#/app/approved-knowledge?tab=translation&caseId=${scope.caseId}&clientId=${scope.clientId}'`);
    await window.until("document.querySelector('#knowledge-language')", "a fresh workspace");
    await window.eval("(() => { const s = document.querySelector('#knowledge-language'); s.value = 'ar-SA'; s.dispatchEvent(new Event('change', { bubbles: true })); })()");
    await window.click("#knowledge-source-confirm");
    await window.click("#knowledge-generate");
    await window.until(text("Avukat incelemesi"), "the Arabic draft", 60000);
    assert.equal(await window.eval("document.querySelector('#knowledge-text').getAttribute('dir')"), "rtl");
    assert.equal(await window.eval("document.querySelector('.knowledge-compare .knowledge-text').getAttribute('dir')"), "ltr");
    await window.settle();
    await picture(window, "knowledge-review-ar.png");
  });

  // The translated text is in the outbox once per channel of the prepared notification.
  const rows = [];
  for (let i = 0; i < 60 && rows.length < 2; i++) {
    const list = await api("GET", "/norvak/communications?limit=100", { token: ownerToken });
    rows.splice(0, rows.length, ...(list.json?.data?.items ?? list.json?.data ?? [])
      .filter((r) => r.sourceType === "APPROVED_TRANSLATION" && ["SENT", "DELIVERED", "READ", "ACCEPTED"].includes(r.status)));
    if (rows.length < 2) await new Promise((r) => setTimeout(r, 1000));
  }
  assert.deepEqual(rows.map((r) => r.channel).sort(), ["EMAIL", "SMS"]);
  for (const r of rows) assert.ok(String(r.bodyText ?? r.message).includes("(reviewed)"), "the reviewed translation was sent");
});

test("the page opens on a chosen case and client and meets the accessibility rules", async (t) => {
  if (!service || !scope) return t.skip(skip || "no service");
  await withDesktop({}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.eval(`location.hash = '#/app/approved-knowledge?caseId=${scope.caseId}&clientId=${scope.clientId}'`);
    await window.until(text("Dosya ve müvekkil"), "the scope panel", 30000);
    await window.until(`document.querySelector('#knowledge-client')?.value === ${JSON.stringify(String(scope.clientId))}`, "the chosen client", 30000);
    // Either the approved text or the page's own failure text, never a blank panel.
    await window.until(text("Türkçe kaynak onayı") + " || " + text("Güncel onaylı bilgi yok") + " || " + text("Onaylı bilgi yüklenemedi"), "the source panel", 30000);
    await window.settle();
    await picture(window, "knowledge-opened.png");
    await window.assertAccessible("the approved knowledge page");
  });
});

test("a lawyer who may not approve reads the knowledge, sees every action disabled, and is refused by the service", async (t) => {
  if (skip) return t.skip(skip);
  const login = await api("POST", "/auth/login", {
    body: { credential: "avukat@demo-hukuk.example", password: SEED_PASSWORD, audience: "APP" },
  });
  const lawyerToken = login.json?.data?.accessToken;
  const current = await api("GET", `/norvak/approved-knowledge?caseId=${scope.caseId}&clientId=${scope.clientId}`, { token: lawyerToken });
  const direct = await api("POST", "/norvak/approved-translations", {
    token: lawyerToken,
    body: {
      caseId: scope.caseId, clientId: scope.clientId, sourceLanguage: "tr-TR", targetLanguage: "en-US",
      expectedApprovalContentHash: current.json?.data?.approvalContentHash ?? "0".repeat(64),
      idempotencyKey: crypto.randomUUID(), revision: 1,
    },
  });
  assert.equal(direct.status, 403, JSON.stringify(direct.json));

  await withDesktop({}, async (window) => {
    await signIn(window, "avukat@demo-hukuk.example");
    await window.eval(`location.hash = '#/app/approved-knowledge?tab=translation&caseId=${scope.caseId}&clientId=${scope.clientId}'`);
    await window.until(text("Çeviri üretmek ve incelemeyi tamamlamak için avukat rolü ve bilgilendirme onay yetkisi gerekir.") + " || " + text("Avukat erişimi gerekli"), "the approver-only note", 30000);
    const enabled = await window.eval("[...document.querySelectorAll('.knowledge-translation button, .knowledge-translation input, .knowledge-translation select')].filter((e) => !e.disabled).length");
    assert.equal(enabled, 0, "no translation action is available");
  });
});
