import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { applyDeployment, buildPackage, PRODUCTION_DEPLOYMENT, testDeployment } from "../tools/build.mjs";

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

function filesOf(dir) {
  const out = new Map();
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      if (e.isDirectory()) walk(full);
      else out.set(path.relative(dir, full), fs.readFileSync(full));
    }
  };
  walk(dir);
  return out;
}

test("production and test packages differ only in the deployment origins", () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "norvak-bridge-build-"));
  try {
    const production = buildPackage({ outDir: path.join(root, "production"), deployment: PRODUCTION_DEPLOYMENT });
    const deployment = testDeployment({ apiPort: 8443, sitePort: 9443 });
    const testPackage = buildPackage({ outDir: path.join(root, "test"), deployment });

    const source = JSON.parse(fs.readFileSync(path.join(SOURCE, "manifest.json"), "utf8"));
    assert.deepEqual(production.manifest, source, "the production manifest is the source manifest");
    assert.equal(source.key.length, 392);
    assert.deepEqual(testPackage.manifest.host_permissions, ["https://api.norvak.test:8443/*"]);
    assert.deepEqual(testPackage.manifest.content_scripts[0].matches, ["https://norvak.test:9443/*", "https://www.norvak.test:9443/*"]);
    const { host_permissions: _a, content_scripts: _b, ...restTest } = testPackage.manifest;
    const { host_permissions: _c, content_scripts: _d, ...restProd } = production.manifest;
    assert.deepEqual(restTest, restProd);

    const prodFiles = filesOf(production.dir);
    const testFiles = filesOf(testPackage.dir);
    assert.deepEqual([...testFiles.keys()].sort(), [...prodFiles.keys()].sort());
    for (const size of [16, 32, 48, 128]) {
      const png = prodFiles.get(`icons/icon-${size}.png`);
      assert.equal(png.subarray(1, 4).toString(), "PNG");
      assert.equal(png.readUInt32BE(16), size);
    }
    const origins = /https:\/\/[a-z.]+(:\d+)?/g;
    for (const [name, bytes] of prodFiles) {
      if (!name.endsWith(".js")) {
        if (name !== "manifest.json") assert.deepEqual(testFiles.get(name), bytes, name);
        continue;
      }
      // Erase the origins: what remains must be identical.
      const strip = (b) => b.toString("utf8").replace(origins, "ORIGIN").replace(/Object\.freeze\(\[([^\]]*)\]\)/g, "[$1]").replace(/'ORIGIN'/g, '"ORIGIN"');
      assert.equal(strip(testFiles.get(name)), strip(bytes), name);
    }
    assert.match(testFiles.get("background/constants.js").toString(), /API_ORIGIN = "https:\/\/api\.norvak\.test:8443";/);
    assert.match(testFiles.get("content/norvak-relay.js").toString(), /NORVAK_EXTERNAL_ORIGINS = \["https:\/\/norvak\.test:9443","https:\/\/www\.norvak\.test:9443"\];/);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test("the constant rewrite touches only the deployment constants", () => {
  const dep = { apiOrigin: "https://a.test", uyapOrigin: "https://u.test", siteOrigins: ["https://s.test", "https://www.s.test"] };
  const { text, replaced } = applyDeployment(
    [
      'export const API_ORIGIN = "https://api.norvak.com.tr";',
      "  const UYAP_ORIGIN = 'https://avukat.uyap.gov.tr';",
      'const NOT_UYAP_ORIGIN = "x";',
      "// const API_ORIGIN_NOTE = 1;",
    ].join("\n"),
    dep,
  );
  assert.deepEqual(replaced, ["API_ORIGIN", "UYAP_ORIGIN"]);
  assert.ok(text.includes('export const API_ORIGIN = "https://a.test";'));
  assert.ok(text.includes('  const UYAP_ORIGIN = "https://u.test";'));
  assert.ok(text.includes('const NOT_UYAP_ORIGIN = "x";'));
  assert.throws(() => buildPackage({ outDir: path.join(os.tmpdir(), "never"), deployment: { ...dep, apiOrigin: "http://a.test" } }), /HTTPS/);
});
