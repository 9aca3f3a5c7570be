// The toolbar popup: shows the worker's status snapshot and sends the user's requests to it.
import { NORVAK_EXTERNAL_ORIGINS } from "../background/constants.js";
import { isToken, randomId } from "../background/ids.js";
import {
  documentDetail,
  failureLine,
  previewSummary,
  progressView,
  selectAllState,
  selectableIds,
  sendButton,
  tick,
} from "./popup-view.js";

const $ = (id) => document.getElementById(id);
const STATUS_LINES = {
  EXTENSION_INSTALLED: "Eklenti hazır",
  USER_ACTION_REQUIRED: "İşlem için onayınız gerekiyor",
  IMPORT_COMPLETED: "Önizleme hazır",
  IMPORT_IN_PROGRESS: "Belgeler alınıyor",
  ERROR: "İşlem tamamlanamadı",
};
const state = { snapshot: null, busy: false, timer: null, scanId: null, ticked: new Set() };
const DOCUMENT_INSTRUCTION =
  "Norvak’da izin verdiğiniz evrağı UYAP’ta açın. Aşağıdaki düğme yalnız bu evrağın içeriğini aktarır; başarılı belgeler korunur.";
const LIST_INSTRUCTION =
  "UYAP’ta doğru dosyanın evrak listesini açın. Listeden seçtiğiniz belgeler içerikleriyle birlikte alınır; son onayı Norvak’da verirsiniz.";

async function ask(type, payload) {
  const message = { type, requestId: randomId() };
  if (payload !== undefined) message.payload = payload;
  const reply = await chrome.runtime.sendMessage(message);
  if (!reply || reply.ok !== true) throw new Error(reply && reply.message ? reply.message : "Norvak UYAP Bridge yanıt vermedi.");
  return reply.data;
}

function showError(error) {
  $("status-line").textContent = "İşlem tamamlanamadı";
  $("status-message").textContent = (error && error.message) || "Yeniden deneyin.";
  $("status-dot").className = "dot error";
}

function render(snapshot) {
  state.snapshot = snapshot;
  const workerBusy = snapshot.status === "IMPORT_IN_PROGRESS";
  const confirming = snapshot.pairingConfirmationPending === true;
  $("confirm-section").hidden = !confirming;
  if (confirming) {
    const origin = snapshot.pendingPairingOrigin || "Bir Norvak sayfası";
    $("confirm-text").textContent =
      origin + " bu tarayıcıyı Norvak hesabına bağlamak istiyor." +
      (snapshot.paired ? " Onaylarsanız mevcut bağlantının yerini alır." : "");
  }
  const labels = [snapshot.accountLabel, snapshot.organizationLabel].filter(Boolean);
  $("account-line").hidden = !(snapshot.paired && labels.length);
  $("account-line").textContent = "Bağlı hesap: " + labels.join(" · ");
  $("status-line").textContent = STATUS_LINES[snapshot.status] || "Norvak UYAP Bridge";
  $("status-message").textContent =
    snapshot.actionMessage ||
    (snapshot.paired
      ? "UYAP Avukat Portalı sekmesinde aktarımı başlatabilirsiniz."
      : "Norvak hesabınızdaki tek kullanımlık kodla bağlantı kurun.");
  $("status-dot").className =
    "dot" + (snapshot.status === "ERROR" ? " error" : snapshot.status === "USER_ACTION_REQUIRED" ? " warning" : "");
  $("pairing-section").hidden = snapshot.paired || confirming;
  $("import-section").hidden = !snapshot.paired || confirming;
  $("session-line").hidden = !snapshot.currentImportSessionId;
  $("session-line").textContent = "Son oturum: " + (snapshot.currentImportSessionId || "");
  const locked = state.busy || workerBusy;
  const documentAction = snapshot.paired && snapshot.pendingDocumentAction === true;
  const paused = snapshot.importProgress && snapshot.importProgress.phase === "PAUSED";
  $("instruction").textContent = documentAction ? DOCUMENT_INSTRUCTION : LIST_INSTRUCTION;
  $("document-button").hidden = !documentAction;
  $("document-button").textContent = paused ? "Bu evrağı yeniden dene" : "Bu evrağı Norvak’ya aktar";
  $("document-button").disabled = locked;
  $("scan-button").hidden = documentAction;
  $("close-button").hidden = !(snapshot.importOpen && !workerBusy);
  renderPreview(documentAction ? null : snapshot.importPreview, locked);
  renderProgress(snapshot.importProgress);
  const review = snapshot.currentImportSessionId && !workerBusy && snapshot.status === "IMPORT_COMPLETED";
  $("review-link").hidden = !review;
  if (review) {
    $("review-link").href = NORVAK_EXTERNAL_ORIGINS[0] + "/app/uyap-bridge/imports/" + encodeURIComponent(snapshot.currentImportSessionId);
  }
  for (const id of ["pair-button", "refresh-button", "revoke-button", "scan-button", "close-button"]) $(id).disabled = locked;
  for (const id of ["confirm-button", "reject-button"]) $(id).disabled = state.busy;
  clearTimeout(state.timer);
  if (workerBusy) state.timer = setTimeout(() => run(() => ask("POPUP_GET_STATUS")), 1500);
}

