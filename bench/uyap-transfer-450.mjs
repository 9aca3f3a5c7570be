#!/usr/bin/env node
// Benchmark, run by hand: the bridge worker's import of 450 picked documents into norvak-service on
// loopback (HTTPS, signed calls, one staged upload per document). UYAP's own pauses (1500 ms before
// each download) are counted, not waited, and reported separately; the time printed is what the
// import costs beyond them. Peak memory is the Node process's resident set and JavaScript heap,
// sampled while the import runs. Nothing is asserted.
//
//   node bench/uyap-transfer-450.mjs [build-dir] [--documents 450]
import path from "node:path";
import { createPairingToken, signInManager, startService } from "../extension/tests/browser/harness.mjs";
import { casePage, closeConnections, liveWorker } from "../extension/tests/helpers/live-worker.mjs";

const args = process.argv.slice(2);
if (args[0] && !args[0].startsWith("--")) process.env.NORVAK_BUILD_DIR = path.resolve(args[0]);
const index = args.indexOf("--documents");
const documents = index >= 0 ? Number(args[index + 1]) : 450;

const service = await startService();
try {
  const manager = await signInManager(service);
  const pauses = [];
  const live = liveWorker(service, { records: casePage(documents, "2025/900"), pauses });
  await live.popup("POPUP_EXCHANGE_PAIRING", { pairingToken: await createPairingToken(service, manager) });
  const scanned = await live.popup("POPUP_SCAN_IMPORT");
  const preview = scanned.data.importPreview;
  const selection = { scanId: preview.scanId, selectedDocumentIds: preview.documents.map((d) => d.externalId) };

  let peakRss = 0;
  let peakHeap = 0;
  const sample = () => {
    const m = process.memoryUsage();
    peakRss = Math.max(peakRss, m.rss);
    peakHeap = Math.max(peakHeap, m.heapUsed);
  };
  const sampler = setInterval(sample, 20);
  const started = performance.now();
  const reply = await live.popup("POPUP_IMPORT_SELECTION", selection);
  const elapsed = performance.now() - started;
  clearInterval(sampler);
  sample();
  if (!reply.ok || !reply.data.sessionId) throw new Error("import did not complete: " + JSON.stringify(reply).slice(0, 400));
  const waited = pauses.reduce((a, b) => a + b, 0);
  const mb = (n) => (n / 1048576).toFixed(1) + " MiB";
  console.log(`documents picked:              ${documents}`);
  console.log(`uploaded:                      ${reply.data.importProgress.uploaded}`);
  console.log(`time beyond UYAP's pauses:     ${(elapsed / 1000).toFixed(2)} s (${(elapsed / documents).toFixed(1)} ms a document)`);
  console.log(`UYAP pauses a real run adds:   ${(waited / 1000).toFixed(1)} s (${pauses.length} downloads)`);
  console.log(`peak worker memory:            rss ${mb(peakRss)}, heap ${mb(peakHeap)}`);
} finally {
  closeConnections();
  await service.stop();
}
