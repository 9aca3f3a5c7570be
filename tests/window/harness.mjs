// The real program in a real window: norvak-service with the demo office on loopback, the norvak
// binary of a build folder on the X display of the test run, and a DevTools connection to its page
// through which the tests click, type and read the screen as a person would.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(HERE, "../..");
export const BUILD_DIR = path.resolve(process.env.NORVAK_BUILD_DIR || path.join(ROOT, "build"));
export const SEED_PASSWORD = "Pencere.Test-" + Math.random().toString(36).slice(2, 10);
// Sanitizer and memcheck builds are several times slower: every wait stretches with them.
export const SLOWNESS = Number(process.env.NORVAK_WINDOW_SLOWNESS || 1);

export const DEMO_ROLES = [
  { key: "owner", login: "sahip@demo-hukuk.example" },
  { key: "managing_lawyer", login: "yonetici@demo-hukuk.example" },
  { key: "lawyer", login: "avukat@demo-hukuk.example" },
  { key: "member", login: "uye@demo-hukuk.example" },
  { key: "viewer", login: "goruntuleyici@demo-hukuk.example" },
  { key: "no office", login: "burosuz@demo-hukuk.example" },
];

export function binaries() {
  const service = path.join(BUILD_DIR, "service", "norvak-service");
  const desktop = path.join(BUILD_DIR, "host", "norvak");
  return fs.existsSync(service) && fs.existsSync(desktop) ? { service, desktop } : null;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** norvak-service with the demo seed on free ports; resolves with its deployment file. */
export async function startService({ args = [] } = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "norvak-window-service-"));
  const deployment = path.join(dataDir, "deployment.json");
  const child = spawn(
    binaries().service,
    ["--data", path.join(dataDir, "service"), "--api-port", "0", "--site-port", "0", "--seed", "demo",
      "--seed-password", SEED_PASSWORD, "--pbkdf2-iterations", "1000", "--login-max-failures", "1000",
      "--deployment-out", deployment, ...args],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("norvak-service did not start:\n" + output)), 60000);
    const onData = (chunk) => {
      output += chunk;
      if (/norvak-service ready/.test(output)) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.on("exit", (code) => reject(new Error("norvak-service exited with " + code + ":\n" + output)));
  });
  return {
    deployment,
    dataDir: path.join(dataDir, "service"),
    async stop() {
      child.kill("SIGTERM");
      await new Promise((resolve) => (child.exitCode !== null || child.signalCode ? resolve() : child.once("exit", resolve)));
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** A DevTools protocol connection to one page target. */
class DevTools {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = [];
    socket.on("message", (data) => {
      const message = JSON.parse(data.toString());
      if (message.id && this.waiting.has(message.id)) {
        const { resolve, reject } = this.waiting.get(message.id);
        this.waiting.delete(message.id);
        if (message.error) reject(new Error(message.error.message));
        else resolve(message.result);
      } else if (message.method) {
        for (const listener of this.listeners) listener(message);
      }
    });
    socket.on("close", () => {
      for (const { reject } of this.waiting.values()) reject(new Error("DevTools connection closed"));
      this.waiting.clear();
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  on(listener) {
    this.listeners.push(listener);
  }

  close() {
    this.socket.close();
  }
}

/**
 * Starts the program on the service's deployment. Options: env (extra environment), wrapper (a
 * command and its arguments put in front of the program, e.g. valgrind), program (another copy of it).
 */
export async function startDesktop(service, { env = {}, wrapper = [], program = null } = {}) {
  const port = await freePort();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "norvak-window-home-"));
  for (const dir of [".local/share", ".config", ".cache", "run", "tmp"]) fs.mkdirSync(path.join(home, dir), { recursive: true, mode: 0o700 });
  const command = [...wrapper, program || binaries().desktop, "--deployment", service.deployment];
  const child = spawn(command[0], command.slice(1), {
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...process.env,
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      // A program of its own: another Norvak running for the same user must not take this start over.
      XDG_RUNTIME_DIR: path.join(home, "run"),
      TMPDIR: path.join(home, "tmp"),
      QTWEBENGINE_REMOTE_DEBUGGING: String(port),
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
      ...env,
    },
  });
  let output = "";
  child.stdout.on("data", (c) => (output += c));
  child.stderr.on("data", (c) => (output += c));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  let exit = null;
  exited.then((e) => (exit = e));

  // The page target appears once the window has loaded its page.
  let target = null;
  const deadline = Date.now() + 120000 * SLOWNESS;
  while (!target) {
    if (exit) throw new Error(`norvak exited at start (${JSON.stringify(exit)}):\n${output.slice(-4000)}`);
    if (Date.now() > deadline) throw new Error("norvak's page never appeared:\n" + output.slice(-4000));
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json/list`);
      const list = await res.json();
      target = list.find((t) => t.type === "page" && t.webSocketDebuggerUrl) || null;
    } catch {
      /* not listening yet */
    }
    if (!target) await sleep(250);
  }
  const socket = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  const devtools = new DevTools(socket);
  const window = new Window(devtools, child, () => exit, () => output);
  await window.init();
  return {
    window,
    output: () => output,
    async stop() {
      devtools.close();
      if (!exit) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 30000 * SLOWNESS);
        await exited;
        clearTimeout(timer);
      }
      fs.rmSync(home, { recursive: true, force: true });
      return exit;
    },
  };
}

/** Runs body(window) on a fresh program; fails when the program ended by itself (a crash, an abort). */
export async function withDesktop(service, options, body) {
  const desktop = await startDesktop(service, options);
  try {
    await body(desktop.window);
  } finally {
    const exit = await desktop.stop();
    // Ended by our SIGTERM is fine; ending on its own is not.
    if (exit && exit.signal !== "SIGTERM" && exit.code !== 0)
      throw new Error(`norvak ended by itself (${JSON.stringify(exit)}):\n${desktop.output().slice(-6000)}`);
  }
}

/** What a person sees and does in the window. */
export class Window {
  constructor(devtools, child, exit, output) {
    this.devtools = devtools;
    this.child = child;
    this.exit = exit;
    this.output = output;
    this.problems = [];
  }

  async init() {
    this.devtools.on((m) => {
      if (m.method === "Runtime.exceptionThrown") {
        const d = m.params.exceptionDetails;
        this.problems.push(`unhandled page exception: ${(d.exception && d.exception.description) || d.text}`);
      } else if (m.method === "Runtime.consoleAPICalled" && (m.params.type === "error" || m.params.type === "assert")) {
        this.problems.push(`console ${m.params.type}: ${m.params.args.map((a) => a.value ?? a.description ?? "").join(" ")}`);
      } else if (m.method === "Log.entryAdded" && m.params.entry.level === "error") {
        this.problems.push(`page log error: ${m.params.entry.text} ${m.params.entry.url || ""}`);
      }
    });
    await this.devtools.send("Runtime.enable");
    await this.devtools.send("Log.enable");
    await this.watchMutations();
  }

  async watchMutations() {
    // The time of the page's last DOM change, to wait until a render has settled.
    await this.eval(`(() => {
      if (window.__norvakWatch) return true;
      window.__norvakWatch = true;
      window.__norvakChanged = performance.now();
      new MutationObserver(() => { window.__norvakChanged = performance.now(); })
        .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      return true;
    })()`);
  }

  alive() {
    return !this.exit();
  }

  assertAlive() {
    const e = this.exit();
    if (e) throw new Error(`norvak ended (${JSON.stringify(e)}):\n${this.output().slice(-6000)}`);
  }

  async eval(expression) {
    this.assertAlive();
    const result = await this.devtools.send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
    if (result.exceptionDetails) throw new Error(`evaluation failed: ${result.exceptionDetails.text} in ${expression.slice(0, 200)}`);
    return result.result.value;
  }

  /** Waits until the condition (a page expression) is true. */
  async until(expression, what, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs * SLOWNESS;
    for (;;) {
      if (await this.eval(`!!(${expression})`)) return;
      if (Date.now() > deadline) {
        // The screen's own content says why; the navigation around it would fill the message.
        const main = await this.eval(
          "[...document.querySelectorAll('main [role=alert], main [role=status], main .alert')].map((e) => e.innerText.trim()).filter(Boolean).join(' | ') + '\\n' + (document.querySelector('main')?.innerText ?? '')"
        ).catch(() => "");
        throw new Error(`timed out waiting for ${what}; page shows: ${(main || (await this.text())).slice(0, 1500)}`);
      }
      await sleep(50);
    }
  }

  /** Waits until the page has not changed for a moment (the renders of an action have arrived). */
  async settle(quietMs = 300, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs * SLOWNESS;
    const quiet = quietMs * Math.min(SLOWNESS, 2);
    while (Date.now() < deadline) {
      const since = await this.eval("performance.now() - (window.__norvakChanged || 0)");
      if (since >= quiet) return;
      await sleep(Math.max(30, quiet - since));
    }
    // A page that keeps changing (a spinner, a clock) has settled enough.
  }

  text() {
    return this.eval("document.getElementById('app') ? document.getElementById('app').innerText : document.body.innerText");
  }

  hash() {
    return this.eval("location.hash");
  }

  /**
   * Centre of the first visible element matching the selector, or null. `covered` names what lies on
   * top of that point when something else would take the click (a toast, an overlay).
   */
  async centre(selector) {
    return this.eval(`(() => {
      for (const el of document.querySelectorAll(${JSON.stringify(selector)})) {
        const r = el.getBoundingClientRect();
        if (r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden') {
          el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          const s = el.getBoundingClientRect();
          const x = s.left + s.width / 2, y = s.top + s.height / 2;
          if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return { x, y, covered: 'the window edge (it lies outside the window)' };
          const top = document.elementFromPoint(x, y);
          const covered = top && !el.contains(top) ? (top.className || top.tagName) + '' : null;
          return { x, y, covered };
        }
      }
      return null;
    })()`);
  }

  /** Waits until the element is visible and nothing covers it, as a person waits for a toast to go. */
  async reachable(selector, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs * SLOWNESS;
    for (;;) {
      const point = await this.centre(selector);
      if (point && !point.covered) return point;
      if (Date.now() > deadline) {
        if (!point) throw new Error(`nothing visible to click: ${selector}; page shows: ${(await this.text()).slice(0, 400)}`);
        throw new Error(`${selector} stays covered by ${point.covered}`);
      }
      await sleep(100);
    }
  }

  async clickAt({ x, y }) {
    for (const type of ["mouseMoved", "mousePressed", "mouseReleased"])
      await this.devtools.send("Input.dispatchMouseEvent", { type, x, y, button: type === "mouseMoved" ? "none" : "left", clickCount: type === "mouseMoved" ? 0 : 1 });
  }

  async click(selector) {
    await this.clickAt(await this.reachable(selector));
  }

  /** Types text key by key, `intervalMs` apart, into the focused element. */
  async type(text, intervalMs = 0) {
    for (const ch of text) {
      await this.devtools.send("Input.dispatchKeyEvent", { type: "keyDown", text: ch, unmodifiedText: ch, key: ch });
      await this.devtools.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch });
      if (intervalMs) await sleep(intervalMs);
    }
  }

  async press(key) {
    const codes = { Escape: 27, Tab: 9, Enter: 13 };
    const params = { key, code: key, windowsVirtualKeyCode: codes[key], nativeVirtualKeyCode: codes[key] };
    await this.devtools.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...params, ...(key === "Enter" ? { text: "\r" } : {}) });
    await this.devtools.send("Input.dispatchKeyEvent", { type: "keyUp", ...params });
  }

  /** Fails on what a user must never meet: a crash, the error screen, a page error. */
  async assertHealthy(where) {
    this.assertAlive();
    const shown = await this.text();
    if (shown.includes("Sayfa yüklenemedi")) throw new Error(`error screen at ${where}:\n${shown.slice(0, 800)}`);
    if (this.problems.length) {
      const problems = this.problems.splice(0);
      throw new Error(`page errors at ${where}:\n${problems.join("\n")}`);
    }
  }

  /** axe-core's WCAG 2.2 AA rules on the page as it is now; returns the serious and critical violations. */
  async accessibilityViolations() {
    if (!(await this.eval("typeof axe !== 'undefined'"))) {
      const source = fs.readFileSync(path.join(ROOT, "node_modules/axe-core/axe.min.js"), "utf8");
      await this.eval(source + ";true");
    }
    // "Label in name" is one of axe's experimental rules, off unless named.
    return this.eval(`axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
        rules: { 'label-content-name-mismatch': { enabled: true } } })
      .then((r) => r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.slice(0, 5).map((n) => n.target.join(' ') + ': ' + n.failureSummary) })))`);
  }

  async assertAccessible(where) {
    const violations = await this.accessibilityViolations();
    if (violations.length)
      throw new Error(`accessibility violations at ${where}:\n` + violations.map((v) => `${v.impact} ${v.id} (${v.help}):\n    ${v.nodes.join("\n    ")}`).join("\n"));
  }

  /**
   * Answers the program's native file chooser as a person would: waits for the dialog on the
   * display, types the file names into its name field and presses Enter. Several files are
   * typed quoted, one after another, as the dialog takes them.
   */
  async answerFileChooser(paths, timeoutMs = 15000) {
    const list = Array.isArray(paths) ? paths : [paths];
    const deadline = Date.now() + timeoutMs * SLOWNESS;
    const xdotool = (...args) => execFileSync("xdotool", args, { stdio: ["ignore", "pipe", "ignore"] }).toString().trim();
    let dialog = "";
    while (!dialog) {
      try {
        dialog = xdotool("search", "--onlyvisible", "--name", "^Open$").split("\n")[0];
      } catch {
        /* not shown yet */
      }
      if (!dialog) {
        if (Date.now() > deadline) throw new Error("the file chooser never opened");
        await sleep(100);
      }
    }
    await sleep(200); // the dialog takes the keyboard once it is mapped
    const text = list.length === 1 ? list[0] : list.map((p) => `"${path.basename(p)}"`).join(" ");
    if (list.length > 1) {
      // Several names are relative to the folder the dialog shows: go there first.
      xdotool("type", "--delay", "5", path.dirname(list[0]) + "/");
      xdotool("key", "Return");
      await sleep(300);
    }
    xdotool("type", "--delay", "5", text);
    xdotool("key", "Return");
  }

  async screenshot(file) {
    const { data } = await this.devtools.send("Page.captureScreenshot", { format: "png" });
    fs.writeFileSync(file, Buffer.from(data, "base64"));
  }
}

/** Signs in through the sign-in form, typing as a person would; waits for the workspace or the office access page. */
export async function signIn(window, login, { intervalMs = 0, paste = false } = {}) {
  // paste: each field's text arrives as one input, as from the clipboard (for the memcheck run,
  // where every keystroke crosses a program slowed fifty times).
  const enter = (text) => (paste ? window.devtools.send("Input.insertText", { text }) : window.type(text, intervalMs));
  await window.until("document.querySelector('input[autocomplete=username]')", "the sign-in form", 60000);
  await window.settle();
  await window.click("input[autocomplete=username]");
  if (login) await enter(login);
  await window.click("input[autocomplete=current-password]");
  await enter(SEED_PASSWORD);
  await window.click("#signin-submit");
  await window.until(
    "location.hash.startsWith('#/app') && !location.hash.startsWith('#/app/login') && !document.querySelector('input[autocomplete=current-password]')",
    `the signed-in page of ${login}`,
    60000,
  );
  await window.settle();
}

/** Signs out with the "Çıkış yap" in view, or through the account menu when none is. */
export async function signOut(window) {
  const findSignOut = () =>
    window.eval(`(() => {
      document.querySelectorAll('[data-sign-out-target]').forEach((e) => e.removeAttribute('data-sign-out-target'));
      const item = [...document.querySelectorAll('button, a, [role=menuitem]')].find((el) => el.textContent.trim() === 'Çıkış yap' && el.getClientRects().length);
      if (item) item.setAttribute('data-sign-out-target', '');
      return !!item;
    })()`);
  if (!(await findSignOut())) {
    await window.click('#shell-account-trigger');
    await window.settle(150);
    if (!(await findSignOut())) throw new Error("no 'Çıkış yap' to click; page shows: " + (await window.text()).slice(0, 400));
  }
  await window.click("[data-sign-out-target]");
  await window.until("document.querySelector('input[autocomplete=username]')", "the sign-in form after signing out", 60000);
}

/**
 * One request to the service's API over its own HTTPS, trusting only the run's CA, sent as the
 * desktop program sends it. Resolves with the status and the parsed JSON body: `body` is null and
 * `json` an empty object when the answer is not JSON. organizationId adds the office header;
 * headers adds any other; agent reuses connections across many requests.
 */
export function serviceRequest(service, method, route, { token, organizationId, body, raw, contentType, agent, headers = {} } = {}) {
  const deployment = JSON.parse(fs.readFileSync(service.deployment, "utf8"));
  const url = new URL(deployment.apiPrefix + route, deployment.serverUrl);
  const ca = fs.readFileSync(deployment.caCertificateFile);
  // raw: a body sent as it is (an upload), with its contentType; body: a value sent as JSON.
  const payload = raw !== undefined ? raw : body === undefined ? null : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const request = https.request(
      url,
      {
        method,
        ca,
        ...(agent ? { agent } : {}),
        headers: {
          "x-client-platform": "desktop",
          ...(payload !== null ? { "content-type": contentType || "application/json", "content-length": Buffer.byteLength(payload) } : {}),
          ...(token ? { authorization: "Bearer " + token } : {}),
          ...(organizationId !== undefined && organizationId !== null ? { "x-organization-id": String(organizationId) } : {}),
          ...headers,
        },
      },
      (response) => {
        let text = "";
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () => {
          let parsed = null;
          try {
            parsed = JSON.parse(text);
          } catch {
            // not JSON: an unknown route or an empty answer
          }
          resolve({ status: response.statusCode, body: parsed, json: parsed ?? {} });
        });
      },
    );
    request.on("error", reject);
    if (payload !== null) request.write(payload);
    request.end();
  });
}

/** Signs a demo login in through the API; resolves with its token and its first office. */
export async function apiSignIn(service, login) {
  const answer = await serviceRequest(service, "POST", "/auth/login", { body: { credential: login, password: SEED_PASSWORD } });
  if (answer.status !== 200) throw new Error(`API sign-in of ${login}: ${answer.status} ${JSON.stringify(answer.body)}`);
  const token = answer.body.data.accessToken;
  const memberships = await serviceRequest(service, "GET", "/platform-memberships/current", { token });
  return { token, organizationId: memberships.body?.data?.[0]?.organizationId ?? null };
}

/** A screenshot into NORVAK_SCREENSHOT_DIR when the run asks for them. */
export async function picture(window, name) {
  const dir = process.env.NORVAK_SCREENSHOT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await window.screenshot(path.join(dir, name));
}

/** The service's outbox (every message it would have sent), oldest first. */
export function outbox(service) {
  return JSON.parse(execFileSync(binaries().service, ["outbox", "--data", service.dataDir, "--json"], { encoding: "utf8" }));
}
