// The overview, the action center and the activity history in the real window against
// norvak-service with the demo office, one window signed in as the owner: the overview's figures
// agree with the service's summary (light and dark), a saved hearing yields a pending case event,
// a decision on an outdated review is refused, a task decision reaches the completed tab with its
// task link, and the history lists these actions with page 2 read by page 1's cursor and filters
// kept across a reload. A lawyer is refused the decision and the history by the service.
// Skips when the service does not serve the overview yet.
// NORVAK_SCREENSHOT_DIR: where to write pictures of the three pages.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { apiSignIn, binaries, picture, serviceRequest, signIn, startService, withDesktop } from "./harness.mjs";

const notBuilt = binaries() ? false : "the program is not built";
let skip = notBuilt;
let service;
let owner;

before(async () => {
  if (skip) return;
  service = await startService();
  owner = await apiSignIn(service, "sahip@demo-hukuk.example");
  const probe = await serviceRequest(service, "GET", "/norvak/overview?days=90", owner);
  if (probe.status === 404) skip = "the service does not serve the overview yet";
});
after(async () => {
  if (service) await service.stop();
});

const text = (s) => `document.body.textContent.includes(${JSON.stringify(s)})`;
const clickText = (selector, label) =>
  `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(label)})?.click()`;

// The page in the light theme, then in the dark one, and back.
async function pictures(window, name) {
  await picture(window, `${name}-light.png`);
  await window.eval("document.documentElement.dataset.theme = 'dark'");
  await window.settle();
  await window.assertAccessible(`${name}, dark`);
  await picture(window, `${name}-dark.png`);
  await window.eval("document.documentElement.dataset.theme = 'light'");
  await window.settle();
}

async function incomingEvents() {
  const answer = await serviceRequest(service, "GET", "/norvak/action-center?state=incoming&page=1&limit=100", owner);
  assert.equal(answer.status, 200);
  return answer.body.data;
}

test("overview, action center and history as the owner", { skip: notBuilt }, async (t) => {
  if (skip) return t.skip(skip);
  const summary = (await serviceRequest(service, "GET", "/norvak/overview?days=90", owner)).body.data;
  const cases = (await serviceRequest(service, "GET", "/norvak/cases?page=1&limit=100", owner)).body.data;
  const caseId = cases[0].id;

  // A saved hearing is classified on the service into a pending case event.
  const scheduledAt = new Date(Date.now() + 20 * 86400000).toISOString();
  const hearing = await serviceRequest(service, "POST", `/norvak/cases/${caseId}/hearing`, {
    ...owner,
    body: { scheduledAt, title: "Pencere testi duruşması" },
  });
  assert.equal(hearing.status, 201);
  const hearingId = hearing.body.data.id;
  const event = (await incomingEvents()).find((e) => e.sourceType !== "DOCUMENT" && String(e.sourceId) === String(hearingId));
  assert.ok(event, "the saved hearing has a pending case event");

  await withDesktop(service, {}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.eval("location.hash = '#/app/overview'");
    await window.until(text("Büro hareketleri"), "the overview");
    await window.settle();
    for (const figure of [summary.clients?.total, summary.cases?.total, summary.documents?.total, summary.communications?.total])
      if (figure !== undefined) assert.ok(await window.eval(text(new Intl.NumberFormat("tr-TR").format(figure))), `figure ${figure}`);
    await window.assertAccessible("overview");
    await pictures(window, "overview");
    await window.eval("document.querySelector('#overview-period').scrollIntoView({ block: 'start' })");
    await window.settle();
    await pictures(window, "overview-charts");

    // An edit of the hearing while its review is open: the decision made on the old version is refused.
    await window.eval("location.hash = '#/app/action-center'");
    await window.until(text("Pencere testi duruşması"), "the hearing's event in the action center");
    await window.eval(`[...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'İncele: Pencere testi duruşması').click()`);
    await window.until("document.querySelector('#decision-note')", "the review form");
    await window.settle();
    await window.assertAccessible("action center review");
    await pictures(window, "action-center-pending");
    const edited = await serviceRequest(service, "PATCH", `/norvak/cases/${caseId}/hearing/${hearingId}`, {
      ...owner,
      body: { title: "Pencere testi duruşması (ertelendi)", scheduledAt: new Date(Date.now() + 30 * 86400000).toISOString() },
    });
    assert.equal(edited.status, 200);
    await window.click("#decision-note");
    await window.type("Duruşma öncesi dosya hazırlanacak");
    await window.settle();
    await window.eval(clickText("button", "Avukat kararını kaydet"));
    await window.until("document.querySelector('[role=alert]')", "the refused decision");

    // A task decision on the current version reaches the completed tab with its task link.
    const current = (await incomingEvents()).find((e) => String(e.sourceId) === String(hearingId) && e.state === "PENDING");
    assert.ok(current, "the edited hearing has a new pending event");
    const decided = await serviceRequest(service, "POST", `/norvak/action-center/${current.id}/decisions`, {
      ...owner,
      body: { expectedSnapshotHash: current.snapshotHash, decision: "CREATE_TASK", title: "Duruşma hazırlığı", note: "Dosya hazırlanacak" },
    });
    assert.equal(decided.status, 200);
    await window.eval("location.hash = '#/app/action-center?tab=completed'");
    await window.until(text("Görev oluşturuldu"), "the completed tab");
    await window.eval(`[...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || '').startsWith('İncele: Pencere testi duruşması (ertelendi)'))?.click()`);
    await window.until(text("Dosyadaki görevi aç · #"), "the task link");
    await window.settle();
    await window.assertAccessible("action center completed");
    await pictures(window, "action-center-completed");

    // The history lists the changes with links; page 2 goes with page 1's cursor; filters survive a reload.
    await window.eval("location.hash = '#/app/history'");
    await window.until(text("İlgili kaydı aç"), "the history");
    await window.settle();
    await window.assertAccessible("history");
    await pictures(window, "history");
    if (await window.eval("!document.querySelector('button:disabled') || [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Sonraki' && !b.disabled)")) {
      await window.eval(clickText("button", "Sonraki"));
      await window.until("location.hash.includes('page=2')", "page 2");
      await window.until(text("Sayfa 2 /"), "page 2 shown");
    }
    await window.eval("location.hash = '#/app/history?action=updated'");
    await window.until("document.querySelector('#history-action').value === 'updated'", "the action filter");
    await window.eval("location.reload()");
    await window.until("document.querySelector('#history-action')?.value === 'updated'", "the action filter after a reload", 60000);
  });

  // The service refuses a lawyer's decision and history reads.
  const lawyer = await apiSignIn(service, "avukat@demo-hukuk.example");
  const refusedDecision = await serviceRequest(service, "POST", `/norvak/action-center/${event.id}/decisions`, {
    ...lawyer,
    body: { expectedSnapshotHash: event.snapshotHash, decision: "DISMISS", note: "Gerek yok" },
  });
  assert.equal(refusedDecision.status, 403);
  assert.equal((await serviceRequest(service, "GET", "/norvak/activity-history?page=1&limit=20", lawyer)).status, 403);
});
