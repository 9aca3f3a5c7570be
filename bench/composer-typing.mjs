// The bulk composer with 50 targets: sign in to norvak-service as the office owner, open the bulk
// tab, add 50 clients as targets through the picker, then time each keystroke in "Ortak konu" (which
// every target follows) from the page's keydown to the next render applied. Then, over the API,
// the service's time to create one 50-target batch. Printed, not asserted.
// Run under a display (make bench wraps it in Xvfb): node bench/composer-typing.mjs [build-dir]
import crypto from "node:crypto";
import { benchHarness, keystrokeLatencies, stats } from "./window-bench.mjs";

const { signIn, startDesktop, startService, SEED_PASSWORD, serviceRequest } = await benchHarness("composer-typing");


const service = await startService();
let desktop = null;
try {
  const login = await serviceRequest(service, "POST", "/auth/login", { body: { credential: "sahip@demo-hukuk.example", password: SEED_PASSWORD } });
  const token = login.body.data.accessToken;
  const memberships = await serviceRequest(service, "GET", "/platform-memberships/current", { token });
  const organizationId = memberships.body.data[0].organizationId;
  const clients = ((await serviceRequest(service, "GET", "/norvak/clients?limit=100", { token, organizationId })).body.data) || [];
  if (clients.length < 50) {
    console.log(`composer-typing: the office has ${clients.length} clients, fewer than 50; nothing measured`);
  } else {
    await typing();
    await batchCreation(token, organizationId, clients.slice(0, 50));
  }
} finally {
  if (desktop) await desktop.stop();
  await service.stop();
}

async function typing() {
  desktop = await startDesktop(service);
  const w = desktop.window;
  await signIn(w, "sahip@demo-hukuk.example");
  await w.eval("location.hash = '#/app/communications/new?tab=bulk'; true");
  await w.until("document.querySelector('#bulk-target')", "the bulk tab", 30000);
  await w.click("#bulk-common-body");
  await w.type("Büromuz 1–3 Ocak arasında kapalıdır.");
  await w.click("#bulk-target");
  // Each pick: open the list and take its first client.
  for (let i = 0; i < 50; i++) {
    await w.press("ArrowDown");
    await w.until("document.querySelector('#bulk-target-list [role=option]')", "the client list");
    await w.press("Enter");
    await w.until(`document.querySelectorAll('.bulk-target').length === ${i + 1}`, `target ${i + 1}`);
  }
  await w.settle(1000);
  await w.click("#bulk-common-subject");
  const latencies = await keystrokeLatencies(w, "Ofis tatili Çağrı Şişli ığ ");
  const followers = await w.eval(`[...document.querySelectorAll('.bulk-target input[id$="-subject"]')].filter((e) => e.value === document.querySelector('#bulk-common-subject').value).length`);
  const s = stats(latencies.slice(5));
  console.log(`keystroke in "Ortak konu" to DOM updated, 50 targets (${followers} following it): median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (${latencies.length - 5} keystrokes)`);
}

async function batchCreation(token, organizationId, targets) {
  const probe = await serviceRequest(service, "POST", "/norvak/notification-event-batches/manual/preview", { body: {} });
  if (probe.status === 404) {
    console.log("composer-typing: the service has no batch routes yet (404); batch creation not measured");
    return;
  }
  const body = {
    common: { topic: "CASE_INFO_CHANGED", title: "Ofis tatili", bodyText: "Büromuz 1–3 Ocak arasında kapalıdır.", channels: ["EMAIL"], sourceVersion: "1" },
    targets: targets.map((c) => ({ targetKey: `target-${c.id}-${crypto.randomUUID()}`, clientId: c.id })),
  };
  const started = performance.now();
  const created = await serviceRequest(service, "POST", "/norvak/notification-event-batches/manual", {
    token, organizationId, body, headers: { "Idempotency-Key": "norvak-notification-batch-" + crypto.randomUUID() },
  });
  const elapsed = performance.now() - started;
  if (created.status >= 300) {
    console.log(`composer-typing: the 50-target batch was refused (${created.status}): ${JSON.stringify(created.body).slice(0, 300)}`);
    return;
  }
  console.log(`service time to create a 50-target batch: ${elapsed.toFixed(1)} ms (${(created.body.data.results || []).length} results)`);
}
