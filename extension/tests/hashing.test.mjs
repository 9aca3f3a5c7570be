import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { canonicalJson, sha256Base64Url } from "../background/hashing.js";
import { encodeMultipart } from "../background/multipart.js";
import { randomId, newInstallationId, isInstallationId, isRequestId } from "../background/ids.js";

test("canonical JSON sorts keys, keeps array order and drops undefined", () => {
  const cases = [
    [{ b: 1, a: 2 }, '{"a":2,"b":1}'],
    [{ z: [3, 1, { y: 1, x: undefined, w: null }] }, '{"z":[3,1,{"w":null,"y":1}]}'],
    // Integer-like keys follow the same comparison as the others, not JavaScript's own key order.
    [{ 9: "a", 10: "b", a: 1 }, '{"10":"b","9":"a","a":1}'],
    [[undefined, "ş"], '[null,"ş"]'],
    [{ text: 'a"b\n' }, '{"text":"a\\"b\\n"}'],
    ["plain", '"plain"'],
  ];
  for (const [input, expected] of cases) assert.equal(canonicalJson(input), expected);
});

test("hashes are base64url SHA-256 without padding over the exact bytes", async () => {
  assert.equal(await sha256Base64Url(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  const text = canonicalJson({ ad: "Çağrı Öztürk" });
  const expected = createHash("sha256").update(Buffer.from(text, "utf8")).digest("base64url");
  assert.equal(await sha256Base64Url(text), expected);
  assert.equal(expected.length, 43);
});

test("random ids and installation ids follow their rules", () => {
  const ids = new Set(Array.from({ length: 50 }, randomId));
  assert.equal(ids.size, 50);
  for (const id of ids) assert.ok(isRequestId(id) && id.length === 24, id);
  const installation = newInstallationId();
  assert.match(installation, /^[0-9a-f]{36}$/);
  assert.ok(isInstallationId(installation));
});

test("multipart encoding is byte-exact and escapes field names", () => {
  const { bytes, contentType } = encodeMultipart(
    [
      { name: "grantToken", value: "tok-123" },
      { name: 'fi"le', fileName: "uyap-belge.pdf", contentType: "application/pdf", bytes: new Uint8Array([0x25, 0x50, 0x00, 0xff]) },
    ],
    "BOUNDARY",
  );
  assert.equal(contentType, "multipart/form-data; boundary=BOUNDARY");
  const expected = Buffer.concat([
    Buffer.from('--BOUNDARY\r\nContent-Disposition: form-data; name="grantToken"\r\n\r\ntok-123\r\n'),
    Buffer.from('--BOUNDARY\r\nContent-Disposition: form-data; name="fi%22le"; filename="uyap-belge.pdf"\r\nContent-Type: application/pdf\r\n\r\n'),
    Buffer.from([0x25, 0x50, 0x00, 0xff]),
    Buffer.from("\r\n--BOUNDARY--\r\n"),
  ]);
  assert.deepEqual(Buffer.from(bytes), expected);
});
