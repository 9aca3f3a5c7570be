#!/usr/bin/env node
// Writes the extension packages from the sources and a set of deployment origins: the production
// package (unpacked folder and zip) and a test package whose only differences are those origins.
//   node extension/tools/build.mjs [--out DIR]           production + test packages (default build/extension)
//   buildPackage({ outDir, deployment })                 used by the tests with their own origins
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { crc32 } from "./checksums.mjs";
import { makeIcon } from "./icons.mjs";

const EXTENSION_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const PACKAGE_DIRS = ["background", "content", "popup"];
const ICON_SIZES = [16, 32, 48, 128];

export const PRODUCTION_DEPLOYMENT = Object.freeze({
  apiOrigin: "https://api.norvak.com.tr",
  siteOrigins: ["https://norvak.com.tr", "https://www.norvak.com.tr"],
  uyapOrigin: "https://avukat.uyap.gov.tr",
});

/** Test origins: the same shape on names the test browser maps to the loopback interface. */
export function testDeployment({ apiPort, sitePort, uyapPort }) {
  return {
    apiOrigin: "https://api.norvak.test" + (apiPort ? ":" + apiPort : ""),
    siteOrigins: ["https://norvak.test", "https://www.norvak.test"].map((o) => o + (sitePort ? ":" + sitePort : "")),
    uyapOrigin: "https://avukat.uyap.test" + (uyapPort ? ":" + uyapPort : ""),
  };
}

function checkOrigin(origin) {
  const url = new URL(origin);
  if (url.protocol !== "https:" || url.origin !== origin) throw new Error("not an HTTPS origin: " + origin);
  return origin;
}

const CONSTANT_RE = /^(\s*(?:export\s+)?const\s+(API_ORIGIN|UYAP_ORIGIN|NORVAK_EXTERNAL_ORIGINS)\s*=\s*)(.+?);\s*$/gm;

/** Rewrites the deployment constants of one script; returns the names it replaced. */
export function applyDeployment(source, deployment) {
  const replaced = [];
  const text = source.replace(CONSTANT_RE, (line, head, name, value) => {
    replaced.push(name);
    if (name === "API_ORIGIN") return head + JSON.stringify(deployment.apiOrigin) + ";";
    if (name === "UYAP_ORIGIN") return head + JSON.stringify(deployment.uyapOrigin) + ";";
    const list = JSON.stringify(deployment.siteOrigins);
    return head + (value.startsWith("Object.freeze") ? "Object.freeze(" + list + ")" : list) + ";";
  });
  return { text, replaced };
}

function listFiles(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...listFiles(full));
    else out.push(full);
  }
  return out.sort();
}

export function buildPackage({ outDir, deployment }) {
  const dep = {
    apiOrigin: checkOrigin(deployment.apiOrigin),
    siteOrigins: deployment.siteOrigins.map(checkOrigin),
    uyapOrigin: checkOrigin(deployment.uyapOrigin),
  };
  if (dep.siteOrigins.length !== 2) throw new Error("the public site has exactly two origins");
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });

  const manifest = JSON.parse(fs.readFileSync(path.join(EXTENSION_DIR, "manifest.json"), "utf8"));
  manifest.host_permissions = [dep.apiOrigin + "/*"];
  manifest.content_scripts = manifest.content_scripts.map((script) =>
    script.js.includes("content/norvak-relay.js") ? { ...script, matches: dep.siteOrigins.map((o) => o + "/*") } : script,
  );
  fs.writeFileSync(path.join(outDir, "manifest.json"), JSON.stringify(manifest, null, 2) + "\n");

  for (const dir of PACKAGE_DIRS) {
    const from = path.join(EXTENSION_DIR, dir);
    if (!fs.existsSync(from)) continue;
    for (const file of listFiles(from)) {
      const rel = path.relative(EXTENSION_DIR, file);
      const target = path.join(outDir, rel);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      if (file.endsWith(".js")) {
        const { text } = applyDeployment(fs.readFileSync(file, "utf8"), dep);
        fs.writeFileSync(target, text);
      } else {
        fs.copyFileSync(file, target);
      }
    }
  }
  // A package for other origins must not keep any production origin (a script the rewrite missed).
  const production = [PRODUCTION_DEPLOYMENT.apiOrigin, PRODUCTION_DEPLOYMENT.uyapOrigin, ...PRODUCTION_DEPLOYMENT.siteOrigins];
  const foreign = production.filter((origin) => ![dep.apiOrigin, dep.uyapOrigin, ...dep.siteOrigins].includes(origin));
  for (const file of listFiles(outDir)) {
    if (!/\.(js|json|html)$/.test(file)) continue;
    const text = fs.readFileSync(file, "utf8");
    const left = foreign.find((origin) => text.includes(origin));
    if (left) throw new Error(path.relative(outDir, file) + " still names " + left);
  }
  fs.mkdirSync(path.join(outDir, "icons"), { recursive: true });
  for (const size of ICON_SIZES) fs.writeFileSync(path.join(outDir, "icons", `icon-${size}.png`), makeIcon(size));
  return { dir: outDir, manifest };
}

// A zip of a folder with stored (uncompressed) entries in name order and one fixed timestamp, so equal
// inputs give equal bytes whatever Node or zlib builds it. The embedded assets compress it anyway.
export function zipFolder(dir) {
  const entries = [];
  const central = [];
  let offset = 0;
  const DOS_TIME = 0;
  const DOS_DATE = (2024 - 1980) << 9 | 1 << 5 | 1;
  for (const file of listFiles(dir)) {
    const name = Buffer.from(path.relative(dir, file).split(path.sep).join("/"), "utf8");
    const data = fs.readFileSync(file);
    const packed = data;
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(0, 8);
    local.writeUInt16LE(DOS_TIME, 10);
    local.writeUInt16LE(DOS_DATE, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    entries.push(local, name, packed);
    const head = Buffer.alloc(46);
    head.writeUInt32LE(0x02014b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(20, 6);
    head.writeUInt16LE(0x0800, 8);
    head.writeUInt16LE(0, 10);
    head.writeUInt16LE(DOS_TIME, 12);
    head.writeUInt16LE(DOS_DATE, 14);
    head.writeUInt32LE(crc, 16);
    head.writeUInt32LE(packed.length, 20);
    head.writeUInt32LE(data.length, 24);
    head.writeUInt16LE(name.length, 28);
    head.writeUInt32LE(offset, 42);
    central.push(head, name);
    offset += local.length + name.length + packed.length;
  }
  const centralBytes = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(central.length / 2, 8);
  end.writeUInt16LE(central.length / 2, 10);
  end.writeUInt32LE(centralBytes.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...entries, centralBytes, end]);
}

function main() {
  const args = process.argv.slice(2);
  const outIndex = args.indexOf("--out");
  const out = path.resolve(outIndex >= 0 ? args[outIndex + 1] : path.join(EXTENSION_DIR, "..", "build", "extension"));
  const production = buildPackage({ outDir: path.join(out, "production"), deployment: PRODUCTION_DEPLOYMENT });
  const zipName = `norvak-uyap-bridge-v${production.manifest.version}.zip`;
  fs.writeFileSync(path.join(out, zipName), zipFolder(production.dir));
  buildPackage({ outDir: path.join(out, "test"), deployment: testDeployment({}) });
  console.log("extension packages written to " + out + " (" + zipName + ", test/)");
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
