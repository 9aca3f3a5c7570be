// Approvals in the real window against norvak-service: the badge counts the waiting
// notifications, an approver approves one in the approval center, the success dialog appears, and
// the delivery's own page follows it through "Sırada" and "Gönderildi" to "Teslim edildi" as the
// service's delivery worker moves it; the service's outbox holds one message per channel. The
// communications list, a failed delivery and the history are pictured on the way.
// NORVAK_SCREENSHOT_DIR: where to write pictures of the center, the dialogs and the lists.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { apiSignIn, binaries, outbox, picture, serviceRequest, signIn, startService, withDesktop } from "./harness.mjs";

// Each delivery step lasts long enough for every status to be seen once.
const STEP_SECONDS = 8;
const skip = binaries() ? false : "the program is not built";
let service;
let owner;

before(async () => {
  if (skip) return;
  service = await startService({ args: ["--delivery-step-seconds", String(STEP_SECONDS)] });
  owner = await apiSignIn(service, "sahip@demo-hukuk.example");
});
after(async () => {
  if (service) await service.stop();
});

const text = (s) => `document.body.textContent.includes(${JSON.stringify(s)})`;
const records = async (query) =>
  (await serviceRequest(service, "GET", "/norvak/communications?limit=100&" + query, owner)).body?.data ?? [];

test("an approver approves a waiting notification and follows its delivery", async (t) => {
  if (skip) return t.skip(skip);
  const title = "Duruşma ertelendi";
  const waiting = new Set(
    (await records("status=PENDING_APPROVAL&search=" + encodeURIComponent(title))).map((r) => r.notificationEventId),
  );
  assert.ok(waiting.size > 0, "the demo office has the hearing notice waiting");
  const sentBefore = outbox(service).length;

  await withDesktop(service, {}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    // The badge on the approval center's navigation entry.
    await window.until(
      "[...document.querySelectorAll('a[href=\"#/app/approvals\"]')].some((a) => /\\d/.test(a.textContent))",
      "the pending approvals badge",
      30000,
    );

    await window.eval("location.hash = '#/app/approvals'");
    await window.until(text("Onayınızı bekleyen"), "the approval center summary", 30000);
    await window.settle();
    await picture(window, "approvals-center.png");
    await window.assertAccessible("the approval center");

    const reviewButton = `[...document.querySelectorAll('.approval-item')].find((i) => i.textContent.includes(${JSON.stringify(title)}))?.querySelector('button.btn--primary, button')`;
    await window.until(reviewButton, "the seeded notification in the list");
    await window.eval(`${reviewButton}.setAttribute('data-test-review', '1')`);
    await window.click("[data-test-review='1']");
    await window.until("document.querySelector('#approvals-panel-approve')", "the approval panel", 20000);
    await window.settle();
    await picture(window, "approvals-review-dialog.png");
    await window.click("#approvals-panel-approve");
    await window.until(text("Bildirim onaylandı ve gönderime alındı"), "the success dialog", 20000);
    await window.settle();
    await picture(window, "approvals-success-dialog.png");

    // The approved event: the one of those waiting that no longer waits.
    const rows = (await records("search=" + encodeURIComponent(title))).filter(
      (r) => waiting.has(r.notificationEventId) && r.status !== "PENDING_APPROVAL",
    );
    const eventIds = [...new Set(rows.map((r) => r.notificationEventId))];
    assert.equal(eventIds.length, 1, "exactly one waiting notification was approved");

    // Its delivery page, opened again as a person would, shows each step of the worker.
    let visit = 0;
    const follow = async (label) => {
      await window.until(
        `(() => {
           const chip = document.querySelector('.delivery-card__status');
           if (chip && chip.textContent.includes(${JSON.stringify(label)})) return true;
           if (!window.__lastVisit || Date.now() - window.__lastVisit > 1500) {
             window.__lastVisit = Date.now();
             const page = '#/app/communications/${eventIds[0]}?by=event';
             location.hash = location.hash === page ? '#/app/overview' : page;
           }
           return false;
         })()`,
        `"${label}" on the delivery page`,
        STEP_SECONDS * 3000,
      );
      visit += 1;
    };
    await follow("Sırada");
    await follow("Gönderildi");
    await follow("Teslim edildi");
    assert.equal(visit, 3);
    await window.settle();
    await picture(window, "delivery-detail-delivered.png");

    // A failed delivery with its retry notes (the seeded Kalıcı client runs out of tries).
    const failed = (await records("status=FAILED&search=" + encodeURIComponent("Kalıcı")))[0];
    if (failed) {
      await window.eval(`location.hash = '#/app/communications/${failed.id}'`);
      await window.until(text("Tekrar gönder"), "the failed delivery's page", 20000);
      await window.settle();
      await picture(window, "delivery-detail-failed.png");
      await window.assertAccessible("a failed delivery");
    }

    // The list at the window's width: no sideways scrolling.
    await window.eval("location.hash = '#/app/communications'");
    await window.until("document.querySelector('.communications-panel table')", "the communications list", 20000);
    await window.settle();
    await picture(window, "communications-list.png");
    assert.ok(
      await window.eval("[document.querySelector('.communications-panel .table-wrap'), document.scrollingElement].every((s) => s && s.scrollWidth <= s.clientWidth + 1)"),
      "the communications table fits the window",
    );
    await window.assertAccessible("the communications list");

    await window.eval("location.hash = '#/app/communication-timeline'");
    await window.until("document.querySelectorAll('.history-page tbody tr').length > 0", "the communication history", 20000);
    await window.settle();
    await picture(window, "communication-history.png");

    // One outbox message per channel the approved event sent on.
    const delivered = (await records("search=" + encodeURIComponent(title))).filter(
      (r) => r.notificationEventId === eventIds[0] && ["SENT", "DELIVERED", "READ"].includes(r.status),
    );
    const sent = outbox(service)
      .slice(sentBefore)
      .filter((m) => m.kind === "client-notification" && rows.some((r) => r.id === m.deliveryId));
    assert.ok(delivered.length >= 1, "at least one channel delivered");
    assert.deepEqual(sent.map((m) => m.channel).sort(), [...new Set(delivered.map((r) => r.channel))].sort());
  });
});
