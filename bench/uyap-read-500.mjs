#!/usr/bin/env node
// Benchmark, run by hand: the UYAP page reader on a case with 500 documents, in Debian's Chromium
// on the fixture portal. Prints the time of each reading and the peak memory of the browser
// (proportional set size summed over its processes, and the page's JavaScript heap). Nothing is asserted.
//
//   node bench/uyap-read-500.mjs [--pause-ms 1500] [--runs 3]
//
// Layouts read:
//   flat     500 documents at the root: one snapshot, no interaction step
//   folders  10 lazy folders of 50 documents: 10 folder steps
//   pager    10 pages of 50 documents: 9 page turns
//   virtual  500 rows in a virtualised scroller: about 65 scroll steps (reduce --pause-ms)
// --pause-ms is the pause after each interaction step (1500 ms on the portal).
import fs from 'node:fs';
import { injectReader, launchBrowser, startPortal } from '../extension/tests/uyap/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const index = args.indexOf(`--${name}`);
  return index >= 0 ? Number(args[index + 1]) : fallback;
};
const pauseMs = option('pause-ms', 1500);
const runs = option('runs', 3);

const LAYOUTS = {
  flat: 'docs=500',
  folders: 'folders=10&perFolder=50&docs=0&lazyMs=50',
  pager: 'docs=500&pageSize=50',
  virtual: 'docs=500&virtual=1',
};

function processTree(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const all = [];
  const visit = (pid) => {
    all.push(pid);
    for (const child of children.get(pid) || []) visit(child);
  };
  visit(rootPid);
  return all;
}

function proportionalBytes(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      // proportional set size: shared pages counted once across the browser's processes
      const match = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (match) total += Number(match[1]) * 1024;
    } catch {
      // the process ended meanwhile
    }
  }
  return total;
}

const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;

const portal = await startPortal();
const { browser, context } = await launchBrowser(portal);
// The browser process is the one started with this run's own resolver rule (it names our port).
const browserPid = fs
  .readdirSync('/proc')
  .filter((entry) => /^\d+$/.test(entry))
  .find((pid) => {
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      return cmdline.includes(portal.hostRules) && !cmdline.includes('--type=');
    } catch {
      return false;
    }
  });
const page = await context.newPage();
const cdp = await context.newCDPSession(page);
await cdp.send('Performance.enable');

console.log(`UYAP reader, 500 documents; pause after each step ${pauseMs} ms; ${runs} run(s) per layout`);
console.log(`Chromium: ${browser.version()}; cores: ${(await import('node:os')).cpus().length}`);
try {
  for (const [layout, query] of Object.entries(LAYOUTS)) {
    if (layout === 'virtual' && pauseMs > 200) {
      console.log(`${layout.padEnd(8)} skipped at this pause (about 65 steps); run with --pause-ms 100`);
      continue;
    }
    for (let run = 1; run <= runs; run += 1) {
      await page.goto(portal.url(`documents.html?${query}`));
      const reader = await injectReader(page, page.mainFrame(), { stepMs: pauseMs });
      const pids = browserPid ? processTree(Number(browserPid)) : [];
      let peakMemory = proportionalBytes(pids);
      let peakHeap = 0;
      const sample = async () => {
        peakMemory = Math.max(peakMemory, proportionalBytes(pids));
        const { metrics } = await cdp.send('Performance.getMetrics');
        const heap = metrics.find((metric) => metric.name === 'JSHeapUsedSize');
        if (heap) peakHeap = Math.max(peakHeap, heap.value);
      };
      const sampler = setInterval(() => sample().catch(() => {}), 50);
      const started = process.hrtime.bigint();
      const reading = await reader.extract(`bench_${layout}_${run}_0000`);
      const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
      clearInterval(sampler);
      await sample();
      const pauses = await reader.pauses();
      const documents = reading.ok ? reading.records.filter((record) => record.kind === 'document').length : 0;
      const outcome = reading.ok ? `${documents} documents` : `failed: ${reading.code}`;
      const readingCost = elapsedMs - pauses * pauseMs;
      console.log(
        `${layout.padEnd(8)} run ${run}: ${elapsedMs.toFixed(0).padStart(7)} ms total, ${String(pauses).padStart(2)} steps, ` +
          `${readingCost.toFixed(0).padStart(5)} ms besides pauses; ${outcome}; ` +
          `browser peak PSS ${mib(peakMemory)}, page JS heap peak ${mib(peakHeap)}`,
      );
    }
  }
} finally {
  await browser.close();
  await portal.close();
}
