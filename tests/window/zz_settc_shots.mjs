import { test, before, after } from "node:test";
import { signIn, startService, withDesktop, picture } from "./harness.mjs";
let service;
before(async () => { service = await startService(); });
after(async () => { if (service) await service.stop(); });
test("shots", async () => {
  await withDesktop(service, {}, async (window) => {
    await signIn(window, process.env.SHOT_LOGIN || "sahip@demo-hukuk.example");
    for (const tab of ["", "integrations", "applications", "notifications", "ai", "privacy", "profile"]) {
      await window.eval(`location.hash = ${JSON.stringify(tab === "profile" ? "#/app/profile" : tab ? `#/app/settings?tab=${tab}` : "#/app/settings")}`);
      await new Promise((r) => setTimeout(r, 1500));
      await window.settle();
      try { await window.assertAccessible(tab); } catch (e) { console.log("A11Y", tab, String(e).slice(0, 1500)); }
      await picture(window, `shot-${tab || "office"}.png`);
    }
  });
});
