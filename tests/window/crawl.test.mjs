// The route crawl in the real window against norvak-service: every demo role signs in and visits
// every page it reaches by clicking, typing into each field and closing each opened panel with
// Escape; a crash, the error screen, a page error or a serious accessibility violation fails it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import os from "node:os";
import path from "node:path";
import { binaries, DEMO_ROLES, signIn, signOut, startService, withDesktop } from "./harness.mjs";
import { crawl } from "./crawl.mjs";

const skip = binaries() ? false : "the program is not built";
let service;

before(async () => {
  if (!skip) service = await startService();
});
after(async () => {
  if (service) await service.stop();
});

test("route crawl: every page each demo role reaches by clicking", { skip }, async () => {
  const report = [];
  const a11y = [];
  await withDesktop(service, {}, async (window) => {
    for (const [index, role] of DEMO_ROLES.entries()) {
      if (index > 0) await signOut(window);
      await signIn(window, role.login);
      await window.assertHealthy(`${role.key} signed in`);
      const log = [];
      if (process.env.NORVAK_CRAWL_TRACE) log.push = (...lines) => (lines.forEach((l) => console.log(l)), Array.prototype.push.apply(log, lines));
      let routes;
      try {
        routes = await crawl(window, { log, a11y });
      } catch (e) {
        const shot = path.join(os.tmpdir(), "norvak-crawl-failure.png");
        await window.screenshot(shot).catch(() => {});
        throw new Error(`${role.key}: ${e.message}\n(screenshot: ${shot}; visited so far:\n${log.join("\n")})`);
      }
      report.push(`${role.key} (${role.login}): ${routes.length} routes\n${log.join("\n")}`);
      assert.ok(routes.length >= 1, `${role.key} reached no page`);
    }
  });
  console.log("Route crawl, routes per role:\n" + report.join("\n"));
  assert.deepEqual(a11y.map((a) => a.text), [], "serious or critical accessibility violations");
});
