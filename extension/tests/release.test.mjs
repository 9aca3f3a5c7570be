import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { adler32, crc32, zlibStored } from "../tools/checksums.mjs";
import { CATALOGUE_NAME, extensionIdFromKey, LATEST_NAME, writeRelease } from "../tools/release.mjs";

const CHROMIUM = "/usr/lib/chromium/chromium";
const temp = (name) => fs.mkdtempSync(path.join(os.tmpdir(), name));

// Entries of a zip whose entries are stored, read through the central directory.
function readZip(bytes) {
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = new Map();
  for (let i = 0; i < count; i += 1) {
    assert.equal(bytes.readUInt32LE(at), 0x02014b50);
    const method = bytes.readUInt16LE(at + 10);
    const crc = bytes.readUInt32LE(at + 16);
    const size = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const local = bytes.readUInt32LE(at + 42);
    const name = bytes.subarray(at + 46, at + 46 + nameLength).toString("utf8");
    const dataAt = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    entries.set(name, { method, crc, data: bytes.subarray(dataAt, dataAt + size) });
    at += 46 + nameLength;
  }
  return entries;
}

test("checksums match the known values and zlib's own reading", () => {
  assert.equal(crc32(Buffer.from("123456789")), 0xcbf43926);
  assert.equal(adler32(Buffer.from("Wikipedia")), 0x11e60398);
  for (const size of [0, 1, 65535, 65536, 200000]) {
    const data = crypto.randomBytes(size);
    assert.deepEqual(zlib.inflateSync(zlibStored(data)), data, "size " + size);
  }
});

test("two release builds give the same bytes, and the files agree with each other", () => {
  const first = temp("norvak-release-a-");
  const second = temp("norvak-release-b-");
  try {
    const { files, catalogue } = writeRelease({ outDir: first });
    writeRelease({ outDir: second });
    for (const name of files) assert.deepEqual(fs.readFileSync(path.join(second, name)), fs.readFileSync(path.join(first, name)), name);
    // Only the version that was built: nothing for earlier versions.
    assert.deepEqual(fs.readdirSync(first).sort(), [...files].sort());

    const zip = fs.readFileSync(path.join(first, catalogue.fileName));
    assert.deepEqual(fs.readFileSync(path.join(first, LATEST_NAME)), zip);
    assert.equal(catalogue.sha256, crypto.createHash("sha256").update(zip).digest("hex"));
    assert.equal(catalogue.sizeBytes, zip.length);
    assert.equal(fs.readFileSync(path.join(first, catalogue.fileName + ".sha256"), "utf8"), `${catalogue.sha256}  ${catalogue.fileName}\n`);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(first, CATALOGUE_NAME), "utf8")), catalogue);

    const entries = readZip(zip);
    for (const [name, entry] of entries) {
      assert.equal(entry.method, 0, name);
      assert.equal(entry.crc, crc32(entry.data), name);
    }
    const manifest = JSON.parse(entries.get("manifest.json").data.toString("utf8"));
    assert.equal(catalogue.version, manifest.version);
    assert.equal(catalogue.extensionId, extensionIdFromKey(manifest.key));
    assert.match(catalogue.extensionId, /^[a-p]{32}$/);
    // The icons are real PNGs whose pixels zlib reads back.
    const icon = entries.get("icons/icon-16.png").data;
    const idat = icon.indexOf("IDAT");
    assert.equal(zlib.inflateSync(icon.subarray(idat + 4, idat + 4 + icon.readUInt32BE(idat - 4))).length, 16 * (1 + 16 * 4));
    // An independent zip reader accepts the package.
    const python = ["python3", ["-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(z.testzip())", path.join(first, catalogue.fileName)]];
    assert.equal(execFileSync(...python).toString().trim(), "None");
  } finally {
    fs.rmSync(first, { recursive: true, force: true });
    fs.rmSync(second, { recursive: true, force: true });
  }
});

const noBrowser = fs.existsSync(CHROMIUM) ? false : "Chromium is not installed";

test("Chromium gives the released package the catalogue's extension id", { skip: noBrowser, timeout: 60000 }, async () => {
  const out = temp("norvak-release-c-");
  const unpacked = temp("norvak-release-unpacked-");
  const profile = temp("norvak-release-profile-");
  let context;
  try {
    const { catalogue } = writeRelease({ outDir: out });
    for (const [name, entry] of readZip(fs.readFileSync(path.join(out, catalogue.fileName)))) {
      fs.mkdirSync(path.dirname(path.join(unpacked, name)), { recursive: true });
      fs.writeFileSync(path.join(unpacked, name), entry.data);
    }
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [`--disable-extensions-except=${unpacked}`, `--load-extension=${unpacked}`, "--no-sandbox", "--disable-gpu",
        "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
    const worker = context.serviceWorkers()[0] || (await context.waitForEvent("serviceworker", { timeout: 30000 }));
    assert.equal(new URL(worker.url()).host, catalogue.extensionId);
  } finally {
    if (context) await context.close();
    for (const dir of [out, unpacked, profile]) fs.rmSync(dir, { recursive: true, force: true });
  }
});
