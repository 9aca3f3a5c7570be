// Capture of one document's file from the case pop-up, run in the page's own context the way the
// worker runs it, on the hand-made portal page with its blob-link downloads.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  OTHER_HOST,
  injectReader,
  launchBrowser,
  pageListeners,
  runCapture,
  startPortal,
} from './harness.mjs';

const LIMIT = 8388608;
const COURT = 'İstanbul 3. Asliye Hukuk Mahkemesi';

let portal;
let browser;
let context;
let tab;

before(async () => {
  portal = await startPortal();
  ({ browser, context } = await launchBrowser(portal));
  tab = await context.newPage();
});

after(async () => {
  await browser?.close();
  await portal?.close();
});

// Opens the case pop-up and takes the document sources from a real reading, as the popup would.
async function openCase(query = 'docs=6') {
  await tab.goto(portal.url(`documents.html?${query}`));
  const reader = await injectReader(tab);
  const reading = await reader.extract();
  assert.equal(reading.ok, true, reading.code);
  const sources = {};
  for (const record of reading.records) {
    if (record.kind !== 'document') continue;
    const unit = record.externalDocumentId.split('|')[3];
    sources[unit] = { caseNumber: record.caseNumber, title: record.title, externalDocumentId: record.externalDocumentId };
  }
  return sources;
}

const setDownload = (kind, extra = {}) =>
  tab.evaluate(([k, e]) => Object.assign(window.portalFixture, { download: k }, e), [kind, extra]);

async function pageIsRestored(listenersBefore) {
  assert.equal(
    await tab.evaluate(() => Object.prototype.hasOwnProperty.call(HTMLAnchorElement.prototype, 'click')),
    false,
    'the anchor click method is the page’s own again',
  );
  assert.deepEqual(await pageListeners(tab), listenersBefore, 'no listener left behind');
}

describe('capturing one document', () => {
  test('each kind of file the portal hands over', async () => {
    const sources = await openCase();
    const source = sources['4003'];
    const listenersBefore = await pageListeners(tab);
    const cases = [
      ['pdf', { ok: true, fileName: 'uyap-belge.pdf', starts: '\n %PDF-1.7' }],
      ['pdf', { ok: true, fileName: 'uyap-belge.pdf', starts: '\n %PDF-1.7' }, { dispatch: true }],
      ['zip', { ok: true, fileName: 'uyap-belge.udf', starts: 'PK\u0003\u0004' }],
      ['xml', { ok: true, fileName: 'uyap-belge.udf', starts: '<?xml' }],
      ['udftext', { ok: false, code: 'DOCUMENT_CONTENT_INVALID' }],
      ['zipaspdf', { ok: false, code: 'DOCUMENT_CONTENT_INVALID' }],
      // an empty file is not a document; it is not "too large" either
      ['empty', { ok: false, code: 'DOCUMENT_CONTENT_INVALID' }],
      ['big', { ok: false, code: 'DOCUMENT_CONTENT_TOO_LARGE' }],
      ['never', { ok: false, code: 'DOCUMENT_DOWNLOAD_TIMEOUT' }, {}, 400],
    ];
    for (const [kind, expected, extra = {}, timeout = 20000] of cases) {
      await setDownload(kind, { dispatch: false, ...extra });
      const result = await runCapture(tab, source, LIMIT, timeout, true);
      const label = `${kind} ${JSON.stringify(extra)}`;
      if (expected.ok) {
        assert.equal(result.ok, true, `${label}: ${result.code}`);
        assert.equal(result.fileName, expected.fileName, label);
        const bytes = Buffer.from(result.base64, 'base64');
        assert.ok(bytes.toString('latin1').startsWith(expected.starts), label);
      } else {
        assert.deepEqual(result, { ok: false, code: expected.code }, label);
      }
      await pageIsRestored(listenersBefore);
    }
  });

  test('a file of another type is left to the browser and the capture times out', async () => {
    const sources = await openCase();
    await setDownload('text');
    const download = tab.waitForEvent('download');
    const result = await runCapture(tab, sources['4002'], LIMIT, 1500, true);
    assert.deepEqual(result, { ok: false, code: 'DOCUMENT_DOWNLOAD_TIMEOUT' });
    assert.equal((await download).suggestedFilename(), 'evrak.txt');
  });

  test('a click by the user ends the capture and the download goes on as usual', async () => {
    const sources = await openCase();
    // the test driver adds listeners of its own on first use; let it do so before counting
    await tab.locator('h1, body').first().boundingBox();
    await tab.mouse.click(1, 1);
    await tab.waitForFunction(() => true);
    const listenersBefore = await pageListeners(tab);
    await setDownload('never');
    const pending = runCapture(tab, sources['4001'], LIMIT, 20000, true);
    await tab.waitForFunction(() => window.portalFixture.clicks === 1);
    await setDownload('pdf');
    const download = tab.waitForEvent('download');
    // a real, trusted mouse click at the button's place
    const box = await tab.locator('[data-unit="4004"] .dx-button').boundingBox();
    await tab.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    assert.deepEqual(await pending, { ok: false, code: 'DOCUMENT_SOURCE_MISMATCH' });
    assert.equal((await download).suggestedFilename(), 'evrak.pdf');
    await pageIsRestored(listenersBefore);
  });

  test('the page keeps its own anchor click method', async () => {
    const sources = await openCase();
    await tab.evaluate(() => {
      const original = HTMLElement.prototype.click;
      window.pageOwnClick = function pageOwnClick() {
        return original.call(this);
      };
      HTMLAnchorElement.prototype.click = window.pageOwnClick;
    });
    await setDownload('pdf');
    assert.equal((await runCapture(tab, sources['4001'], LIMIT, 20000, true)).ok, true);
    assert.equal(await tab.evaluate(() => HTMLAnchorElement.prototype.click === window.pageOwnClick), true);
  });

  test('without the popup mode only the selected row may be downloaded', async () => {
    const sources = await openCase();
    await setDownload('pdf');
    assert.deepEqual(await runCapture(tab, sources['4002'], LIMIT, 20000), { ok: false, code: 'DOCUMENT_SOURCE_MISMATCH' });
    assert.equal(await tab.evaluate(() => window.portalFixture.clicks), 0, 'nothing was clicked');
    await tab.click('[data-unit="4002"] .w-100');
    const result = await runCapture(tab, sources['4002'], LIMIT, 20000);
    assert.equal(result.ok, true, result.code);
  });

  test('with the popup mode the tree is searched from its first page', async () => {
    const sources = await openCase('docs=15&pageSize=5');
    await setDownload('pdf');
    await tab.evaluate(() => {
      window.portalFixture.showPage(2);
      // the search pauses 1500 ms between steps on the portal; shortened here
      const realSetTimeout = window.setTimeout.bind(window);
      window.setTimeout = (callback, ms, ...rest) => realSetTimeout(callback, ms === 1500 ? 40 : ms, ...rest);
    });
    const result = await runCapture(tab, sources['4008'], LIMIT, 20000, true);
    assert.equal(result.ok, true, result.code);
    assert.equal(await tab.evaluate(() => document.querySelector('.dx-page.dx-selection').textContent), '2');
  });
});

