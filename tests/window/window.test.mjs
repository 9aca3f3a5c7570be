// The real program in the real window against norvak-service: the inbox page under many
// navigations, sign-in typed at once after signing out, sign-in on a page that draws late.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { binaries, signIn, signOut, withDesktop as withDesktopOf, startService } from "./harness.mjs";

const skip = binaries() ? false : "the program is not built";
let service;

before(async () => {
  if (!skip) service = await startService();
});
after(async () => {
  if (service) await service.stop();
});

const withDesktop = (options, body) => withDesktopOf(service, options, body);

test("inbox page, then 50 navigations between the inbox and the overview", { skip }, async () => {
  await withDesktop({}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    for (let i = 0; i < 51; i++) {
      const href = i % 2 === 0 ? "#/app/notifications" : "#/app/overview";
      await window.click(`a[href="${href}"]`);
      await window.until(`location.hash === ${JSON.stringify(href)}`, href);
      await window.settle(i === 0 ? 1500 : 100);
      await window.assertHealthy(`${href} (navigation ${i})`);
    }
    // The inbox answered: the page shows its list or its empty state, not a spinner.
    await window.click('a[href="#/app/notifications"]');
    await window.settle(800);
    assert.match(await window.text(), /Bildirim/);
    await window.assertHealthy("inbox");
  });
});

test("signing in right after signing out keeps every typed character", { skip }, async () => {
  await withDesktop({}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await signOut(window);
    // No pause: the address is typed while the sign-out is still settling.
    await window.click("input[autocomplete=username]");
    await window.type("avukat@demo-hukuk.example", 0);
    const field = await window.eval("document.querySelector('input[autocomplete=username]').value");
    assert.equal(field, "avukat@demo-hukuk.example");
    await signIn(window, "", {}); // the address is in; signIn adds nothing to it and types the password
    assert.match(await window.text(), /Zeynep Kaya|Avukat/);
  });
});

test("sign-in on a page that draws every render 300 ms late, typed at 20 ms per key", { skip }, async () => {
  await withDesktop({ env: { NORVAK_TEST_RENDER_DELAY_MS: "300" } }, async (window) => {
    await signIn(window, "yonetici@demo-hukuk.example", { intervalMs: 20 });
    assert.match(await window.text(), /Mehmet Demir|Yönetici/);
    // A navigation click made at once lands too.
    await window.click('a[href="#/app/notifications"]');
    await window.until('location.hash === "#/app/notifications"', "the inbox after a click on a late page");
    await window.settle(700);
    await window.assertHealthy("inbox on a late page");
  });
});
