// Global search in the real window against norvak-service: Ctrl+K opens the quick search from
// anywhere in the workspace, typing finds records, the arrow keys and Enter open one, Escape closes
// and focus goes back to where it was; the search page keeps its text in the address.
// NORVAK_SCREENSHOT_DIR: where to write pictures of the dialog and the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import https from "node:https";
import { binaries, signIn, withDesktop as withDesktopOf, startService, picture } from "./harness.mjs";

const skip = binaries() ? false : "the program is not built";
let service;

before(async () => {
  if (!skip) service = await startService();
});
after(async () => {
  if (service) await service.stop();
});

const withDesktop = (options, body) => withDesktopOf(service, options, body);

// Whether the service has the search at all: an unknown path answers 404 before any sign-in check.
async function serviceSearches() {
  const deployment = JSON.parse(fs.readFileSync(service.deployment, "utf8"));
  const url = new URL(deployment.apiPrefix + "/norvak/search?q=a", deployment.serverUrl);
  const ca = fs.readFileSync(deployment.caCertificateFile);
  const status = await new Promise((resolve, reject) => {
    https.get(url, { ca }, (res) => {
      res.resume();
      resolve(res.statusCode);
    }).on("error", reject);
  });
  return status !== 404;
}

const KEYS = {
  ArrowDown: { code: "ArrowDown", windowsVirtualKeyCode: 40 },
  ArrowUp: { code: "ArrowUp", windowsVirtualKeyCode: 38 },
  Enter: { code: "Enter", windowsVirtualKeyCode: 13, text: "\r" },
  Escape: { code: "Escape", windowsVirtualKeyCode: 27 },
  k: { code: "KeyK", windowsVirtualKeyCode: 75 },
};

// A key as the keyboard gives it; ctrl holds Control down with it.
async function key(window, name, { ctrl = false } = {}) {
  const k = KEYS[name];
  const params = { key: name, code: k.code, windowsVirtualKeyCode: k.windowsVirtualKeyCode, nativeVirtualKeyCode: k.windowsVirtualKeyCode, modifiers: ctrl ? 2 : 0 };
  await window.devtools.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...params });
  if (k.text && !ctrl) await window.devtools.send("Input.dispatchKeyEvent", { type: "char", ...params, text: k.text });
  await window.devtools.send("Input.dispatchKeyEvent", { type: "keyUp", ...params });
}

const activeId = (window) => window.eval("document.activeElement ? document.activeElement.id : ''");
const dialogShown = "document.querySelector('#quick-search[role=dialog]')";


test("Ctrl+K opens the quick search, results open with the keys, Escape gives focus back", { skip }, async (t) => {
  const searches = await serviceSearches();
  await withDesktop({}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    // Focus somewhere that is neither the search button nor the page's start.
    await window.eval("document.querySelector('a[href=\"#/app/clients\"]').setAttribute('data-test-opener', '')");
    await window.eval("document.querySelector('[data-test-opener]').focus()");
    assert.equal(await window.eval("document.activeElement.hasAttribute('data-test-opener')"), true);

    await key(window, "k", { ctrl: true });
    await window.until(dialogShown, "the quick-search dialog");
    await window.until("document.activeElement && document.activeElement.id === 'quick-search-input'", "focus in the search field");
    const shown = await window.eval("document.getElementById('quick-search').textContent");
    for (const text of ["Çalışma alanında ara", "Hızlı arama", "Arama sayfasını aç", "gezin", "kapat"]) assert.ok(shown.includes(text), text);
    await window.settle();
    await picture(window, "quick-search-empty.png");
    await window.assertAccessible("the quick-search dialog");

    // Escape closes, and focus is where it was before.
    await key(window, "Escape");
    await window.until(`!${dialogShown}`, "the dialog to close");
    await window.until("document.activeElement && document.activeElement.hasAttribute('data-test-opener')", "focus back on the navigation link");

    // The top bar's button opens it too; closing gives focus back to the button.
    await window.click("#shell-quick-search");
    await window.until("document.activeElement && document.activeElement.id === 'quick-search-input'", "focus in the search field");
    await key(window, "Escape");
    await window.until("document.activeElement && document.activeElement.id === 'shell-quick-search'", "focus back on the search button");

    if (!searches) {
      t.skip("the service has no /norvak/search yet (404): results, keys and Enter were not tried");
      await window.assertHealthy("quick search without the service's search");
      return;
    }

    await key(window, "k", { ctrl: true });
    await window.until("document.activeElement && document.activeElement.id === 'quick-search-input'", "focus in the search field");
    // Two letters found in several of the demo office's client names ("Anadolu", "Serkan").
    await window.type("an");
    await window.until("document.querySelector('#quick-search-result-0') || /Sonuç bulunamadı|Arama tamamlanamadı/.test(document.body.innerText)", "results");
    assert.ok(await window.eval("!!document.querySelector('#quick-search-result-0')"), "results for 'an': " + (await window.text()).slice(0, 600));
    await window.settle();
    await picture(window, "quick-search-results.png");
    await window.assertAccessible("quick-search results");
    const count = await window.eval("document.querySelectorAll('#quick-search a.search-result').length");

    await key(window, "ArrowUp");
    assert.equal(await activeId(window), `quick-search-result-${count - 1}`, "Arrow Up from the field: the very last result");
    await key(window, "ArrowDown");
    assert.equal(await activeId(window), "quick-search-result-0", "Arrow Down on the last result wraps to the first");
    if (count > 1) {
      await key(window, "ArrowDown");
      assert.equal(await activeId(window), "quick-search-result-1");
      await key(window, "ArrowUp");
      assert.equal(await activeId(window), "quick-search-result-0");
    }
    const href = await window.eval("document.activeElement.getAttribute('href')");
    assert.match(href, /^#\/app\//);
    await key(window, "Enter");
    await window.until(`location.hash === ${JSON.stringify(href)}`, "the chosen record's page");
    await window.until(`!${dialogShown}`, "the dialog to close after choosing");
    await window.settle(500);
    await window.assertHealthy("the record opened from the quick search");
  });
});