describe('capture refusals', () => {
  test('a source that does not name the document on screen', async () => {
    const sources = await openCase();
    await setDownload('pdf');
    const good = sources['4003'];
    const cases = [
      ['another case number', { ...good, caseNumber: '2023/146' }],
      ['identity of another case', { ...good, externalDocumentId: good.externalDocumentId.replace('2023/145', '2023/146') }],
      ['identity of another court', { ...good, externalDocumentId: good.externalDocumentId.replace(COURT, 'Ankara 1. Asliye Hukuk Mahkemesi') }],
      ['identity with three parts', { ...good, externalDocumentId: good.externalDocumentId.split('|').slice(0, 3).join('|') }],
      ['another title', { ...good, title: good.title.replace('Ara Karar', 'Karar') }],
      ['another date', { ...good, externalDocumentId: good.externalDocumentId.replace('04/04/2023', '05/04/2023') }],
      ['a document not in the tree', { ...good, externalDocumentId: good.externalDocumentId.replace('|4003', '|9999'), title: good.title.replace('4003', '9999') }],
    ];
    for (const [name, source] of cases) {
      assert.deepEqual(await runCapture(tab, source, LIMIT, 20000, true), { ok: false, code: 'DOCUMENT_SOURCE_MISMATCH' }, name);
    }
    assert.equal(await tab.evaluate(() => window.portalFixture.clicks), 0, 'no download was started');
  });

  test('the page state decides before anything is clicked', async () => {
    const sources = await openCase();
    const source = sources['4001'];
    const cases = [
      ['a password input', 'LOGIN_OR_CREDENTIAL_PAGE', () => document.body.insertAdjacentHTML('beforeend', '<input type="password">')],
      ['a one-time code input', 'LOGIN_OR_CREDENTIAL_PAGE', () => document.body.insertAdjacentHTML('beforeend', '<input autocomplete="one-time-code">')],
      ['an access-blocking warning', 'UYAP_SECURITY_BLOCKED', () => document.body.insertAdjacentHTML('beforeend', '<div role="alert">Güvenlik sistemlerimiz olağan dışı işlem tespit etti.</div>')],
      ['a disabled download button', 'UNSUPPORTED_DOCUMENT_LAYOUT', () => document.querySelector('[data-unit="4001"] .dx-button').setAttribute('disabled', '')],
      ['the pop-up closed', 'DOCUMENT_SOURCE_MISMATCH', () => { document.querySelector('.dosya-sorgula-popup').style.display = 'none'; }],
    ];
    for (const [name, code, prepare] of cases) {
      await openCase();
      await setDownload('pdf');
      await tab.evaluate(prepare);
      assert.deepEqual(await runCapture(tab, source, LIMIT, 20000, true), { ok: false, code }, name);
      assert.equal(await tab.evaluate(() => window.portalFixture.clicks), 0, name);
    }
    await tab.goto(`https://${OTHER_HOST}/documents.html`);
    assert.deepEqual(await runCapture(tab, source, LIMIT, 20000, true), { ok: false, code: 'UYAP_TAB_REQUIRED' });
  });

  test('the screen changing while the file is awaited ends the capture', async () => {
    const sources = await openCase();
    await setDownload('never');
    const pending = runCapture(tab, sources['4001'], LIMIT, 20000, true);
    await tab.waitForFunction(() => window.portalFixture.clicks === 1);
    await tab.evaluate(() => {
      document.querySelector('.dx-popup-title').textContent = '2023/146 İstanbul 4. Aile Mahkemesi - Dosya Görüntüle';
    });
    assert.deepEqual(await pending, { ok: false, code: 'DOCUMENT_SOURCE_MISMATCH' });
  });
});
