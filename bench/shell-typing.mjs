// Typing in the real workspace shell: sign in to norvak-service as the office owner, open the new
// client form (ten fields and more, inside the navigation and the top bar), click into a field and
// time each keystroke from the page's keydown to the next render applied. Printed, not asserted.
// Run under a display (make bench wraps it in Xvfb): node bench/shell-typing.mjs [build-dir]
import { benchHarness, keystrokeLatencies, stats } from "./window-bench.mjs";

const { signIn, startDesktop, startService } = await benchHarness("shell-typing");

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
  const latencies = await keystrokeLatencies(w, "Yılmaz Avukatlık Bürosu Çağrı Öztürk Şişli ");
  const s = stats(latencies.slice(5)); // the first keystrokes warm the engine up
  console.log(`keystroke to DOM updated, new client form in the workspace shell (${fields} fields): median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (${latencies.length - 5} keystrokes)`);
} finally {
  await desktop.stop();
  await service.stop();
}
