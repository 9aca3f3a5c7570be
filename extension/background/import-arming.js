// The import steps that only arm or drop local state: arming an import from a web page, and closing
// the local import. Reading UYAP and transferring documents build on these.
import { UyapApiError } from "./errors.js";
import { LOCAL_KEYS, SESSION_KEYS } from "./storage.js";

export const ARMED_MESSAGE = "UYAP sekmesindeyken eklenti popup'ını açıp aktarımı başlatın.";
export const ABANDONED_MESSAGE =
  "Aktarım kapatıldı. Yeni bir aktarım başlatabilirsiniz; Norvak’ya ulaşan belgeler korunuyor.";

/** Removes the pending import, preview, retained document and progress; resets the status record. */
export async function releaseImportState(storage) {
  await storage.removeSession([
    SESSION_KEYS.pendingImport,
    SESSION_KEYS.importPreview,
    SESSION_KEYS.capturedDocument,
    SESSION_KEYS.importProgress,
  ]);
  const paired = (await storage.usableCredential()) !== null;
  const current = (await storage.getLocal(LOCAL_KEYS.publicStatus)) || {};
  const next = { ...current, pendingPopupAction: false };
  delete next.lastErrorCode;
  delete next.currentSessionId;
  delete next.lastResult;
  if (paired) next.lastResult = "action_required";
  await storage.writeStatusRecord(next);
}

export function createImportArming(worker) {
  const storage = worker.storage;
  return {
    async armImport({ requestId }) {
      if ((await storage.usableCredential()) === null) throw new UyapApiError("PAIRING_REQUIRED", 401);
      const existing = await storage.validPendingImport();
      if (!existing) {
        await storage.setSession({
          [SESSION_KEYS.pendingImport]: { requestId, createdAt: new Date(worker.now()).toISOString() },
        });
      }
      await storage.updateStatusRecord({ paired: true, pendingPopupAction: true, lastResult: "action_required" });
      return { pending: true, status: "USER_ACTION_REQUIRED", actionMessage: ARMED_MESSAGE };
    },

    async abandon() {
      await storage.removeSession(SESSION_KEYS.pendingDocumentContent);
      await releaseImportState(storage);
      return worker.snapshot({ popup: true, finishing: true, messageOverride: ABANDONED_MESSAGE });
    },
  };
}
