// The office team in the real window against norvak-service with the demo office: the team page as
// the owner with its dialogs, the new member page and a member's usage page, each checked for
// accessibility. NORVAK_SCREENSHOT_DIR: where to write pictures of them.
import { test, before, after } from "node:test";
import { binaries, signIn, withDesktop as withDesktopOf, startService, picture } from "./harness.mjs";

const skip = binaries() ? false : "the program is not built";
let service;

before(async () => {
  if (!skip) service = await startService();
});
after(async () => {
  if (service) await service.stop();
});


const buttonNamed = (name) => `[...document.querySelectorAll('button,a')].find((b) => (b.getAttribute('aria-label') || b.textContent).trim() === ${JSON.stringify(name)})`;

test("the owner's team page, its dialogs, the new member page and a usage page", { skip }, async () => {
  await withDesktopOf(service, {}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.eval("location.hash = '#/app/team'");
    await window.until("document.querySelector('#team-list-search') && document.body.textContent.includes('Büro havuzu')", "the team table with credits");
    await window.settle();
    await window.assertAccessible("team page");
    await picture(window, "team-page.png");

    await window.eval(`${buttonNamed("Ahmet Kaya rolünü değiştir")}?.click() ?? document.querySelector('[id^=team-role-m]').click()`);
    await window.until("document.body.textContent.includes('Seçilen rolün yetkileri')", "the role dialog");
    await window.settle();
    await window.assertAccessible("role dialog");
    await picture(window, "team-role-dialog.png");
    await window.press("Escape");
    await window.settle();

    await window.eval("document.querySelector('[id^=team-credit-m]').click()");
    await window.until("document.body.textContent.includes('Kredi limitini düzenle') && document.querySelector('#team-limit-kind-limited')", "the limit dialog");
    await window.settle();
    await window.assertAccessible("limit dialog");
    await picture(window, "team-limit-dialog.png");
    await window.press("Escape");
    await window.settle();

    await window.eval("document.querySelector('[id^=team-remove-m]').click()");
    await window.until("document.body.textContent.includes('Ekip üyesi çıkarılsın mı?')", "the removal dialog");
    await window.settle();
    await picture(window, "team-remove-dialog.png");
    await window.press("Escape");
    await window.settle();

    await window.eval("location.hash = '#/app/team/new'");
    await window.until("document.querySelector('#team-invite-email')", "the new member page");
    await window.eval("document.querySelector('#team-invite-limit-kind-limited').click()");
    await window.until("document.querySelector('#team-invite-limit-amount')", "the limit fields");
    await window.settle();
    await window.assertAccessible("new member page");
    await picture(window, "team-new-member.png");

    await window.eval("location.hash = '#/app/team'");
    await window.until("document.querySelector('[id^=team-usage-m]')", "the usage links");
    await window.eval("document.querySelector('[id^=team-usage-m3]')?.click() ?? document.querySelector('[id^=team-usage-m]').click()");
    await window.until("document.body.textContent.includes('Kredi dağılımı')", "the usage page");
    await window.eval("(() => { const s = document.querySelector('#team-usage-period'); s.value = '6m'; s.dispatchEvent(new Event('change', { bubbles: true })); })()");
    await window.until("document.body.textContent.includes('Son 6 ay ·')", "the six-month report");
    await window.settle();
    await window.assertAccessible("usage page");
    await picture(window, "team-usage.png");
    await window.eval("document.querySelector('.team-charts > :nth-child(2)').scrollIntoView()");
    await window.settle();
    await picture(window, "team-usage-charts.png");
  });
});
