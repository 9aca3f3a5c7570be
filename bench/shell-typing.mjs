// Typing in the real workspace shell: sign in to norvak-service as the office owner, open the new
// client form (ten fields and more, inside the navigation and the top bar), click into a field and
// time each keystroke from the page's keydown to the next render applied. Printed, not asserted.
// Run under a display (make bench wraps it in Xvfb): node bench/shell-typing.mjs [build-dir]
import path from "node:path";

const buildDir = path.resolve(process.argv[2] || "build");
process.env.NORVAK_BUILD_DIR = buildDir;
process.env.QTWEBENGINE_DISABLE_SANDBOX = "1";
const { binaries, signIn, startDesktop, startService } = await import("../tests/window/harness.mjs");

if (!binaries()) {
  console.log("shell-typing: the program is not built in " + buildDir);
  process.exit(0);
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  return { median: v[Math.floor(v.length / 2)], p95: v[Math.min(v.length - 1, Math.floor(v.length * 0.95))] };
}

const service = await startService();
const desktop = await startDesktop(service);
const w = desktop.window;
try {
  await signIn(w, "sahip@demo-hukuk.example");
  await w.eval("location.hash = '#/app/clients/new'; true");
  await w.until("document.querySelectorAll('#app form input, #app form textarea, #app form select').length >= 10", "the new client form", 30000);
  await w.settle(500);
  const fields = await w.eval("document.querySelectorAll('#app form input, #app form textarea, #app form select').length");
  await w.click("#app form input[type=text], #app form input:not([type])");
  await w.eval("document.addEventListener('keydown', () => { window.__keydown = performance.now(); }, true); true");
  const latencies = [];
  const word = "Yılmaz Avukatlık Bürosu Çağrı Öztürk Şişli ";
  for (let i = 0; i < 60; i++) {
    await w.eval("window.__next = norvakNextRender().then(() => performance.now() - window.__keydown); true");
    const ch = word[i % word.length];
    await w.devtools.send("Input.dispatchKeyEvent", { type: "keyDown", text: ch, unmodifiedText: ch, key: ch });
    await w.devtools.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch });
    latencies.push(await w.eval("window.__next"));
  }
  const s = stats(latencies.slice(5)); // the first keystrokes warm the engine up
  console.log(`keystroke to DOM updated, new client form in the workspace shell (${fields} fields): median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (${latencies.length - 5} keystrokes)`);
} finally {
  await desktop.stop();
  await service.stop();
}
