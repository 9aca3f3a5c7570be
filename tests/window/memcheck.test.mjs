// Sign-in, then the inbox, with the program under valgrind's memcheck: an invalid read, write or
// free with a frame of our own code fails (the sanitizer build cannot see what uninstrumented Qt
// code does with memory of ours). Slow, so it keeps to that one path; run when NORVAK_MEMCHECK=1.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { binaries, ROOT, signIn, startDesktop, startService } from "./harness.mjs";

const skip = !process.env.NORVAK_MEMCHECK ? "NORVAK_MEMCHECK is not set" : binaries() ? false : "the program is not built";
let service;

before(async () => {
  if (!skip) service = await startService();
});
after(async () => {
  if (service) await service.stop();
});

/**
 * The error blocks of a memcheck log whose stack passes through code of ours: a source file of ours
 * or, where line information is absent, the program itself (only our code is linked into it).
 */
export function ourMemoryErrors(log, root = ROOT, program = null) {
  const blocks = [];
  let current = null;
  for (const raw of log.split("\n")) {
    const line = raw.replace(/^==\d+== ?/, "");
    if (/^(Invalid (read|write|free)|Mismatched free|Source and destination overlap)/.test(line)) {
      current = [line];
      blocks.push(current);
    } else if (current && line.trim() === "") {
      current = null;
    } else if (current) {
      current.push(line);
    }
  }
  const ours = ["app", "host", "service"].map((dir) => path.join(root, dir) + path.sep);
  const inProgram = program ? "(in " + program + ")" : null;
  // The error's own stack only (not where the block was allocated or freed), and not `main`,
  // which stands at the bottom of every stack of the program.
  const ownStack = (b) => b.slice(0, b.findIndex((l) => /^\s*Address /.test(l)) >>> 0);
  const ourFrame = (l) => !/: main \(/.test(l) && (ours.some((dir) => l.includes("(" + dir)) || (inProgram && l.includes(inProgram)));
  return blocks.filter((b) => ownStack(b).some(ourFrame)).map((b) => b.join("\n"));
}

test("memcheck: sign-in, then the inbox, has no invalid access in our frames", { skip, timeout: 20 * 60 * 1000 }, async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "norvak-memcheck-"));
  const logFile = path.join(work, "memcheck.log");
  // Valgrind 3.19 cannot read clang 16's DWARF 5 line tables: it runs a copy without them, whose
  // frames still name our functions.
  const program = path.join(work, "norvak");
  execFileSync("objcopy", ["--strip-debug", binaries().desktop, program]);
  const wrapper = [
    // Only invalid accesses are looked for: without tracking undefined values memcheck runs about
    // twice as fast.
    "valgrind", "--tool=memcheck", "--undef-value-errors=no", "--error-limit=no", "--num-callers=40", "--fullpath-after=",
    "--trace-children=no", "--child-silent-after-fork=yes", `--log-file=${logFile}`,
  ];
  const desktop = await startDesktop(service, { wrapper, program });
  const { window } = desktop;
  try {
    await signIn(window, "sahip@demo-hukuk.example", { paste: true });
    for (const href of ["#/app/notifications", "#/app/overview", "#/app/notifications"]) {
      await window.click(`a[href="${href}"]`);
      await window.until(`location.hash === ${JSON.stringify(href)}`, href, 120000);
      await window.settle(1500);
      await window.assertHealthy(href);
    }
  } finally {
    await desktop.stop();
  }
  const log = fs.readFileSync(logFile, "utf8");
  assert.match(log, /Memcheck/, "valgrind ran");
  const errors = ourMemoryErrors(log, ROOT, program);
  assert.deepEqual(errors, [], "memory errors in our code:\n" + errors.join("\n\n"));
  fs.rmSync(work, { recursive: true, force: true });
});

test("memcheck log reader finds an invalid read through our frames and ignores others", () => {
  const log = [
    "==7== Invalid read of size 4",
    "==7==    at 0x1: QUrlQuery::~QUrlQuery() (in /usr/lib/libQt6Core.so.6)",
    `==7==    by 0x2: norvak::InboxService::getNotifications() (${ROOT}/app/core/realtime/inbox_service.cpp:88)`,
    "==7== ",
    "==7== Invalid write of size 8",
    "==7==    at 0x3: something (in /usr/lib/libQt6WebEngineCore.so.6)",
    "==7== ",
    "==7== Invalid free() / delete / delete[] / realloc()",
    "==7==    at 0x4: operator delete(void*) (in /usr/libexec/valgrind/vgpreload_memcheck-amd64-linux.so)",
    "==7==    by 0x5: norvak::ui::Router::retireScreen() (in /tmp/m/norvak)",
    "==7== ",
    // The loader's own reads under Qt's start-up: our `main` is at the bottom, and our code only
    // allocated the block.
    "==7== Invalid read of size 8",
    "==7==    at 0x6: strncmp (string/strcmp-sse2.S:162)",
    "==7==    by 0x7: QOpenGLContext::create() (in /usr/lib/x86_64-linux-gnu/libQt6Gui.so.6.4.2)",
    "==7==    by 0x8: main (in /tmp/m/norvak)",
    "==7==  Address 0x9 is 9 bytes inside a block of size 15 alloc'd",
    "==7==    at 0xa: malloc (in /usr/libexec/valgrind/vgpreload_memcheck-amd64-linux.so)",
    "==7==    by 0xb: norvak::shell::Workspace::install() (in /tmp/m/norvak)",
    "==7== ",
  ].join("\n");
  const errors = ourMemoryErrors(log, ROOT, "/tmp/m/norvak");
  assert.equal(errors.length, 2);
  assert.match(errors[0], /inbox_service\.cpp/);
  assert.match(errors[1], /retireScreen/);
});
