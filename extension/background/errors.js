// Error codes, the error type of service calls and the Turkish texts shown for them.
import { isErrorCode } from "./ids.js";
import { MAX_TRANSFER_DOCUMENTS } from "./constants.js";

export class UyapApiError extends Error {
  constructor(code, status = 0, message = code) {
    super(message);
    this.name = "UyapApiError";
    this.code = code;
    this.status = status;
  }
}

const RECONNECT = "Norvak bağlantısını yeniden kurun.";

export const ERROR_MESSAGES = Object.freeze({
  PAIRING_REQUIRED: RECONNECT,
  UNAUTHORIZED: RECONNECT,
  HTTP_401: RECONNECT,
  NETWORK_ERROR: "Norvak API bağlantısı kurulamadı. Yeniden deneyin.",
  REQUEST_TIMEOUT: "Norvak yanıtı zaman aşımına uğradı. Aynı UYAP ekranında yeniden deneyin.",
  BRIDGE_BUSY: "Bir Bridge işlemi devam ediyor. Tamamlanmasını bekleyin.",
  IMPORT_SOURCE_CHANGED: "Yarım kalan aktarımın ekranı değişti. Önce aynı UYAP ekranına dönüp aktarımı tamamlayın.",
  UYAP_TAB_REQUIRED: "UYAP Avukat Portalı sekmesini açın ve popup üzerinden yeniden deneyin.",
  LOGIN_OR_CREDENTIAL_PAGE: "UYAP giriş ekranında aktarım yapılmaz. Girişi UYAP üzerinde tamamlayın.",
  MISSING_SESSION: "UYAP oturumu bulunamadı. UYAP üzerinde giriş yapın.",
  UNSUPPORTED_LAYOUT: "Bu UYAP ekran düzeni henüz desteklenmiyor.",
  AMBIGUOUS_LAYOUT: "UYAP ekran türü güvenli biçimde belirlenemedi.",
  UNSUPPORTED_DOCUMENT_LAYOUT: "Bu UYAP belge düzeni henüz güvenli içerik aktarımını desteklemiyor.",
  DOCUMENT_CASE_CONTEXT_REQUIRED:
    "Evrakın dosya numarası ve mahkemesi doğrulanamadı. Dosya Sorgulama’dan ilgili dosyayı açıp yeniden deneyin.",
  DOCUMENT_GRANT_EXPIRED: "Belge aktarım izninin süresi doldu. Norvak üzerinden yeniden izin oluşturun.",
  DOCUMENT_SOURCE_MISMATCH: "Norvak’da seçtiğiniz evrağı aynı dosyanın evrak ağacında açın ve yeniden deneyin.",
  DOCUMENT_DOWNLOAD_TIMEOUT: "UYAP belgeyi zamanında indirmedi. Evrakı açıp yeniden deneyin.",
  DOCUMENT_DOWNLOAD_FAILED: "UYAP belgesi indirilemedi. UYAP oturumunu ve evrağın indirme düğmesini kontrol edin.",
  DOCUMENT_CONTENT_TOO_LARGE:
    "Bridge en fazla 8 MB belge aktarabilir. Büyük belgeyi Norvak Belgeler ekranından yükleyin.",
  DOCUMENT_CONTENT_INVALID: "İndirilen dosya geçerli PDF/UDF olarak doğrulanamadı.",
  IMPORT_SELECTION_REQUIRED: "Listeden en az bir evrak seçin.",
  IMPORT_PREVIEW_EXPIRED: "Evrak listesini yeniden okuyun ve seçiminizi yapın.",
  IMPORT_CONTENT_PARTIAL: "Bazı belgeler alınamadı. Başarılı belgeler korunuyor; aşağıdaki evrakları yeniden deneyin.",
  UYAP_SECURITY_BLOCKED:
    "UYAP güvenlik uyarısı verdiği için aktarım durduruldu. UYAP erişimini kontrol edin; engel kalkmadan yeniden denemeyin.",
  DOCUMENT_RETRY_LIMIT_EXCEEDED:
    "Bu evrakın üç aktarım denemesi tamamlandı. Başarılı belgeler korunuyor; kalan evrağı ve erişimi kontrol edin.",
  DOCUMENT_LIST_INCOMPLETE:
    "Evrak listesinin tamamı doğrulanamadı. UYAP ekranındaki yükleme ve sayfa durumunu kontrol edin.",
  INVALID_IMPORT_RECEIPT:
    "Norvak aktarım alındısını doğrulayamadı. Aynı ekranda yeniden deneyin; ulaşan kayıtlar çoğaltılmaz.",
  PAYLOAD_LIMIT_EXCEEDED:
    "Bu dosyada Bridge’in tek seferde okuyabileceğinden fazla evrak var (en fazla 2.000). Evrak ağacında klasörleri ayrı ayrı açarak parça parça aktarın.",
  IMPORT_RECORD_LIMIT_EXCEEDED:
    "Bu ekranda tek seferde aktarılabilecek kayıt sınırı aşıldı. Evrakları parçalar halinde seçip gönderin.",
  IMPORT_SELECTION_TOO_LARGE:
    "Tek aktarımda en fazla " +
    MAX_TRANSFER_DOCUMENTS +
    " evrak gönderilebilir. Önce bir kısmını gönderin; aktarım bitince evrak listesini yeniden okuyup kalanları seçin.",
  DOCUMENT_UPLOAD_REJECTED:
    "Norvak bu belgeyi kabul etmedi; aynı belge yeniden denenmez. Aktarımı kapatıp yeniden başlatabilir veya belgeyi Norvak Belgeler ekranından yükleyebilirsiniz.",
  IMPORT_CLOSED:
    "Bu aktarım Norvak’da kapatılmış. Popup’taki “Aktarımı kapat” ile yerel kaydı temizleyip yeni aktarım başlatın.",
  WEB_PAIRING_CONFIRMATION_REQUIRED:
    "Bağlantıyı onaylamak için tarayıcı araç çubuğundaki Norvak UYAP Bridge simgesine tıklayın.",
  WEB_PAIRING_EXPIRED: "Bağlantı isteğinin süresi doldu. Norvak’da “UYAP Bridge’i Bağla” düğmesine yeniden basın.",
  REVOKE_OFFLINE:
    "Bu tarayıcıdaki bağlantı kaldırıldı. Norvak’ya ulaşılamadığı için Norvak > UYAP Bridge > Bağlı Tarayıcılar listesinden de kaldırın.",
});

