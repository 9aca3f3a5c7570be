import { test } from "node:test";
import assert from "node:assert/strict";
import {
  failureLine,
  previewSummary,
  progressView,
  selectAllState,
  selectableIds,
  sendButton,
  tick,
} from "../popup/popup-view.js";

const preview = (documents, extra = {}) => ({
  scanId: "scan-0000001",
  caseCount: 1,
  maxSelection: 450,
  selectionLocked: false,
  documents: Array.from({ length: documents }, (_, i) => ({
    externalId: "uyap-ui:" + i,
    title: "Evrak " + i,
    caseNumber: "2025/11",
    court: "Ankara 3. Asliye Hukuk",
    supported: i !== 1,
    alreadyTransferred: i === 2,
  })),
  ...extra,
});

test("with 500 documents the 451st tick is undone and the summary names the limit", () => {
  const p = preview(500);
  const ticked = new Set();
  const ids = selectableIds(p);
  assert.equal(ids.length, 498, "the unsupported and the transferred one are not offered");
  for (const id of ids.slice(0, 450)) assert.equal(tick(ticked, id, true, p.maxSelection), true);
  assert.equal(tick(ticked, ids[450], true, p.maxSelection), false);
  assert.equal(ticked.size, 450);
  assert.equal(
    previewSummary(p, ticked.size),
    "1 dava kaydı · 500 evrak · 450 seçili · 1 evrak önceki parçada aktarıldı · Tek seferde en fazla 450 evrak; kalanları sonraki parçada seçin",
  );
  assert.deepEqual(selectAllState(p, 450), { checked: true, indeterminate: false });
  assert.deepEqual(selectAllState(p, 3), { checked: false, indeterminate: true });
});

test("the send button follows the selection", () => {
  const table = [
    [preview(3), 0, false, { label: "0 seçili belgeyi Norvak’ya gönder", disabled: true }],
    [preview(3), 2, false, { label: "2 seçili belgeyi Norvak’ya gönder", disabled: false }],
    [preview(3), 2, true, { label: "2 seçili belgeyi Norvak’ya gönder", disabled: true }],
    [preview(0), 0, false, { label: "Dosya kayıtlarını Norvak’ya gönder", disabled: false }],
    [preview(3, { selectionLocked: true }), 2, false, { label: "Kalan belgeleri yeniden dene", disabled: false }],
  ];
  for (const [p, ticked, busy, expected] of table) assert.deepEqual(sendButton(p, ticked, busy), expected);
});

test("progress counts stay within what was selected; unlisted failure codes are named", () => {
  const view = progressView({
    selected: 3,
    discovered: 30,
    downloaded: 2,
    uploaded: 5,
    phase: "PAUSED",
    failures: [{ externalId: "a", title: "Karar", code: "HTTP_429" }],
    currentTitle: "Karar",
    attempt: 2,
  });
  assert.deepEqual(view, {
    phase: "Belge aktarımı durduruldu",
    meterMax: 3,
    meterValue: 3,
    counts: "30 evrak bulundu · 3 seçili · 2 UYAP’tan alındı · 3 Norvak’ya ulaştı · 0 başarısız · 0 henüz ulaşmadı",
    current: "Karar · Deneme 2",
  });
  assert.equal(failureLine({ title: "Karar", code: "HTTP_429" }), "Karar: Aktarım tamamlanamadı (HTTP_429).");
  assert.equal(failureLine({ title: "Karar", code: "IMPORT_CLOSED" }), "Karar: Aktarım Norvak’da kapatılmış.");
});
