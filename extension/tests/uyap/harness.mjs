// Shared harness of the UYAP page reader tests: a loopback HTTPS server for the fixture pages on
// the test UYAP origin, Debian's Chromium through playwright-core, and the reader injected into a
// page the way the browser runs a content script (an isolated world with its own globals).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const EXTENSION_DIR = path.resolve(here, '../..');
export const FIXTURES_DIR = path.join(here, 'fixtures');
export const READER_FILE = path.join(EXTENSION_DIR, 'content/uyap-content.js');

// The production origin written in the sources, and the test origin the tests put in its place.
export const SOURCE_UYAP_ORIGIN = 'https://avukat.uyap.gov.tr';
export const TEST_UYAP_HOST = 'avukat.uyap.test';
export const TEST_UYAP_ORIGIN = `https://${TEST_UYAP_HOST}`;
export const OTHER_HOST = 'baska-site.test';
export const TEST_EXTENSION_ID = 'norvaktestextensionidnorvaktestx';
// A step of the reader waits 1500 ms on the portal; the tests shorten that pause (only that one).
export const TEST_STEP_MS = 60;

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function withTestOrigin(source) {
  const count = source.split(`'${SOURCE_UYAP_ORIGIN}'`).length - 1;
  if (count !== 1) throw new Error(`expected one UYAP origin constant in the source, found ${count}`);
  return source.replace(`'${SOURCE_UYAP_ORIGIN}'`, `'${TEST_UYAP_ORIGIN}'`);
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// Serves the fixture named by the last path segment, whatever folders precede it, so that a
// fixture can be opened under any portal path (for example below a sign-in path segment).
export async function startPortal() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norvak-uyap-portal-'));
  const keyFile = path.join(dir, 'key.pem');
  const certFile = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyFile, '-out', certFile, '-days', '2', '-subj', `/CN=${TEST_UYAP_HOST}`,
    '-addext', `subjectAltName=DNS:${TEST_UYAP_HOST},DNS:${OTHER_HOST}`,
  ], { stdio: 'ignore' });
  const server = https.createServer(
    { key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) },
    (request, response) => {
      const url = new URL(request.url, 'https://fixture');
      const name = path.basename(url.pathname) || 'case-list.html';
      const file = path.join(FIXTURES_DIR, name);
      if (!/^[a-z0-9-]+\.(html|js|css)$/.test(name) || !fs.existsSync(file)) {
        response.writeHead(404, { 'content-type': 'text/plain' });
        response.end('yok');
        return;
      }
      response.writeHead(200, {
        'content-type': CONTENT_TYPES[path.extname(name)],
        'cache-control': 'no-store',
      });
      response.end(fs.readFileSync(file));
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    hostRules: `MAP ${TEST_UYAP_HOST} 127.0.0.1:${port}, MAP ${OTHER_HOST} 127.0.0.1:${port}`,
    url: (pathAndQuery) => `${TEST_UYAP_ORIGIN}/${pathAndQuery.replace(/^\//, '')}`,
    close: async () => {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser(portal) {
  const browser = await chromium.launch({
    executablePath: '/usr/lib/chromium/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, `--host-resolver-rules=${portal.hostRules}`],
  });
  const context = await browser.newContext({ ignoreHTTPSErrors: true, acceptDownloads: true });
  return { browser, context };
}

// What a content script sees of the extension platform, inside the isolated world: the message
// listener registry and the extension id. Only the reader's own 1500 ms pause is shortened.
const runtimeStandIn = (stepMs) => `
(() => {
  const listeners = [];
  const realSetTimeout = globalThis.setTimeout.bind(globalThis);
  globalThis.__norvakPauses = 0;
  globalThis.setTimeout = (callback, ms, ...rest) => {
    if (ms === 1500) { globalThis.__norvakPauses += 1; ms = ${stepMs}; }
    return realSetTimeout(callback, ms, ...rest);
  };
  globalThis.chrome = {
    runtime: {
      id: '${TEST_EXTENSION_ID}',
      onMessage: { addListener: (listener) => listeners.push(listener) },
    },
  };
  globalThis.__norvakListenerCount = () => listeners.length;
  globalThis.__norvakSend = (message, sender) => new Promise((resolve) => {
    let keptOpen = false;
    for (const listener of listeners) {
      if (listener(message, sender, resolve) === true) keptOpen = true;
    }
    if (!keptOpen) resolve('NO_ANSWER');
  });
})();
`;

let readerSource = null;
export function readerSourceText() {
  if (!readerSource) readerSource = withTestOrigin(fs.readFileSync(READER_FILE, 'utf8'));
  return readerSource;
}

// Injects the reader into the given frame's isolated world and returns a handle to talk to it.
const sessions = new WeakMap();
async function cdpSessionOf(page) {
  if (!sessions.has(page)) sessions.set(page, await page.context().newCDPSession(page));
  return sessions.get(page);
}

export async function injectReader(page, frame = page.mainFrame(), { stepMs = TEST_STEP_MS } = {}) {
  const cdp = await cdpSessionOf(page);
  const { frameTree } = await cdp.send('Page.getFrameTree');
  const frames = [];
  const collect = (node) => {
    frames.push(node.frame);
    for (const child of node.childFrames || []) collect(child);
  };
  collect(frameTree);
  const target = frame === page.mainFrame() ? frames[0] : frames.find((f) => f.url === frame.url());
  const { executionContextId } = await cdp.send('Page.createIsolatedWorld', {
    frameId: target.id,
    worldName: 'norvak-uyap-reader',
  });
  const evaluate = async (expression) => {
    const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
      expression,
      contextId: executionContextId,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description || exceptionDetails.text);
    return result.value;
  };
  await evaluate(runtimeStandIn(stepMs));
  const inject = () => evaluate(readerSourceText());
  await inject();
  return {
    evaluate,
    inject,
    send: (message, sender = { id: TEST_EXTENSION_ID }) =>
      evaluate(`__norvakSend(${JSON.stringify(message)}, ${JSON.stringify(sender)})`),
    extract: (requestId = 'scan_request_0001') =>
      evaluate(`__norvakSend(${JSON.stringify({ type: 'CONTENT_EXTRACT', requestId, protocolVersion: 1 })}, { id: '${TEST_EXTENSION_ID}' })`),
    pauses: () => evaluate('__norvakPauses'),
    listenerCount: () => evaluate('__norvakListenerCount()'),
  };
}

// Opens a fixture page in a fresh tab and injects the reader.
export async function openWithReader(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  const reader = await injectReader(page);
  return { page, reader };
}

// ---- the capture function, run in the page's own context as the worker runs it

import { captureUyapDownload } from '../../content/uyap-capture.js';

export const CAPTURE_SOURCE = withTestOrigin(captureUyapDownload.toString());

export function runCapture(page, source, byteLimit, timeoutMs, popupMode) {
  const args = [source, byteLimit, timeoutMs, popupMode]
    .map((value) => (value === undefined ? 'undefined' : JSON.stringify(value)))
    .join(', ');
  return page.evaluate(`(${CAPTURE_SOURCE})(${args})`);
}

// Listeners the page's document and window carry, by event type (what a capture must leave behind).
export async function pageListeners(page) {
  const cdp = await cdpSessionOf(page);
  const counts = {};
  for (const expression of ['document', 'window']) {
    const { result } = await cdp.send('Runtime.evaluate', { expression });
    const { listeners } = await cdp.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
    for (const listener of listeners) {
      const key = `${expression}:${listener.type}`;
      counts[key] = (counts[key] || 0) + 1;
    }
    await cdp.send('Runtime.releaseObject', { objectId: result.objectId });
  }
  return counts;
}
