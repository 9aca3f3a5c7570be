// Start-up benchmark of the desktop program: time from process start to the sign-in page's first
// paint, and resident memory of all the program's processes right after. Printed, not asserted.
// Run under a display (make bench wraps it in Xvfb): node bench/host-startup.mjs [build-dir] [runs]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const buildDir = resolve(process.argv[2] || 'build');
const runs = Number(process.argv[3] || 5);
const binary = join(buildDir, 'host', 'norvak');

function childrenOf(pid) {
  const all = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      all.push({ pid: Number(entry), ppid });
    } catch { /* process ended meanwhile */ }
  }
  const tree = new Set([pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of all) if (tree.has(p.ppid) && !tree.has(p.pid)) { tree.add(p.pid); grew = true; }
  }
  return [...tree];
}

function rssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

function once() {
  return new Promise((resolveRun, reject) => {
    const home = mkdtempSync(join(tmpdir(), 'norvak-bench-'));
    const env = {
      ...process.env, NORVAK_TEST_EVENTS: '1', HOME: home, XDG_DATA_HOME: join(home, 'd'),
      XDG_CONFIG_HOME: join(home, 'c'), XDG_RUNTIME_DIR: home, QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    };
    const started = process.hrtime.bigint();
    const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('no first paint within 30 s')); }, 30000);
    child.stdout.on('data', (d) => {
      out += d;
      if (!out.includes('first-paint')) return;
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      clearTimeout(timer);
      // Let the page settle, then add up every process of the program.
      setTimeout(() => {
        const pids = childrenOf(child.pid);
        const kib = pids.reduce((sum, p) => sum + rssKiB(p), 0);
        child.kill('SIGTERM');
        child.on('exit', () => { rmSync(home, { recursive: true, force: true }); resolveRun({ ms, kib, processes: pids.length }); });
      }, 1000);
    });
  });
}

const results = [];
for (let i = 0; i < runs; i++) results.push(await once());
const sorted = results.map((r) => r.ms).sort((a, b) => a - b);
const median = sorted[Math.floor(sorted.length / 2)];
const rss = results.map((r) => r.kib / 1024);
console.log(`norvak start-up over ${runs} runs: first paint median ${median.toFixed(0)} ms ` +
  `(min ${sorted[0].toFixed(0)}, max ${sorted[sorted.length - 1].toFixed(0)})`);
console.log(`resident memory after first paint: ${(rss.reduce((a, b) => a + b, 0) / rss.length).toFixed(1)} MiB ` +
  `across ${results[0].processes} processes (mean)`);
