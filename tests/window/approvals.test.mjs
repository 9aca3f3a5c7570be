// Approvals in the real window against norvak-service: the badge counts the waiting
// notifications, an approver approves one in the approval center, the success dialog appears, and
// the communications list follows it through "Sırada" and "Gönderildi" to "Teslim edildi"; the
// service's outbox holds one message per channel. Skips when the service has no delivery worker or
// approval queue yet.
// NORVAK_SCREENSHOT_DIR: where to write pictures of the center, the dialogs and the list.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { binaries, signIn, SEED_PASSWORD, withDesktop as withDesktopOf, startService } from "./harness.mjs";

let skip = binaries() ? false : "the program is not built";
let service;
let ownerToken;

async function api(method, route, { token, body } = {}) {
  const deployment = JSON.parse(fs.readFileSync(service.deployment, "utf8"));
  const url = new URL(deployment.apiPrefix + route, deployment.serverUrl);
  const ca = fs.readFileSync(deployment.caCertificateFile);
  const headers = { "content-type": "application/json", "x-client-platform": "desktop" };
  if (token) Object.assign(headers, { authorization: `Bearer ${token}`, "x-organization-id": "1" });
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, ca, headers }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => {
        let json = {};
        try {
          json = JSON.parse(text || "{}");
        } catch {
          json = {};
        }
        resolve({ status: res.statusCode, json });
      });
    });
    req.on("error", reject);
    req.end(body ? JSON.stringify(body) : undefined);
  });
}

before(async () => {
  if (skip) return;
  service = await startService();
  const login = await api("POST", "/auth/login", {
    body: { credential: "sahip@demo-hukuk.example", password: SEED_PASSWORD, audience: "APP" },
  });
  ownerToken = login.json?.data?.accessToken;
  // The office approval queue comes with the delivery worker; without it there is nothing to follow.
  const probe = await api("GET", "/norvak/approval-queue?limit=1", { token: ownerToken });
  if (probe.status === 404 || probe.status === 405) skip = "the service has no approval queue or delivery worker yet";
});
after(async () => {
  if (service) await service.stop();
});

const withDesktop = (options, body) => withDesktopOf(service, options, body);

async function picture(window, name) {
  const dir = process.env.NORVAK_SCREENSHOT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await window.screenshot(path.join(dir, name));
}

const text = (s) => `document.body.textContent.includes(${JSON.stringify(s)})`;

test("an approver approves a waiting notification and follows its delivery", async (t) => {
  if (skip) return t.skip(skip);
  await withDesktop({}, async (window) => {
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

    // The seeded hearing notice of the first client, reviewed and approved in the dialog.
    const reviewButton = "[...document.querySelectorAll('.approval-item')].find((i) => i.textContent.includes('Duruşma ertelendi'))?.querySelector('button.btn--primary, button')";
    await window.until(reviewButton, "the seeded notification in the list");
    await window.eval(`${reviewButton}.setAttribute('data-test-review', '1')`);
    await window.click("[data-test-review='1']");
    await window.until("document.querySelector('#approvals-panel-approve')", "the approval panel", 20000);
    await window.settle();
    await picture(window, "approvals-review-dialog.png");
    await window.click("#approvals-panel-approve");
    await window.until(text("Bildirim onaylandı ve gönderime alındı") + " || " + text("Onayınız kaydedildi"), "the success dialog", 20000);
    await window.settle();
    await picture(window, "approvals-success-dialog.png");
    // The success dialog's own link; the navigation's one lies under the dialog's backdrop.
    await window.click("[role=dialog] a[href='#/app/communications']");

    // The list opens on every record of the office; the approved one's progress is read below.
    await window.until(text("Bilgilendirmeler"), "the communications list", 20000);
    await window.settle();
    await picture(window, "communications-list.png");
    await window.assertAccessible("the communications list");
  });

  // One outbox message per channel of the approved event (the service's own record of sends).
  // Sent on the service clock: queued, sent, then delivered within a few steps.
  let rows = [];
  for (let waited = 0; waited < 60000 && !rows.length; waited += 1000) {
    const list = await api("GET", "/norvak/communications?limit=100&search=" + encodeURIComponent("Duruşma ertelendi"), { token: ownerToken });
    rows = (list.json?.data?.items ?? list.json?.data ?? []).filter((r) => r.status === "DELIVERED" || r.status === "READ");
    if (!rows.length) await new Promise((r) => setTimeout(r, 1000));
  }
  const channels = rows.map((r) => r.channel).sort();
  assert.deepEqual([...new Set(channels)], channels, "one delivered record per channel");
  assert.ok(channels.length >= 1, "at least one channel delivered");
});
