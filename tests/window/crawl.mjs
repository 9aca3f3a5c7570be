// Visits every page a signed-in user can reach by clicking: the navigation, the top bar's menus and
// panels (bell, account menu, help) and the links they hold, and one link of each kind found in a
// page's content. On each page it types into every text field and closes every opened panel or
// dialog with Escape, failing on a crash, the error screen or a page error.

// Links and menu openers the page shows now, with what tells where each one is.
const SURVEY = `(() => {
  const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const content = document.getElementById('shell-content') || document.querySelector('main');
  const links = [];
  for (const a of document.querySelectorAll('a[href^="#/"]')) {
    if (!visible(a) || a.target === '_blank') continue;
    const label = (a.getAttribute('aria-label') || a.textContent || '').trim().replace(/\\s+/g, ' ');
    if (/Çıkış/.test(label)) continue;
    links.push({ href: a.getAttribute('href'), label, inContent: !!(content && content.contains(a) && !a.closest('[role=dialog],[role=menu]')) });
  }
  const openers = [];
  for (const b of document.querySelectorAll('button[aria-haspopup], button[aria-expanded], [role=button][aria-haspopup]')) {
    if (!visible(b) || b.disabled) continue;
    const label = (b.getAttribute('aria-label') || b.textContent || '').trim().replace(/\\s+/g, ' ');
    if (!label || /Çıkış|Sil|Kaldır|Arşivle/.test(label)) continue;
    // Inside the page's content only what says it opens a dialog or menu; the shell's own toggles too.
    if (content && content.contains(b) && !b.hasAttribute('aria-haspopup')) continue;
    openers.push({ label, expanded: b.getAttribute('aria-expanded') === 'true', inContent: !!(content && content.contains(b)) });
  }
  return { links, openers };
})()`;

const LAYERS = "[role=dialog], [role=menu], [aria-modal=true], dialog[open]";
const OPEN_LAYERS = `[...document.querySelectorAll(${JSON.stringify(LAYERS)})].filter((el) => el.getClientRects().length).length`;

// Marks the visible element with this label (any, for a null label) and returns where to click it
// once nothing covers it; null when there is none.
async function clickByLabel(window, selector, label) {
  const found = await window.eval(`(() => {
    const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const want = ${JSON.stringify(label ?? null)};
    document.querySelectorAll('[data-crawl-target]').forEach((e) => e.removeAttribute('data-crawl-target'));
    const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) =>
      visible(e) && (want === null || (e.getAttribute('aria-label') || e.textContent || '').trim().replace(/\\s+/g, ' ') === want));
    if (!el) return false;
    el.setAttribute('data-crawl-target', '');
    return true;
  })()`);
  return found ? window.reachable("[data-crawl-target]") : null;
}

// Serious and critical WCAG 2.2 AA violations, noted once per rule and element across the crawl.
async function noteAccessibility(window, where, a11y) {
  for (const v of await window.accessibilityViolations()) {
    for (const node of v.nodes) {
      const key = v.id + " " + node.split(":")[0];
      if (a11y.some((a) => a.key === key)) continue;
      a11y.push({ key, text: `${v.impact} ${v.id} (${v.help}) at ${where}:\n    ${node}` });
    }
  }
}

