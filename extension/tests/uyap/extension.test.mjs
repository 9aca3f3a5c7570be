// The reader as the browser really runs it: the unpacked test package loaded into Chromium, the
// content script injected by the extension's worker and asked over the extension's messaging.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { applyDeployment, buildPackage, testDeployment } from '../../tools/build.mjs';
import { CHROMIUM_ARGS, TEST_UYAP_ORIGIN, startPortal } from './harness.mjs';
import { captureUyapDownload } from '../../content/uyap-capture.js';

let portal;
let context;
let worker;
let workDir;
let captureSource;

before(async () => {
  portal = await startPortal();
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'norvak-uyap-extension-'));
  const deployment = testDeployment({});
  assert.equal(deployment.uyapOrigin, TEST_UYAP_ORIGIN);
  // the worker passes the function itself; its text carries the origin the build wrote
  const rewritten = applyDeployment(captureUyapDownload.toString(), deployment);
  assert.deepEqual(rewritten.replaced, ['UYAP_ORIGIN']);
  captureSource = rewritten.text;
  const { dir } = buildPackage({ outDir: path.join(workDir, 'package'), deployment });
  // On the portal the reader is injected under the active-tab grant of the user's toolbar click,
  // which a headless test cannot give; this copy of the test package holds the UYAP test origin
  // as a host permission instead. Nothing else differs.
  const manifestFile = path.join(dir, 'manifest.json');
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  manifest.host_permissions.push(`${TEST_UYAP_ORIGIN}/*`);
  fs.writeFileSync(manifestFile, JSON.stringify(manifest));
  context = await chromium.launchPersistentContext(path.join(workDir, 'profile'), {
    executablePath: '/usr/lib/chromium/chromium',
    headless: true,
    ignoreHTTPSErrors: true,
    args: [
      `--disable-extensions-except=${dir}`,
      `--load-extension=${dir}`,
      ...CHROMIUM_ARGS,
      `--host-resolver-rules=${portal.hostRules}`,
    ],
  });
  worker = context.serviceWorkers()[0] || (await context.waitForEvent('serviceworker'));
});

after(async () => {
  await context?.close();
  await portal?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

function inWorker(body) {
  return worker.evaluate(`(async () => {
    const [tab] = await chrome.tabs.query({ url: '${TEST_UYAP_ORIGIN}/*' });
    ${body}
  })()`);
}

test('the worker injects the reader and reads the case pop-up through extension messaging', async () => {
  const page = await context.newPage();
  await page.goto(portal.url('documents.html?folders=2&perFolder=3&docs=4'));
  const readings = await inWorker(`
    const inject = () => chrome.scripting.executeScript({ target: { tabId: tab.id }, files: ['content/uyap-content.js'] });
    const ask = (requestId) => chrome.tabs.sendMessage(tab.id, { type: 'CONTENT_EXTRACT', requestId, protocolVersion: 1 });
    await inject();
    const first = await ask('e2e_request_0001');
    await inject(); // a second injection must not answer twice
    const second = await ask('e2e_request_0002');
    return [first, second];
  `);
  for (const reading of readings) {
    assert.equal(reading.ok, true, reading.code);
    assert.equal(reading.pageKind, 'documents');
    assert.equal(reading.records.filter((record) => record.kind === 'document').length, 10);
  }
  assert.equal(readings[0].layoutFingerprint, readings[1].layoutFingerprint);
  // the reader's globals live in its own world, not in the page's
  assert.equal(await page.evaluate(() => typeof window.__NORVAK_UYAP_BRIDGE_CONTENT_LOADED__), 'undefined');

  const source = readings[0].records.find((record) => record.kind === 'document');
  const capture = await inWorker(`
    const [result] = await chrome.scripting.executeScript({
      target: { tabId: tab.id },
      world: 'MAIN',
      func: ${captureSource},
      args: [${JSON.stringify({ caseNumber: source.caseNumber, title: source.title, externalDocumentId: source.externalDocumentId })}, 8388608, 60000, true],
    });
    return result.result;
  `);
  assert.equal(capture.ok, true, capture.code);
  assert.equal(capture.fileName, 'uyap-belge.pdf');
  assert.match(Buffer.from(capture.base64, 'base64').toString('latin1'), /^\s*%PDF-1\.7/);
  await page.close();
});
