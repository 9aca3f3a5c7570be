#!/usr/bin/env node
// Writes what the desktop program serves under "/downloads/": the production package of the
// extension as a versioned zip and an always-current copy, a ".sha256" file beside each, and the
// release catalogue that names the current one.
//   node extension/tools/release.mjs --out DIR
// Only the version in manifest.json is built: packages of earlier versions were never built here,
// and a package is never made up for a version whose sources are gone.
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildPackage, PRODUCTION_DEPLOYMENT, zipFolder } from "./build.mjs";

export const PACKAGE_PREFIX = "norvak-uyap-bridge-";
export const CATALOGUE_NAME = "norvak-uyap-bridge-release.json";
export const LATEST_NAME = PACKAGE_PREFIX + "latest.zip";

/** The id Chromium gives an extension whose manifest carries this public key. */
export function extensionIdFromKey(key) {
  const der = Buffer.from(key, "base64");
  const hex = crypto.createHash("sha256").update(der).digest("hex").slice(0, 32);
  return [...hex].map((digit) => String.fromCharCode("a".charCodeAt(0) + parseInt(digit, 16))).join("");
}

export function checksumLine(bytes, fileName) {
  return crypto.createHash("sha256").update(bytes).digest("hex") + "  " + fileName + "\n";
}

/** Writes the files into outDir and returns their names with the catalogue. */
export function writeRelease({ outDir }) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "norvak-bridge-release-"));
  try {
    const { dir, manifest } = buildPackage({ outDir: path.join(work, "production"), deployment: PRODUCTION_DEPLOYMENT });
    if (!/^\d+\.\d+\.\d+$/.test(manifest.version)) throw new Error("not a dotted version: " + manifest.version);
    if (typeof manifest.key !== "string" || manifest.key.length === 0) throw new Error("the manifest has no key");
    const zip = zipFolder(dir);
    const fileName = `${PACKAGE_PREFIX}v${manifest.version}.zip`;
    const sha256 = crypto.createHash("sha256").update(zip).digest("hex");
    const catalogue = {
      schemaVersion: 1,
      name: "Norvak UYAP Bridge",
      version: manifest.version,
      extensionId: extensionIdFromKey(manifest.key),
      channel: "limited-beta",
      fileName,
      downloadUrl: "/downloads/" + fileName,
      latestDownloadUrl: "/downloads/" + LATEST_NAME,
      checksumUrl: "/downloads/" + fileName + ".sha256",
      sha256,
      sizeBytes: zip.length,
      browsers: ["Chrome", "Microsoft Edge"],
      manifestVersion: manifest.manifest_version,
      capabilities: { metadataImport: true, documentContentImport: true },
    };
    fs.mkdirSync(outDir, { recursive: true });
    const files = {
      [fileName]: zip,
      [fileName + ".sha256"]: Buffer.from(checksumLine(zip, fileName)),
      [LATEST_NAME]: zip,
      [LATEST_NAME + ".sha256"]: Buffer.from(checksumLine(zip, LATEST_NAME)),
      [CATALOGUE_NAME]: Buffer.from(JSON.stringify(catalogue, null, 2) + "\n"),
    };
    for (const [name, bytes] of Object.entries(files)) {
      // Written whole under a temporary name first, so a stopped build leaves no half file behind.
      const target = path.join(outDir, name);
      fs.writeFileSync(target + ".part", bytes);
      fs.renameSync(target + ".part", target);
    }
    return { files: Object.keys(files), catalogue };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function main() {
  const args = process.argv.slice(2);
  const outIndex = args.indexOf("--out");
  if (outIndex < 0 || !args[outIndex + 1]) {
    console.error("usage: release.mjs --out DIR");
    process.exit(2);
  }
  writeRelease({ outDir: path.resolve(args[outIndex + 1]) });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
