// Sign-in, then the inbox, with the program under valgrind's memcheck: an invalid read, write or
// free with a frame of our own code fails (the sanitizer build cannot see what uninstrumented Qt
// code does with memory of ours). Slow, so it keeps to that one path; run when NORVAK_MEMCHECK=1.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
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

/** The error blocks of a memcheck log whose stack passes through a source file of ours. */
export function ourMemoryErrors(log, root = ROOT) {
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
  return blocks.filter((b) => b.some((l) => ours.some((dir) => l.includes("(" + dir)))).map((b) => b.join("\n"));
}

test("memcheck: sign-in, then the inbox, has no invalid access in our frames", { skip, timeout: 20 * 60 * 1000 }, async () => {
  const logFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "norvak-memcheck-")), "memcheck.log");
  const wrapper = [
    "valgrind", "--tool=memcheck", "--error-limit=no", "--num-callers=40", "--fullpath-after=",
    "--trace-children=no", "--child-silent-after-fork=yes", `--log-file=${logFile}`,
  ];
  const desktop = await startDesktop(service, { wrapper });
  const { window } = desktop;
  try {
    await signIn(window, "sahip@demo-hukuk.example");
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
  const errors = ourMemoryErrors(log);
  assert.deepEqual(errors, [], "memory errors in our code:\n" + errors.join("\n\n"));
  fs.rmSync(path.dirname(logFile), { recursive: true, force: true });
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
  ].join("\n");
  const errors = ourMemoryErrors(log);
  assert.equal(errors.length, 1);
  assert.match(errors[0], /inbox_service\.cpp/);
});