function renderPreview(preview, locked) {
  $("preview").hidden = !preview;
  if (!preview) return;
  if (preview.scanId !== state.scanId) {
    // A new reading starts from what the worker preselected; the same reading keeps the user's ticks.
    state.scanId = preview.scanId;
    const allowed = new Set(selectableIds(preview));
    state.ticked = new Set((preview.selectedDocumentIds || []).filter((id) => allowed.has(id) || preview.selectionLocked));
  }
  const list = $("document-list");
  list.replaceChildren();
  preview.documents.forEach((doc, index) => {
    const item = document.createElement("li");
    const label = document.createElement("label");
    label.className = "check";
    const box = document.createElement("input");
    box.type = "checkbox";
    box.id = "document-" + index;
    box.checked = doc.supported && state.ticked.has(doc.externalId);
    box.disabled = !doc.supported || preview.selectionLocked || locked;
    box.addEventListener("change", () => {
      box.checked = tick(state.ticked, doc.externalId, box.checked, preview.maxSelection);
      renderPreview(preview, locked);
      $("document-" + index).focus();
    });
    const title = document.createElement("span");
    title.className = "doc-title";
    title.textContent = doc.title;
    const detail = document.createElement("span");
    detail.className = "doc-detail";
    detail.textContent = documentDetail(doc);
    label.append(box, title, detail);
    item.append(label);
    list.append(item);
  });
  $("preview-summary").textContent = previewSummary(preview, state.ticked.size);
  const all = selectAllState(preview, state.ticked.size);
  $("select-all").checked = all.checked;
  $("select-all").indeterminate = all.indeterminate;
  $("select-all").disabled = locked || preview.selectionLocked;
  $("select-all").onchange = () => {
    const on = $("select-all").checked;
    state.ticked = new Set(on ? selectableIds(preview).slice(0, preview.maxSelection) : []);
    renderPreview(preview, locked);
    $("select-all").focus();
  };
  const send = sendButton(preview, state.ticked.size, locked);
  $("send-button").textContent = send.label;
  $("send-button").disabled = send.disabled;
}

function renderProgress(progress) {
  $("progress").hidden = !progress;
  const failures = progress && Array.isArray(progress.failures) ? progress.failures : [];
  $("failures").hidden = failures.length === 0;
  $("failures").replaceChildren(
    ...failures.map((failure) => {
      const item = document.createElement("li");
      item.textContent = failureLine(failure);
      return item;
    }),
  );
  if (!progress) return;
  const view = progressView(progress);
  $("progress-phase").textContent = view.phase;
  $("progress-meter").max = view.meterMax;
  $("progress-meter").value = view.meterValue;
  $("progress-counts").textContent = view.counts;
  $("progress-current").textContent = view.current;
  $("progress-current").hidden = !view.current;
}

function working(line, message) {
  $("status-line").textContent = line;
  $("status-message").textContent = message;
}

