// The toolbar popup: shows the worker's status snapshot and sends the user's requests to it.
import { NORVAK_EXTERNAL_ORIGINS } from "../background/constants.js";
import { isToken, randomId } from "../background/ids.js";

const $ = (id) => document.getElementById(id);
const STATUS_LINES = {
  EXTENSION_INSTALLED: "Eklenti hazır",
  USER_ACTION_REQUIRED: "İşlem için onayınız gerekiyor",
  IMPORT_COMPLETED: "Önizleme hazır",
  IMPORT_IN_PROGRESS: "Belgeler alınıyor",
  ERROR: "İşlem tamamlanamadı",
};
const state = { snapshot: null, busy: false, timer: null };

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
  for (const id of ["pair-button", "refresh-button", "revoke-button"]) $(id).disabled = locked;
  for (const id of ["confirm-button", "reject-button"]) $(id).disabled = state.busy;
  clearTimeout(state.timer);
  if (workerBusy) state.timer = setTimeout(() => run(() => ask("POPUP_GET_STATUS")), 1500);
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
run(() => ask("POPUP_GET_STATUS"));
