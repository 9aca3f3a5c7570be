// Real-browser test harness: norvak-service on loopback, a fault-injecting HTTPS proxy in front of
// it, the test package built for their ports, and Debian's Chromium with the extension loaded.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import https from "node:https";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { buildPackage, testDeployment } from "../../tools/build.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, "../../..");
export const CHROMIUM = "/usr/lib/chromium/chromium";

export function serviceBinary() {
  const buildDir = process.env.NORVAK_BUILD_DIR || path.join(ROOT, "build");
  const binary = path.join(buildDir, "service", "norvak-service");
  return fs.existsSync(binary) ? binary : null;
}

export const SEED_PASSWORD = "Bridge.Test-" + Math.random().toString(36).slice(2, 10);

/** Starts norvak-service with the demo seed on free ports; resolves when it prints its ready line. */
export async function startService() {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "norvak-bridge-service-"));
  const child = spawn(
    serviceBinary(),
    ["--data", dataDir, "--api-port", "0", "--site-port", "0", "--seed", "demo", "--seed-password", SEED_PASSWORD, "--pbkdf2-iterations", "1000"],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("norvak-service did not start:\n" + output)), 30000);
    const onData = (chunk) => {
      output += chunk;
      const match = /norvak-service ready api=(\S+) site=(\S+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve({ apiOrigin: match[1], siteOrigin: match[2] });
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.on("exit", (code) => reject(new Error("norvak-service exited with " + code + ":\n" + output)));
  });
  return {
    ...ready,
    dataDir,
    apiPort: Number(new URL(ready.apiOrigin).port),
    sitePort: Number(new URL(ready.siteOrigin).port),
    async stop() {
      child.kill("SIGTERM");
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** A JSON request to the service from the test itself (the CA is the service's own). */
export function serviceRequest(origin, method, pathName, { body, headers = {} } = {}) {
  const url = new URL(pathName, origin);
  const data = body === undefined ? null : Buffer.from(typeof body === "string" ? body : JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const req = https.request(
      url,
      {
        method,
        rejectUnauthorized: false,
        headers: { Accept: "application/json", ...(data ? { "Content-Type": "application/json", "Content-Length": data.length } : {}), ...headers },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          let json = null;
          try {
            json = JSON.parse(text);
          } catch {}
          resolve({ status: res.statusCode, json, text, headers: res.headers });
        });
      },
    );
    req.on("error", reject);
    if (data) req.write(data);
    req.end();
  });
}

/** Signs a manager of the demo office in and returns what a page needs to ask for pairing codes. */
export async function signInManager(service, credential = "yonetici@demo-hukuk.example") {
  const login = await serviceRequest(service.apiOrigin, "POST", "/api/auth/login", { body: { credential, password: SEED_PASSWORD } });
  if (login.status !== 200) throw new Error("sign-in failed: " + login.text);
  const accessToken = login.json.data.accessToken;
  const memberships = await serviceRequest(service.apiOrigin, "GET", "/api/platform-memberships/current", {
    headers: { Authorization: "Bearer " + accessToken },
  });
  const first = memberships.json.data[0];
  const organizationId = String(first.organizationId ?? first.organization?.id ?? first.id);
  return { accessToken, organizationId };
}

export async function createPairingToken(service, manager) {
  const answer = await serviceRequest(service.apiOrigin, "POST", "/api/norvak/integrations/uyap/pairing-tokens", {
    body: {},
    headers: { Authorization: "Bearer " + manager.accessToken, "x-organization-id": manager.organizationId },
  });
  if (answer.status !== 201 && answer.status !== 200) throw new Error("pairing token failed: " + answer.text);
  return answer.json.data.pairingToken;
}

export async function listConnections(service, manager) {
  const answer = await serviceRequest(service.apiOrigin, "GET", "/api/norvak/integrations/uyap/connections", {
    headers: { Authorization: "Bearer " + manager.accessToken, "x-organization-id": manager.organizationId },
  });
  return answer.json.data;
}

function findTlsPair(dataDir) {
  const tls = path.join(dataDir, "tls");
  return { key: fs.readFileSync(path.join(tls, "server-key.pem")), cert: fs.readFileSync(path.join(tls, "server.pem")) };
}