async function run(operation) {
  state.busy = true;
  if (state.snapshot) render(state.snapshot);
  try {
    const snapshot = await operation();
    state.busy = false;
    render(snapshot);
  } catch (error) {
    state.busy = false;
    if (state.snapshot) render(state.snapshot);
    showError(error);
  }
}

$("open-site").href = NORVAK_EXTERNAL_ORIGINS[0] + "/app/uyap-bridge";
$("pairing-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const code = $("pairing-code").value.trim();
  if (!isToken(code)) {
    showError(new Error("Geçerli tek kullanımlık Norvak bağlantı kodunu girin."));
    return;
  }
  run(async () => {
    const snapshot = await ask("POPUP_EXCHANGE_PAIRING", { pairingToken: code });
    $("pairing-code").value = "";
    return snapshot;
  });
});
$("confirm-button").addEventListener("click", () => run(() => ask("POPUP_CONFIRM_WEB_PAIRING")));
$("reject-button").addEventListener("click", () => run(() => ask("POPUP_REJECT_WEB_PAIRING")));
$("refresh-button").addEventListener("click", () => run(() => ask("POPUP_REFRESH_STATUS")));
$("revoke-button").addEventListener("click", () => {
  if (!window.confirm("Bu tarayıcının Norvak UYAP Bridge bağlantısı kaldırılsın mı?")) return;
  run(() => ask("POPUP_REVOKE"));
});
$("scan-button").addEventListener("click", () =>
  run(async () => {
    working("Evrak listesi okunuyor", "Henüz belge gönderilmiyor. Listeden aktarılacak evrakları seçin.");
    return ask("POPUP_SCAN_IMPORT");
  }),
);
$("send-button").addEventListener("click", () => {
  const preview = state.snapshot && state.snapshot.importPreview;
  if (!preview) return;
  const picked = preview.documents.map((d) => d.externalId).filter((id) => state.ticked.has(id));
  run(async () => {
    working(
      "Seçilen belgeler gönderiliyor",
      "Dosyalar içerikleriyle birlikte alınıyor. UYAP ekranını değiştirmeyin; popup kapansa da işlem devam eder.",
    );
    const answer = await ask("POPUP_IMPORT_SELECTION", { scanId: preview.scanId, selectedDocumentIds: picked });
    if (!answer || typeof answer.sessionId !== "string") return answer;
    // Completed: the worker has cleared the preview; show the outcome with the session to review.
    const snapshot = await ask("POPUP_GET_STATUS");
    const uploaded = answer.importProgress ? answer.importProgress.uploaded : 0;
    return {
      ...snapshot,
      status: "IMPORT_COMPLETED",
      currentImportSessionId: answer.sessionId,
      actionMessage:
        uploaded + " belge içeriği ve " + answer.acceptedRecords +
        " kayıt Norvak’ya ulaştı. Tekrar UYAP’a dönmeden Norvak’da inceleyip onaylayın.",
    };
  });
});
$("document-button").addEventListener("click", () =>
  run(async () => {
    working("İzin verdiğiniz evrak aktarılıyor", "Yalnız bu evrağın içeriği Norvak’ya gönderiliyor. UYAP ekranını değiştirmeyin.");
    let done = null;
    let failure = null;
    try {
      done = await ask("POPUP_START_DOCUMENT_CONTENT");
    } catch (error) {
      failure = error;
    }
    // Whatever the outcome, the popup shows what the worker now holds.
    const snapshot = await ask("POPUP_GET_STATUS");
    if (failure) {
      render(snapshot);
      throw failure;
    }
    return { ...snapshot, actionMessage: (done && done.actionMessage) || snapshot.actionMessage };
  }),
);
$("close-button").addEventListener("click", () => {
  if (!window.confirm("Bu aktarım kapatılsın mı? Norvak’ya ulaşan belgeler korunur; kalan evraklar gönderilmez.")) return;
  run(() => ask("POPUP_ABANDON_IMPORT"));
});
run(() => ask("POPUP_GET_STATUS"));