test("Ctrl+K finds a client, a case and a document by a word of its text, and Enter opens each", { skip }, async (t) => {
  if (!(await serviceSearches())) return t.skip("the service has no /norvak/search");
  await withDesktop({}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    const cases = [
      // A client's surname, a case's number, and a word only the text of a demo court record holds.
      { text: "Özdemir", group: "Müvekkiller", href: /^#\/app\/clients\/\d+$/ },
      { text: "2025/738", group: "Davalar", href: /^#\/app\/cases\/\d+$/ },
      { text: "buzdolabının", group: "Belgeler", href: /^#\/app\/documents\/\d+\/review$/ },
    ];
    for (const { text, group, href } of cases) {
      await key(window, "k", { ctrl: true });
      await window.until("document.activeElement && document.activeElement.id === 'quick-search-input'", `focus in the search field, to look for ${text}`);
      await window.type(text);
      const first = `[...document.querySelectorAll('#quick-search a.search-result')].find((a) => a.closest('section.search-group').querySelector('.search-group__title').textContent.includes(${JSON.stringify(group)}) && ${href}.test(a.getAttribute('href')))`;
      await window.until(`!!(${first})`, `a ${group} result for ${text}`);
      // Walk down to it with the arrows, then open it.
      const index = await window.eval(`[...document.querySelectorAll('#quick-search a.search-result')].indexOf(${first})`);
      for (let i = 0; i <= index; i++) await key(window, "ArrowDown");
      const target = await window.eval("document.activeElement.getAttribute('href')");
      assert.match(target, href, `${text}: the focused result`);
      await key(window, "Enter");
      await window.until(`location.hash === ${JSON.stringify(target)}`, `the page of ${text}`);
      await window.until(`!${dialogShown}`, "the dialog to close after choosing");
      await window.settle(300);
      await window.assertHealthy(`the page opened for ${text}`);
    }
  });
});

test("the search page searches the address's text at once and keeps it there", { skip }, async (t) => {
  const searches = await serviceSearches();
  await withDesktop({}, async (window) => {
    await signIn(window, "sahip@demo-hukuk.example");
    await window.eval("location.hash = '#/app/search?q=dava'");
    await window.until("document.querySelector('#search-page-input')", "the search page");
    assert.equal(await window.eval("document.querySelector('#search-page-input').value"), "dava");
    await window.until("document.activeElement && document.activeElement.id === 'search-page-input'", "focus in the page's field");
    if (searches) await window.until("!/Aranıyor…/.test(document.body.innerText)", "the answer for 'dava'");
    await window.settle(500);
    assert.equal(await window.hash(), "#/app/search?q=dava");
    await picture(window, "search-page.png");
    await window.assertAccessible("the search page");
    // A new text settles into the address in place of the old one.
    const before = await window.eval("history.length");
    await window.type(" a");
    await window.until("location.hash === '#/app/search?q=dava%20a'", "the new text in the address");
    assert.equal(await window.eval("history.length"), before, "the address was replaced, not added to");
    if (!searches) t.skip("the service has no /norvak/search yet (404): only the page's address was tried");
    await window.assertHealthy("the search page");
  });
});
