// The popup's texts and selection rules, kept apart from the page so that they can be checked
// without a browser. Everything here returns plain text; the page sets it as text only.

const PHASES = {
  QUEUED: "Evraklar sıraya alındı",
  DOWNLOADING: "UYAP belgesi alınıyor",
  DOWNLOADED: "Belge alındı; Norvak’ya aktarım bekleniyor",
  UPLOADING: "Belge Norvak’ya yükleniyor",
  COMPLETED: "Belge aktarımı tamamlandı",
  PAUSED: "Belge aktarımı durduruldu",
};

const FAILURES = {
  DOCUMENT_DOWNLOAD_TIMEOUT: "UYAP indirmesi zaman aşımına uğradı.",
  DOCUMENT_SOURCE_MISMATCH: "Dosya veya evrak ekranı değişti.",
  DOCUMENT_CONTENT_TOO_LARGE: "Dosya 8 MB sınırını aşıyor.",
  DOCUMENT_CONTENT_INVALID: "Geçerli PDF/UDF içeriği alınamadı.",
  DOCUMENT_DOWNLOAD_FAILED: "UYAP dosyayı indiremedi.",
  UNSUPPORTED_DOCUMENT_LAYOUT: "Bu evrakın indirme düğmesi desteklenmiyor.",
  NETWORK_ERROR: "Norvak bağlantısı kurulamadı.",
  REQUEST_TIMEOUT: "Norvak yanıtı zaman aşımına uğradı.",
  PAIRING_REQUIRED: "Norvak bağlantısını yenileyin.",
  UYAP_SECURITY_BLOCKED: "UYAP güvenlik uyarısı nedeniyle aktarım durduruldu. Erişimi kontrol edin.",
  DOCUMENT_RETRY_LIMIT_EXCEEDED: "Bu evrak için üç deneme tamamlandı. UYAP erişimini ve evrağı kontrol edin.",
  DOCUMENT_LIST_INCOMPLETE: "Evrak listesinin tamamı doğrulanamadı. UYAP ekranını kontrol edin.",
  DOCUMENT_GRANT_EXPIRED: "Belge aktarım izni sona erdi. Norvak’da yeniden izin verin.",
  DOCUMENT_UPLOAD_REJECTED: "Norvak belgeyi kabul etmedi; yeniden denenmeyecek.",
  IMPORT_CLOSED: "Aktarım Norvak’da kapatılmış.",
};

export const failureText = (code) =>
  Object.prototype.hasOwnProperty.call(FAILURES, code) ? FAILURES[code] : "Aktarım tamamlanamadı (" + code + ").";

export const failureLine = (failure) => (failure.title || "") + ": " + failureText(failure.code);

const count = (value) => (Number.isInteger(value) && value >= 0 ? value : 0);

/** Phase label, meter, counts line and current document of a progress record. */
export function progressView(progress) {
  const selected = count(progress.selected);
  const uploaded = Math.min(count(progress.uploaded), selected);
  const failures = Array.isArray(progress.failures) ? progress.failures.length : count(progress.failed);
  const failed = Math.min(failures, selected - uploaded);
  const parts = [Math.max(selected, count(progress.discovered)) + " evrak bulundu", selected + " seçili"];
  if (Number.isInteger(progress.downloaded) && progress.downloaded >= 0) parts.push(progress.downloaded + " UYAP’tan alındı");
  parts.push(uploaded + " Norvak’ya ulaştı", failed + " başarısız", selected - uploaded + " henüz ulaşmadı");
  return {
    phase: PHASES[progress.phase] || "UYAP belge aktarımı",
    meterMax: Math.max(selected, 1),
    meterValue: uploaded,
    counts: parts.join(" · "),
    current: progress.currentTitle ? progress.currentTitle + " · Deneme " + count(progress.attempt) : "",
  };
}

/** Identities that may be ticked: supported and not yet transferred. */
export const selectableIds = (preview) =>
  preview.documents.filter((d) => d.supported && !d.alreadyTransferred && d.externalId).map((d) => d.externalId);

/** Ticks `id` when that stays within the limit; answers whether the tick holds. */
export function tick(ticked, id, on, max) {
  if (!on) {
    ticked.delete(id);
    return false;
  }
  if (!ticked.has(id) && ticked.size >= max) return false;
  ticked.add(id);
  return true;
}

export function previewSummary(preview, tickedCount) {
  let text = preview.caseCount + " dava kaydı · " + preview.documents.length + " evrak · " + tickedCount + " seçili";
  const earlier = preview.documents.filter((d) => d.alreadyTransferred).length;
  if (earlier) text += " · " + earlier + " evrak önceki parçada aktarıldı";
  if (preview.documents.length > preview.maxSelection) {
    text += " · Tek seferde en fazla " + preview.maxSelection + " evrak; kalanları sonraki parçada seçin";
  }
  return text;
}

export function documentDetail(doc) {
  let text = doc.caseNumber + " · " + doc.court;
  if (!doc.supported) text += " · Belge kaynağı doğrulanamadı";
  if (doc.alreadyTransferred) text += " · Önceki parçada aktarıldı";
  return text;
}

/** "Tüm uygun evrakları seç": ticked, partly ticked or not. */
export function selectAllState(preview, tickedCount) {
  const selectable = Math.min(selectableIds(preview).length, preview.maxSelection);
  return { checked: selectable > 0 && tickedCount === selectable, indeterminate: tickedCount > 0 && tickedCount !== selectable };
}

export function sendButton(preview, tickedCount, busy) {
  const label = preview.selectionLocked
    ? "Kalan belgeleri yeniden dene"
    : preview.documents.length
      ? tickedCount + " seçili belgeyi Norvak’ya gönder"
      : "Dosya kayıtlarını Norvak’ya gönder";
  const disabled = busy || (preview.documents.length > 0 && tickedCount === 0) || tickedCount > preview.maxSelection;
  return { label, disabled };
}