export const GENERAL_ERROR_MESSAGE = "Norvak UYAP Bridge işlemi tamamlanamadı.";

export function messageForCode(code) {
  return Object.prototype.hasOwnProperty.call(ERROR_MESSAGES, code) ? ERROR_MESSAGES[code] : GENERAL_ERROR_MESSAGE;
}

/** The code shown to callers for any thrown value. */
export function codeForError(error) {
  if (error instanceof UyapApiError && typeof error.code === "string") return error.code;
  if (error instanceof Error && isErrorCode(error.message)) return error.message;
  return "BRIDGE_OPERATION_FAILED";
}

export function failureReply(error) {
  const code = codeForError(error);
  return { ok: false, code, message: messageForCode(code) };
}

/** An error's code drawn from an answer body: error.code, else the message folded into a code. */
export function codeFromBody(body, status) {
  const candidate = body && typeof body === "object" ? body : null;
  const errorCode = candidate && candidate.error && typeof candidate.error === "object" ? candidate.error.code : undefined;
  if (isErrorCode(errorCode)) return errorCode;
  if (candidate && typeof candidate.message === "string") {
    const folded = candidate.message
      .toUpperCase()
      .replace(/[^A-Z0-9]+/g, "_")
      .replace(/^_+|_+$/g, "")
      .slice(0, 80);
    if (folded.length >= 3) return folded;
  }
  return "HTTP_" + status;
}