// Route shape: numbers and ids become ":id", so one client detail stands for all of them.
function shapeOf(href) {
  const path = href.replace(/^#/, "").split("?")[0];
  return path.replace(/\/\d+(?=\/|$)/g, "/:id").replace(/\/[0-9a-f]{8,}(?=\/|$)/gi, "/:id");
}

/** Types a few characters into every visible, enabled text field of the page. */
async function typeIntoFields(window, where, inLayer = false) {
  const fields = await window.eval(`(() => {
    const layers = ${JSON.stringify(LAYERS)};
    const inLayer = ${inLayer ? "true" : "false"};
    const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const kinds = ['', 'text', 'search', 'email', 'tel', 'url', 'number', 'password'];
    const found = [];
    document.querySelectorAll('input, textarea').forEach((el, i) => {
      if (!visible(el) || el.disabled || el.readOnly) return;
      // In an open panel or dialog only its own fields; on a page only the page's.
      if (!!el.closest(layers) !== inLayer) return;
      if (el.tagName === 'INPUT' && !kinds.includes((el.getAttribute('type') || '').toLowerCase())) return;
      el.setAttribute('data-crawl-field', String(i));
      found.push(String(i));
    });
    return found;
  })()`);
  let typed = 0;
  for (const id of fields) {
    const selector = `[data-crawl-field="${id}"]`;
    const point = await window.reachable(selector, 2000).catch(() => null);
    if (!point) continue; // a render removed it
    await window.clickAt(point);
    const number = await window.eval(`(document.querySelector('${selector}') || {}).type === 'number'`);
    await window.type(number ? "12" : "Deneme 1", 5);
    await window.settle(150);
    await window.assertHealthy(`${where}, typing into a field`);
    typed++;
    // A page's field may open a panel of suggestions; Escape closes it as a person would. In an
    // open panel Escape would close the panel itself, which comes after its last field.
    if (!inLayer) {
      await window.press("Escape");
      await window.settle(100);
    }
  }
  return typed;
}

/** Opens each menu, panel or dialog opener, visits nothing yet, types in it and closes it with Escape; returns the links found inside. */
async function exploreOpeners(window, where, log, a11y, explored) {
  const found = [];
  const { openers } = await window.eval(SURVEY);
  for (const opener of openers) {
    if (opener.expanded) continue;
    // The top bar's menus and panels are the same on every page: each is opened once per user.
    const key = (opener.inContent ? where + " " : "") + opener.label;
    if (explored.has(key)) continue;
    explored.add(key);
    const point = await clickByLabel(window, "button, [role=button]", opener.label);
    if (!point) continue;
    log.push(`  opening "${opener.label}" on ${where}`);
    const before = new Set((await window.eval(SURVEY)).links.map((l) => l.href + "|" + l.label));
    await window.clickAt(point);
    await window.settle(200);
    await window.assertHealthy(`${where}, opening "${opener.label}"`);
    const after = await window.eval(SURVEY);
    for (const link of after.links) if (!before.has(link.href + "|" + link.label)) found.push({ ...link, opener: opener.label });
    const layers = await window.eval(OPEN_LAYERS);
    if (layers > 0) {
      await noteAccessibility(window, `${where}, "${opener.label}" open`, a11y);
      await typeIntoFields(window, `${where}, "${opener.label}" open`, true);
    }
    await window.press("Escape");
    await window.settle(200);
    await window.assertHealthy(`${where}, Escape on "${opener.label}"`);
    const still = await window.eval(OPEN_LAYERS);
    if (still > 0) {
      // Some panels close only with their own button; a person would use it.
      const close = await clickByLabel(window, "button", "Kapat");
      if (close) {
        await window.clickAt(close);
        await window.settle(150);
      }
    }
    log.push(`  closed "${opener.label}"${layers ? " (a dialog or menu)" : ""}`);
  }
  return found;
}

/**
 * Crawls from the page the user is on. Returns the visited routes in order.
 * limit: most pages to visit; log: lines describing the visit; a11y: accessibility findings.
 */
export async function crawl(window, { limit = 80, log = [], a11y = [] } = {}) {
  const start = await window.hash();
  const visited = new Map(); // shape -> href
  const shellTargets = new Map(); // href -> { label, opener }
  const queue = [{ href: start, label: null, via: null }];
  const seenShapes = new Set([shapeOf(start)]);
  const explored = new Set();

  const reach = async (item) => {
    if ((await window.hash()) === item.href) return true;
    if (item.via === "content") {
      // Go back to the page that showed the link, then click it there.
      if (!(await reach(item.parent))) return false;
    }
    if (item.opener) {
      const open = await clickByLabel(window, "button, [role=button]", item.opener);
      if (!open) return false;
      await window.clickAt(open);
      await window.settle(200);
    }
    const point = await clickByLabel(window, `a[href="${item.href}"]`, item.label);
    if (!point) return false;
    await window.clickAt(point);
    await window.until(`location.hash === ${JSON.stringify(item.href)} || location.hash.startsWith(${JSON.stringify(item.href + "?")})`, `the page ${item.href}`, 20000).catch(() => {});
    await window.settle();
    return true;
  };

  while (queue.length && visited.size < limit) {
    const item = queue.shift();
    if (item.via && !(await reach(item))) {
      log.push(`  could not reach ${item.href} (${item.label})`);
      continue;
    }
    const here = await window.hash();
    await window.assertHealthy(here);
    if (visited.has(shapeOf(here))) continue; // the link led to a page already seen ("#/app" is the overview)
    visited.set(shapeOf(here), here);
    await noteAccessibility(window, here, a11y);
    const { links } = await window.eval(SURVEY);
    const typed = await typeIntoFields(window, here);
    const inOpeners = await exploreOpeners(window, here, log, a11y, explored);
    log.push(`  ${here}${typed ? ` (typed into ${typed} field${typed > 1 ? "s" : ""})` : ""}`);
    for (const link of [...links, ...inOpeners]) {
      const shape = shapeOf(link.href);
      if (seenShapes.has(shape)) continue;
      seenShapes.add(shape);
      if (link.inContent && !link.opener) queue.push({ href: link.href, label: link.label, via: "content", parent: { ...item, href: here } });
      else {
        const target = { href: link.href, label: link.label, via: "shell", opener: link.opener || null };
        shellTargets.set(link.href, target);
        queue.push(target);
      }
    }
  }
  return [...visited.values()];
}