/**
 * An HTTPS proxy on loopback in front of the service, standing where the extension expects its API.
 * `faults` is a queue of what to do with the next matching requests:
 *   { respond: { status, headers, json } }   answer without forwarding
 *   { tamperBody: (buffer) => buffer }         change the body on its way to the service
 *   { headers: (headers) => headers }          change the headers on their way
 *   { destroy: true }                          the service is unreachable (connection dropped)
 *   { dropAnswer: true }                       forwarded, but the answer never arrives
 * Every request forwarded is recorded in `seen` (method, path, headers, body).
 */
export async function startProxy(service) {
  const { key, cert } = findTlsPair(service.dataDir);
  const faults = [];
  const seen = [];
  const proxy = { offline: false };
  const server = https.createServer({ key, cert }, (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      let body = Buffer.concat(chunks);
      let headers = { ...req.headers };
      delete headers.host;
      if (proxy.offline) {
        req.socket.destroy();
        return;
      }
      const fault = faults.length && (!faults[0].match || faults[0].match(req)) ? faults.shift() : null;
      seen.push({ method: req.method, path: req.url, headers: { ...req.headers }, body, fault: Boolean(fault), at: Date.now() });
      if (fault && fault.respond) {
        const r = fault.respond;
        res.writeHead(r.status, { "Content-Type": "application/json", ...(r.headers || {}) });
        res.end(JSON.stringify(r.json ?? { success: false, message: "", statusCode: r.status }));
        return;
      }
      if (fault && fault.destroy) {
        req.socket.destroy();
        return;
      }
      if (fault && fault.tamperBody) body = fault.tamperBody(body);
      if (fault && fault.headers) headers = fault.headers(headers);
      headers["content-length"] = String(body.length);
      const upstream = https.request(
        { host: "127.0.0.1", port: service.apiPort, path: req.url, method: req.method, headers, rejectUnauthorized: false },
        (up) => {
          if (fault && fault.dropAnswer) {
            // The service did the work; its answer is lost on the way back.
            up.resume();
            up.on("end", () => req.socket.destroy());
            return;
          }
          res.writeHead(up.statusCode, up.headers);
          up.pipe(res);
        },
      );
      upstream.on("error", () => {
        res.destroy();
      });
      upstream.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  Object.assign(proxy, {
    port: server.address().port,
    faults,
    seen,
    /** Sends a request recorded earlier once more, byte for byte. */
    replay(entry) {
      const headers = { ...entry.headers };
      delete headers.host;
      return serviceRequest(service.apiOrigin, entry.method, entry.path, { body: entry.body.toString("utf8"), headers });
    },
    stop: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  });
  return proxy;
}

/** Builds the test package for these ports and starts Chromium with it. */
/**
 * `uyapPauseMs` shortens UYAP's own pauses (1500 ms between steps) in the test package; with it the
 * package may also reach the test UYAP origin without the user's click on the toolbar button, which
 * a test browser cannot give.
 */
export async function launchBrowser({ apiPort, sitePort, uyapPort = 0, uyapPauseMs = 0 }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "norvak-bridge-browser-"));
  const extensionDir = path.join(root, "extension");
  const deployment = testDeployment({ apiPort, sitePort, uyapPort });
  buildPackage({ outDir: extensionDir, deployment });
  if (uyapPauseMs) {
    const manifestFile = path.join(extensionDir, "manifest.json");
    const manifest = JSON.parse(fs.readFileSync(manifestFile, "utf8"));
    manifest.host_permissions.push(deployment.uyapOrigin + "/*");
    fs.writeFileSync(manifestFile, JSON.stringify(manifest, null, 2));
    for (const file of ["content/uyap-capture.js", "content/uyap-content.js", "background/import-transfer.js"]) {
      const target = path.join(extensionDir, file);
      const text = fs.readFileSync(target, "utf8").replace(/((?:STEP_PAUSE_MS|UYAP_REQUEST_INTERVAL_MS) = )1500;/g, `$1${uyapPauseMs};`);
      fs.writeFileSync(target, text);
    }
  }
  const ctx = await chromium.launchPersistentContext(path.join(root, "profile"), {
    executablePath: CHROMIUM,
    headless: true,
    ignoreHTTPSErrors: true,
    args: [
      "--disable-extensions-except=" + extensionDir,
      "--load-extension=" + extensionDir,
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Test origins only: the service's certificate names 127.0.0.1, not these hosts.
      "--ignore-certificate-errors",
      "--host-resolver-rules=MAP api.norvak.test 127.0.0.1, MAP norvak.test 127.0.0.1, MAP www.norvak.test 127.0.0.1, MAP evil.test 127.0.0.1, MAP avukat.uyap.test 127.0.0.1, EXCLUDE localhost",
    ],
  });
  let worker = ctx.serviceWorkers()[0] || (await ctx.waitForEvent("serviceworker"));
  const extensionId = new URL(worker.url()).host;
  const cdp = await ctx.browser().newBrowserCDPSession();
  return {
    ctx,
    deployment,
    extensionId,
    cdp,
    get worker() {
      return ctx.serviceWorkers().find((w) => w.url().startsWith("chrome-extension://" + extensionId)) || worker;
    },
    /** Stops the extension's worker the way the browser does when it is idle. */
    async stopWorker() {
      const page = ctx.pages()[0] || (await ctx.newPage());
      const session = await ctx.newCDPSession(page);
      await session.send("ServiceWorker.enable");
      await session.send("ServiceWorker.stopAllWorkers");
      await session.detach();
      const url = `chrome-extension://${extensionId}/background/service-worker.js`;
      for (let i = 0; i < 50; i += 1) {
        const { targetInfos } = await cdp.send("Target.getTargets");
        if (!targetInfos.some((t) => t.type === "service_worker" && t.url === url)) return;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error("the extension's worker did not stop");
    },
    async wakeWorker() {
      const page = await ctx.newPage();
      await page.goto(`chrome-extension://${extensionId}/popup/popup.html`);
      await page.close();
      worker = ctx.serviceWorkers()[0] || (await ctx.waitForEvent("serviceworker"));
      return worker;
    },
    async close() {
      await ctx.close();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the real toolbar popup (it has no tab, as the worker requires) and returns a handle that
 * evaluates expressions in it through the DevTools protocol.
 */
export async function openPopup(browser) {
  const url = `chrome-extension://${browser.extensionId}/popup/popup.html`;
  const popupTargets = async () =>
    (await browser.cdp.send("Target.getTargets")).targetInfos.filter((t) => t.url === url && t.type === "page");
  // The browser opens the popup only over a focused window and not while the last one is closing.
  for (let attempt = 1; ; attempt += 1) {
    const page = browser.ctx.pages().find((p) => !p.isClosed());
    if (page) await page.bringToFront();
    try {
      await browser.worker.evaluate(() => chrome.action.openPopup());
      break;
    } catch (error) {
      if (attempt >= 30) throw error;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  let target;
  for (let i = 0; i < 50 && !target; i += 1) {
    [target] = await popupTargets();
    if (!target) await new Promise((r) => setTimeout(r, 100));
  }
  if (!target) throw new Error("popup did not open");
  const { sessionId } = await browser.cdp.send("Target.attachToTarget", { targetId: target.targetId, flatten: false });
  let nextId = 1;
  const pending = new Map();
  const onMessage = ({ sessionId: from, message }) => {
    if (from !== sessionId) return;
    const parsed = JSON.parse(message);
    if (parsed.id && pending.has(parsed.id)) {
      pending.get(parsed.id)(parsed);
      pending.delete(parsed.id);
    }
  };
  browser.cdp.on("Target.receivedMessageFromTarget", onMessage);
  const send = (method, params) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, (reply) => (reply.error ? reject(new Error(reply.error.message)) : resolve(reply.result)));
      browser.cdp.send("Target.sendMessageToTarget", { sessionId, message: JSON.stringify({ id, method, params }) }).catch(reject);
    });
  const evaluate = async (expression) => {
    const result = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
    if (result.exceptionDetails) throw new Error(result.exceptionDetails.exception?.description || result.exceptionDetails.text);
    return result.result.value;
  };
  return {
    evaluate,
    /** Sends a message as the popup does and returns the worker's reply. */
    ask: (type, payload) =>
      evaluate(
        `chrome.runtime.sendMessage(${JSON.stringify({ type, requestId: "popup-" + Date.now().toString(36) + Math.random().toString(36).slice(2, 8), ...(payload ? { payload } : {}) })})`,
      ),
    async close() {
      browser.cdp.off("Target.receivedMessageFromTarget", onMessage);
      await browser.cdp.send("Target.closeTarget", { targetId: target.targetId }).catch(() => {});
      for (let i = 0; i < 50 && (await popupTargets()).length > 0; i += 1) await new Promise((r) => setTimeout(r, 50));
    },
  };
}
