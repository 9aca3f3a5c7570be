// Constants shared by every module of the worker. The three deployment origins below are rewritten
// by the package build (scripts read them by name), so keep each on one line as a string literal.

export const API_ORIGIN = "https://api.norvak.com.tr";
export const UYAP_ORIGIN = "https://avukat.uyap.gov.tr";
export const NORVAK_EXTERNAL_ORIGINS = Object.freeze(["https://norvak.com.tr", "https://www.norvak.com.tr"]);

export const EXTENSION_PROTOCOL_VERSION = 1;
export const API_BASE = API_ORIGIN + "/api/v1/norvak/integrations/uyap";

export const PENDING_IMPORT_TTL_MS = 10 * 60 * 1000;
export const PENDING_DOCUMENT_TTL_MS = 6 * 60 * 1000;
export const TERMINAL_IMPORT_TTL_MS = 30 * 60 * 1000;
export const WEB_PAIRING_CONFIRM_TTL_MS = 2 * 60 * 1000;
export const MAX_IMPORT_RECORDS = 500;
export const MAX_TRANSFER_DOCUMENTS = 450;
export const MAX_SCAN_RECORDS = 2000;
export const MAX_BATCH_RECORDS = 25;
export const MAX_BATCH_BYTES = 131072;
export const MAX_DOCUMENT_CONTENT_BYTES = 8388608;
export const MAX_RESPONSE_BYTES = 1048576;
export const MAX_TRANSFERRED_DOCUMENT_IDS = 5000;
export const KEEPALIVE_INTERVAL_MS = 20000;

export const WEB_CHANNEL = "NORVAK_UYAP_BRIDGE";
export const WEB_SOURCE = "NORVAK_WEB_APP";
export const EXTENSION_SOURCE = "NORVAK_UYAP_EXTENSION";

export const DEFAULT_TIMEOUT_MS = 6000;
export const MAX_ATTEMPTS = 3;
export const MAX_RETRY_AFTER_MS = 5000;
