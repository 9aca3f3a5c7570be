// Document review in the real window against norvak-service: on a READY document whose drafted
// notification waits for approval, the owner revises the summary once in the chat; another manager
// then revises it through the API; approving answers 409 with the changed-content text, and only
// after the re-review box is ticked does the approval go through, leaving an event that waits for
// the send approval. Skips when the service has no review routes yet.
// NORVAK_SCREENSHOT_DIR: where to write pictures of the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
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


// Whether the service has the review routes: an unknown path answers 404 before any sign-in check.
async function serviceReviews() {
  const approve = await api("POST", "/norvak/document-notification-approvals/1/approve", { body: {} });
  const revise = await api("POST", "/norvak/documents/1/summary-revisions", { body: {} });
  const event = await api("GET", "/norvak/notification-events/1");
  return approve.status !== 404 && revise.status !== 404 && event.status !== 404;
}


const uuid = () => "10000000-1000-4000-8000-100000000000".replace(/[018]/g, (c) => (c ^ (Math.random() * 16) >> (c / 4)).toString(16));


test("a revision by someone else makes the approval fail until the new copy is re-reviewed", { skip }, async (t) => {
  if (!(await serviceReviews())) {
    t.skip("the service has no document review or notification event routes yet (404)");
    return;
  }
  const manager = await apiSignIn(service, "yonetici@demo-hukuk.example");
  const list = await api("GET", "/norvak/documents?limit=100", manager);
  const documents = (list.body && list.body.data) || [];
  const ready = documents.find((d) => (d.analysisStatus || d.status) === "READY" && d.notificationApprovalId &&
    (d.notificationApprovalStatus || d.approvalStatus) === "PENDING" && d.summaryText);
  assert.ok(ready, "the seed holds a READY document with a drafted notification waiting for approval");

  await withDesktop({}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.eval(`location.hash = '#/app/documents/${ready.id}/review'; true`);
    await window.until("document.querySelector('#review-approve') && !document.querySelector('#review-approve').disabled", "the approval panel");
    await window.settle();
    await picture(window, "review-ready.png");
    await window.assertAccessible("the review page");

    // One revision in the chat.
    await window.click("#review-revise");
    await window.until("document.activeElement && document.activeElement.id === 'review-instruction'", "focus in the instruction field");
    await window.type("Hangi dava olduğunu daha açık belirt.");
    await window.click("#review-send-revision");
    await window.until("/Özeti isteğinize göre güncelledim/.test(document.body.innerText)", "the revised summary in the chat", 60000);
    await picture(window, "review-chat.png");
    await window.assertAccessible("the revision chat");
    await window.press("Escape");
    await window.until("!document.querySelector('#review-chat')", "the chat to close");

    // Another manager revises through the API: the copy on screen is now stale.
    const current = await api("GET", `/norvak/documents/${ready.id}`, manager);
    const revised = await api("POST", `/norvak/documents/${ready.id}/summary-revisions`, {
      ...manager,
      headers: { "Idempotency-Key": "norvak-summary-revision-" + uuid() },
      body: { instruction: "Daha samimi ve doğal yaz.", expectedSummaryVersion: current.body.data.summaryVersion },
    });
    assert.equal(revised.status, 200, JSON.stringify(revised.body));

    await window.click("#review-approve");
    await window.until("/bu onay gönderilmedi/.test(document.body.innerText)", "the content-changed text");
    await window.until("document.querySelector('#review-rereview')", "the re-review box");
    assert.equal(await window.eval("document.querySelector('#review-approve').disabled"), true, "approval waits for the re-review tick");
    await window.settle();
    await picture(window, "review-conflict.png");
    await window.assertAccessible("the review page after a conflict");

    await window.click("#review-rereview");
    await window.until("!document.querySelector('#review-approve').disabled", "approval allowed after the tick");
    await window.click("#review-approve");
    await window.until("/Müvekkil bilgilendirmesi hazır/.test(document.body.innerText)", "the approved card");
    await window.until("document.activeElement && document.activeElement.id === 'review-approved'", "focus on the approved card");
    await picture(window, "review-approved.png");
    await window.assertAccessible("the review page after approval");

    const after = await api("GET", `/norvak/documents/${ready.id}`, manager);
    const eventId = after.body.data.notificationEventId;
    assert.ok(eventId, "the document now has a notification event");
    const event = await api("GET", `/norvak/notification-events/${eventId}`, manager);
    assert.equal(event.body.data.event.status, "PENDING_APPROVAL");
    await window.assertHealthy("the review page");
  });
});
