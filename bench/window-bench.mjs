// What the real-window benchmarks share: the window harness for a build folder, the median and
// 95th percentile of a run, and keystroke timing from the page's keydown to the next render applied.
import path from "node:path";

/** The window harness for the build folder in argv[2]; exits quietly when the program is not built. */
export async function benchHarness(name) {
  const buildDir = path.resolve(process.argv[2] || "build");
  process.env.NORVAK_BUILD_DIR = buildDir;
  process.env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  const harness = await import("../tests/window/harness.mjs");
  if (!harness.binaries()) {
    console.log(`${name}: the program is not built in ${buildDir}`);
    process.exit(0);
  }
  return harness;
}

export function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  return { median: v[Math.floor(v.length / 2)], p95: v[Math.min(v.length - 1, Math.floor(v.length * 0.95))] };
}

/**
 * Types count characters of word (repeated) into the focused field, one keystroke at a time, and
 * answers each keystroke's time from keydown to the next render applied. afterEach(i) runs after
 * keystroke i (to clear a box, for instance).
 */
export async function keystrokeLatencies(w, word, { count = 60, afterEach = null } = {}) {
  await w.eval("document.addEventListener('keydown', () => { window.__keydown = performance.now(); }, true); true");
  const latencies = [];
  for (let i = 0; i < count; i++) {
    await w.eval("window.__next = norvakNextRender().then(() => performance.now() - window.__keydown); true");
    const ch = word[i % word.length];
    await w.devtools.send("Input.dispatchKeyEvent", { type: "keyDown", text: ch, unmodifiedText: ch, key: ch });
    await w.devtools.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch });
    latencies.push(await w.eval("window.__next"));
    if (afterEach) await afterEach(i);
  }
  return latencies;
}
