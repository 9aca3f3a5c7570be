// The status snapshot every caller sees: what the worker knows, reduced to one status and one text.
import { messageForCode } from "./errors.js";

const RUNNING_PHASES = ["QUEUED", "DOWNLOADING", "DOWNLOADED", "UPLOADING"];
const EPHEMERAL_NOTE =
  " Bu belge yalnız bu açık aktarım sırasında tutuluyor; eklenti yeniden başlarsa kalan belge tekrar UYAP’tan alınabilir.";

export const SNAPSHOT_TEXTS = Object.freeze({
  notPaired: "Norvak bağlantısını kurun veya süresi dolan bağlantıyı yenileyin.",
  errorFallback: "Aktarım tamamlanamadı.",
  documentAction: "UYAP evrağını açın; Bridge’de Bu evrağı aktar düğmesine basın.",
  popupAction: "UYAP sekmesindeyken eklenti popup'ını açıp aktarımı başlatın.",
  completedFallback: "Kayıtlar Norvak’da inceleme için hazır.",
  paired: "Tarayıcı Norvak hesabınıza bağlı. UYAP sekmesinde eklenti popup'ından aktarımı başlatabilirsiniz.",
});

const count = (value) => (Number.isInteger(value) && value >= 0 ? value : 0);

function webProgress(progress) {
  return {
    selected: count(progress.selected),
    uploaded: count(progress.uploaded),
    failed: Array.isArray(progress.failures) ? progress.failures.length : count(progress.failed),
    phase: progress.phase,
    discovered: count(progress.discovered),
    downloaded: count(progress.downloaded),
    remaining: count(progress.remaining),
    attempt: count(progress.attempt),
  };
}

/**
 * state: { record (status record, derived fields recomputed), progress, pendingImport, metadata,
 *          webPairing (a valid pending web pairing or null), operationRunning, extensionVersion,
 *          browserInstanceId, popup (boolean), importPreview, messageOverride }
 */
export function mapSnapshot(state) {
  const record = state.record || { paired: false, pendingPopupAction: false };
  const running = Boolean(state.operationRunning);
  let progress = state.progress ? { ...state.progress } : null;
  if (progress && !running && RUNNING_PHASES.includes(progress.phase)) progress.phase = "PAUSED";

  const paired = record.paired === true;
  const pendingImport = state.pendingImport || null;
  const documentPending = record.pendingDocumentAction === true;
  const uploaded = progress ? count(progress.uploaded) : 0;
  const selected = progress ? count(progress.selected) : 0;

  let status;
  let message;
  if (state.webPairing && !running) {
    status = "USER_ACTION_REQUIRED";
    message = messageForCode("WEB_PAIRING_CONFIRMATION_REQUIRED");
  } else if (
    running &&
    progress &&
    progress.phase !== "COMPLETED" &&
    progress.phase !== "PAUSED" &&
    record.lastResult === "action_required" &&
    record.pendingPopupAction
  ) {
    status = "IMPORT_IN_PROGRESS";
    message = uploaded + " / " + selected + " belge Norvak’ya ulaştı. İşlem devam ediyor.";
  } else if (!paired) {
    status = "EXTENSION_INSTALLED";
    message = SNAPSHOT_TEXTS.notPaired;
  } else if (record.lastResult === "error") {
    status = "ERROR";
    const text = record.lastErrorCode ? messageForCode(record.lastErrorCode) : SNAPSHOT_TEXTS.errorFallback;
    message = (progress ? uploaded + " / " + selected + " belge Norvak’ya ulaştı. " : "") + text;
  } else if (documentPending) {
    status = "USER_ACTION_REQUIRED";
    message = SNAPSHOT_TEXTS.documentAction;
  } else if (record.pendingPopupAction) {
    status = "USER_ACTION_REQUIRED";
    message = SNAPSHOT_TEXTS.popupAction;
  } else if (record.currentSessionId && record.lastResult === "ready") {
    status = "IMPORT_COMPLETED";
    message = progress
      ? uploaded + " belge içeriği Norvak’ya ulaştı. Norvak’da inceleyip onaylayın."
      : SNAPSHOT_TEXTS.completedFallback;
  } else {
    status = "USER_ACTION_REQUIRED";
    message = SNAPSHOT_TEXTS.paired;
  }
  if (state.messageOverride) message = state.messageOverride;
  if (progress && progress.ephemeralCapture === true) message = (message + EPHEMERAL_NOTE).trim();

  const snapshot = {
    paired,
    pairingConfirmationPending: Boolean(state.webPairing),
    importOpen: Boolean(
      (pendingImport && (pendingImport.sessionId || pendingImport.terminalError)) || documentPending,
    ),
    status,
    extensionVersion: state.extensionVersion,
    browserInstanceId: state.browserInstanceId,
    pendingDocumentAction: documentPending,
    actionMessage: message,
  };
  if (state.webPairing) snapshot.pendingPairingOrigin = state.webPairing.origin;
  if (paired && state.metadata) {
    snapshot.connectionId = state.metadata.connectionId;
    if (state.metadata.accountLabel) snapshot.accountLabel = state.metadata.accountLabel;
    if (state.metadata.organizationLabel) snapshot.organizationLabel = state.metadata.organizationLabel;
  }
  if (paired && record.currentSessionId) snapshot.currentImportSessionId = record.currentSessionId;
  if (record.lastErrorCode) snapshot.errorCode = record.lastErrorCode;
  if (progress) snapshot.importProgress = state.popup ? progress : webProgress(progress);
  if (state.popup && state.importPreview !== undefined) snapshot.importPreview = state.importPreview;
  return snapshot;
}
