// Norvak UYAP Bridge: the UYAP page reader.
//
// Injected by the background worker into the top frame of the active UYAP tab when the user asks
// for a reading in the popup. It answers one message, "CONTENT_EXTRACT", with a reading: the kind
// of screen, typed records, a layout fingerprint and warnings. On a case's document tree it walks
// the whole tree (folders, scrolling, pages) so that a document list is never reported complete
// when part of it was not seen.
//
// The reader recognises tables and fields by their Turkish labels, reads only what the lawyer can
// see, never reads sign-in screens or frames, and refuses whatever it cannot identify with certainty.
//
// A classic script (content scripts are not modules): everything lives inside one closure.
(() => {
  'use strict';

  // Injected a second time into the same page, the reader must not answer twice.
  const LOADED_FLAG = '__NORVAK_UYAP_BRIDGE_CONTENT_LOADED__';
  if (globalThis[LOADED_FLAG] === true) return;
  Object.defineProperty(globalThis, LOADED_FLAG, { value: true, configurable: false, writable: false });

  const EXTENSION_PROTOCOL_VERSION = 1;
  // The UYAP lawyer portal's origin; the package build writes the deployment's value here.
  const UYAP_ORIGIN = 'https://avukat.uyap.gov.tr';
  const ADAPTER_VERSION = 'uyap-semantic-v1.1';

  const LIMITS = Object.freeze({
    tables: 20,
    rowsPerTable: 600,
    columns: 30,
    textChars: 2000,
    namedFields: 100,
    definitionTerms: 100,
    alerts: 20,
    records: 2000,
    steps: 80,
  });
  const STEP_PAUSE_MS = 1500;

  const PAGE_KINDS = ['case-list', 'case-details', 'parties', 'documents', 'hearings'];
  const TABLE_KINDS = ['case-list', 'parties', 'documents', 'hearings'];
  const REQUIRED_FIELDS = {
    'case-list': ['caseNumber', 'courtName', 'caseType'],
    'case-details': ['caseNumber', 'courtName', 'caseType'],
    parties: ['partyType', 'displayName'],
    documents: ['caseNumber', 'title'],
    hearings: ['caseNumber', 'hearingAt'],
  };

  const MESSAGES = {
    FRAME_NOT_ALLOWED: 'Yalnız ana UYAP sayfası okunabilir.',
    NOT_UYAP_ORIGIN: 'Aktarım yalnız UYAP Avukat Portalı üzerinde çalışır.',
    LOGIN_OR_CREDENTIAL_PAGE: 'Giriş veya kimlik doğrulama ekranlarından veri alınmaz.',
    UYAP_SECURITY_BLOCKED:
      'UYAP erişimi güvenlik nedeniyle durdurdu. Aktarım durduruldu; UYAP uyarısını giderip daha sonra yeniden başlatın.',
    MISSING_SESSION: 'UYAP oturumu bulunamadı. Girişi UYAP üzerinde tamamlayıp yeniden deneyin.',
    ROW_LIMIT: 'Görünür evrak satırı sınırı aşıldı. Eksik liste tamamlanmış sayılmaz.',
    AMBIGUOUS_LAYOUT: 'Ekran türü güvenli biçimde belirlenemedi.',
    UNSUPPORTED_LAYOUT: 'Bu UYAP ekran düzeni henüz desteklenmiyor.',
    MISSING_FIELDS: 'Gerekli semantik alanlar bulunamadı.',
    NO_RECORDS: 'Aktarılabilecek güvenli kayıt bulunamadı.',
    UNEXPECTED: 'Evrak listesi tamamlanamadı. UYAP ekranını kontrol edin.',
    DISCOVERY: 'Evrak listesinin tamamı doğrulanamadı. UYAP ekranını kontrol edip yeniden okuyun.',
  };

  const LOGIN_PATH_SEGMENTS = new Set(['login', 'giris', 'oturum', 'sifre', 'parola', 'kimlik']);
  const SECURITY_WARNINGS = [
    'insan kullanimina uygun olmayan',
    'erisiminiz gecici olarak durdurulmustur',
    'guvenlik sistemlerimiz',
  ];
  const SESSION_WARNINGS = ['oturumunuz sona erdi', 'oturum bulunamadi', 'yeniden giris yapin'];

  const SELECTORS = {
    pageKindHint: '[data-norvak-uyap-page]',
    sessionHint: '[data-norvak-uyap-session]',
    grid: '.dx-datagrid',
    gridHeaders: '.dx-header-row [role=columnheader]',
    gridRows: '.dx-data-row',
    alerts: "[role='alert'], [aria-live='assertive'], .dx-dialog .dx-popup-content, .dx-toast-message",
    casePopup: '.dosya-sorgula-popup .dx-overlay-content',
    tree: '.evrak-treeview',
    treeItems: '.evrak-treeview [role=treeitem]',
    downloadMarker: '.button-evrak-indir',
    firstPage: ".dx-pager .dx-page, [data-norvak-document-page='first']",
    nextPage:
      ".dx-pager .dx-next-button, [data-norvak-document-next], [aria-label='Sonraki sayfa'], [aria-label='Next page']",
    treeScroller: '.evrak-treeview .dx-scrollable-container, [data-norvak-document-scroll]',
  };

  // ---------------------------------------------------------------------------------------------
  // Text: Turkish folding, semantic labels, cleaning

  const TURKISH_LETTERS = { ı: 'i', ş: 's', ğ: 'g', ü: 'u', ö: 'o', ç: 'c' };

  function fold(text) {
    return String(text ?? '')
      .toLocaleLowerCase('tr-TR')
      .normalize('NFKD')
      .replace(/[\u0300-\u036f]/g, '')
      .replace(/[ışğüöç]/g, (letter) => TURKISH_LETTERS[letter]);
  }

  function semanticLabel(text) {
    return fold(text).replace(/[^a-z0-9]+/g, ' ').trim();
  }

  function cleanText(value, maxLength) {
    if (value === undefined || value === null) return '';
    return String(value)
      // eslint-disable-next-line no-control-regex
      .replace(/[\u0000-\u001f\u007f]/g, ' ')
      .replace(/\s+/g, ' ')
      .trim()
      .slice(0, maxLength)
      .trim();
  }

  function withoutBlanks(text) {
    return String(text ?? '').replace(/\s+/g, '');
  }

  // ---------------------------------------------------------------------------------------------
  // Field aliases

  const FIELD_ALIASES = {
    externalCaseId: ['harici dosya kimligi', 'kaynak dosya kimligi', 'dosya id'],
    caseNumber: ['dosya no', 'dosya numarasi', 'esas no', 'esas numarasi'],
    courtName: ['mahkeme', 'mahkeme adi', 'birim'],
    caseType: ['dosya turu', 'dava turu', 'dosya tipi'],
    unitName: ['alt birim', 'kalem', 'birim adi'],
    status: ['durum', 'dosya durumu', 'islem durumu'],
    openedAt: ['acilis tarihi', 'dosya acilis tarihi', 'kayit tarihi'],
    clientHints: ['muvekkil', 'muvekkil ipucu', 'ilgili kisi'],
    subject: ['konu', 'dava konusu', 'aciklama'],
    partyType: ['taraf tipi', 'taraf turu', 'sifat'],
    displayName: ['ad soyad', 'unvan', 'taraf', 'kisi'],
    externalPartyId: ['taraf id', 'taraf kimligi', 'kaynak taraf kimligi', 'kisi id'],
    identityNumber: ['tc kimlik no', 'tckn', 'kimlik numarasi'],
    email: ['e-posta', 'eposta', 'email', 'elektronik posta'],
    phone: ['telefon', 'cep telefonu', 'gsm', 'iletisim telefonu'],
    lawyerRelation: ['vekil iliskisi', 'vekil bilgisi', 'temsil iliskisi', 'vekalet iliskisi'],
    representedByLawyerName: ['vekili', 'vekil adi', 'temsil eden avukat', 'avukat'],
    relatedCaseNumbers: ['ilgili dosyalar', 'dosya numaralari', 'bagli dosyalar'],
    externalDocumentId: ['belge id', 'evrak id', 'kaynak belge kimligi'],
    title: ['belge adi', 'evrak adi', 'baslik'],
    documentType: ['belge turu', 'evrak turu', 'dokuman turu'],
    documentDate: ['belge tarihi', 'evrak tarihi', 'dokuman tarihi'],
    externalHearingId: ['durusma id', 'kaynak durusma kimligi'],
    hearingAt: ['durusma tarihi', 'durusma zamani', 'tarih saat'],
    room: ['salon', 'durusma salonu', 'yer'],
  };

  const FIELD_BY_LABEL = new Map();
  for (const [field, aliases] of Object.entries(FIELD_ALIASES)) {
    for (const name of [field, ...aliases]) {
      const label = semanticLabel(name);
      if (!FIELD_BY_LABEL.has(label)) FIELD_BY_LABEL.set(label, field);
    }
  }

  function canonicalField(text) {
    const label = semanticLabel(text);
    return label ? FIELD_BY_LABEL.get(label) || null : null;
  }

  // ---------------------------------------------------------------------------------------------
  // Dates: portal dates are Istanbul wall-clock times

  const istanbulParts = new Intl.DateTimeFormat('en-US', {
    timeZone: 'Europe/Istanbul',
    hourCycle: 'h23',
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  });

  // Offset of Istanbul from UTC, in minutes, at the given instant.
  function istanbulOffsetAt(epochMs) {
    const parts = {};
    for (const part of istanbulParts.formatToParts(new Date(epochMs))) parts[part.type] = part.value;
    const wallAsUtc = Date.UTC(
      Number(parts.year), Number(parts.month) - 1, Number(parts.day),
      Number(parts.hour) % 24, Number(parts.minute), Number(parts.second),
    );
    return Math.round((wallAsUtc - Math.floor(epochMs / 1000) * 1000) / 60000);
  }

  // Turkey was at +02:00 in winter until September 2016; a fixed +03:00 would move older dates
  // by an hour and date-only values onto the previous day. The offset valid on that wall-clock
  // time comes from the platform's time-zone data.
  function istanbulOffsetFor(year, month, day, hour, minute) {
    const wallAsUtc = Date.UTC(year, month - 1, day, hour, minute);
    let offset = istanbulOffsetAt(wallAsUtc - 180 * 60000);
    for (let i = 0; i < 2; i += 1) {
      const next = istanbulOffsetAt(wallAsUtc - offset * 60000);
      if (next === offset) break;
      offset = next;
    }
    return offset;
  }

  function pad(number, width = 2) {
    return String(number).padStart(width, '0');
  }

  function formatOffset(minutes) {
    const sign = minutes < 0 ? '-' : '+';
    const abs = Math.abs(minutes);
    return `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
  }

  function isoFromIstanbulWallClock(year, month, day, hour, minute) {
    if (year < 1900 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) return undefined;
    const probe = new Date(Date.UTC(year, month - 1, day));
    if (probe.getUTCMonth() !== month - 1 || probe.getUTCDate() !== day) return undefined;
    const offset = istanbulOffsetFor(year, month, day, hour, minute);
    return `${pad(year, 4)}-${pad(month)}-${pad(day)}T${pad(hour)}:${pad(minute)}:00${formatOffset(offset)}`;
  }

  function normalizeDate(value) {
    const text = cleanText(value, 64);
    if (!text) return undefined;
    let match = /^(\d{1,2})([./])(\d{1,2})\2(\d{4})(?: (\d{1,2}):(\d{2}))?$/.exec(text);
    if (match) {
      return isoFromIstanbulWallClock(
        Number(match[4]), Number(match[3]), Number(match[1]),
        match[5] === undefined ? 0 : Number(match[5]), match[6] === undefined ? 0 : Number(match[6]),
      );
    }
    match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
    if (match) return isoFromIstanbulWallClock(Number(match[1]), Number(match[2]), Number(match[3]), 0, 0);
    if (/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d{3})?)?(?:Z|[+-]\d{2}:\d{2})$/.test(text)) {
      return Number.isNaN(Date.parse(text)) ? undefined : text;
    }
    return undefined;
  }

  function splitList(value) {
    const text = String(value ?? '');
    if (!text || text.length > LIMITS.textChars) return undefined;
    const items = [];
    for (const piece of text.split(/[|;,]/)) {
      const item = cleanText(piece, 191);
      if (item && !items.includes(item)) items.push(item);
      if (items.length === 20) break;
    }
    return items.length ? items : undefined;
  }

  function hearingStatus(value) {
    const label = semanticLabel(value);
    if (!label) return undefined;
    const table = [
      ['SCHEDULED', ['scheduled', 'planlandi', 'bekliyor', 'yapilacak']],
      ['COMPLETED', ['completed', 'tamamlandi', 'yapildi', 'durusma yapildi', 'karar verildi']],
      ['CANCELED', ['canceled', 'cancelled', 'iptal', 'iptal edildi']],
      ['ADJOURNED', ['adjourned', 'ertelendi', 'talik']],
    ];
    for (const [status, words] of table) if (words.includes(label)) return status;
    return undefined;
  }

  function normalizeEmail(value) {
    const text = cleanText(value, 320).toLowerCase();
    return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text) ? text : undefined;
  }

  function identityDigits(value) {
    const digits = String(value ?? '').replace(/\D+/g, '');
    return digits.length === 11 ? digits : undefined;
  }

  // ---------------------------------------------------------------------------------------------
  // Visibility

  const CONTROL_TAGS = new Set([
    'INPUT', 'SELECT', 'TEXTAREA', 'BUTTON', 'OPTION', 'OPTGROUP', 'DATALIST',
    'SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT',
  ]);

  // One visibility cache per snapshot: the page does not change while a snapshot is taken.
  class View {
    constructor() {
      this.hiddenCache = new Map();
    }

    selfHidden(element) {
      if (CONTROL_TAGS.has(element.tagName)) return true;
      if (element.hasAttribute('hidden')) return true;
      if (element.getAttribute('aria-hidden') === 'true') return true;
      const classes = element.classList;
      if (classes && (classes.contains('dx-multiview-item-hidden') || classes.contains('dx-state-invisible'))) {
        return true;
      }
      const inline = element.style;
      if (inline && (inline.display === 'none' || inline.visibility === 'hidden')) return true;
      const computed = getComputedStyle(element);
      return computed.display === 'none' || computed.visibility === 'hidden';
    }

    hidden(element) {
      if (!element || element.nodeType !== 1) return true;
      if (!element.isConnected) return true;
      const cached = this.hiddenCache.get(element);
      if (cached !== undefined) return cached;
      const parent = element.parentElement;
      const result = this.selfHidden(element) || (parent ? this.hidden(parent) : false);
      this.hiddenCache.set(element, result);
      return result;
    }

    visible(element) {
      return !this.hidden(element);
    }

    text(element) {
      if (this.hidden(element)) return '';
      const pieces = [];
      let length = 0;
      const limit = LIMITS.textChars * 2;
      const walk = (node) => {
        for (let child = node.firstChild; child && length < limit; child = child.nextSibling) {
          if (child.nodeType === 3) {
            pieces.push(child.data);
            length += child.data.length;
          } else if (child.nodeType === 1) {
            if (this.selfHidden(child)) continue;
            if (child.tagName === 'BR') {
              pieces.push(' ');
              length += 1;
            } else {
              walk(child);
            }
          }
        }
      };
      walk(element);
      return pieces.join('').replace(/\s+/g, ' ').trim().slice(0, LIMITS.textChars);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Screen snapshot

  function hasCredentialControls(root) {
    for (const input of root.querySelectorAll('input')) {
      const type = (input.getAttribute('type') || '').toLowerCase();
      const name = input.getAttribute('name') || '';
      const names = [name.toLowerCase(), name.toLocaleLowerCase('tr-TR')];
      const autocomplete = (input.getAttribute('autocomplete') || '').toLowerCase().split(/\s+/);
      if (type === 'password') return true;
      if (type === 'hidden' && names.some((n) => n.includes('password'))) return true;
      if (autocomplete.some((token) => ['current-password', 'new-password', 'one-time-code'].includes(token))) {
        return true;
      }
      if (names.some((n) => ['parola', 'sifre', 'şifre', 'pin'].some((word) => n.includes(word)))) return true;
    }
    return false;
  }

  function readAlerts(view) {
    const alerts = [];
    for (const element of document.querySelectorAll(SELECTORS.alerts)) {
      const text = view.text(element);
      if (text) alerts.push(text);
      if (alerts.length === LIMITS.alerts) break;
    }
    return alerts;
  }

  function readNamedFields(view, root = document) {
    const fields = new Map();
    let count = 0;
    for (const element of root.querySelectorAll('[data-norvak-field]')) {
      if (count === LIMITS.namedFields) break;
      if (CONTROL_TAGS.has(element.tagName)) continue;
      count += 1;
      const field = canonicalField(element.getAttribute('data-norvak-field'));
      const value = view.text(element);
      if (field && value && !fields.has(field)) fields.set(field, value);
    }
    count = 0;
    for (const term of root.querySelectorAll('dl dt')) {
      if (count === LIMITS.definitionTerms) break;
      count += 1;
      const field = canonicalField(view.text(term));
      if (!field || fields.has(field)) continue;
      let definition = term.nextElementSibling;
      while (definition && definition.tagName !== 'DD' && definition.tagName !== 'DT') {
        definition = definition.nextElementSibling;
      }
      if (!definition || definition.tagName !== 'DD') continue;
      const value = view.text(definition);
      if (value) fields.set(field, value);
    }
    return fields;
  }

  function coversKind(fields, kind) {
    return REQUIRED_FIELDS[kind].every((field) => fields.includes(field));
  }

  function qualifies(fields) {
    return TABLE_KINDS.some((kind) => coversKind(fields, kind));
  }

  function tableName(element) {
    return element.getAttribute('data-norvak-table') || element.getAttribute('aria-label') || undefined;
  }

  function readGrid(view, grid) {
    const columns = [];
    for (const header of Array.from(grid.querySelectorAll(SELECTORS.gridHeaders)).slice(0, LIMITS.columns)) {
      const dataField = header.getAttribute('data-field');
      const field = (dataField && canonicalField(dataField)) || canonicalField(view.text(header));
      const index = header.getAttribute('aria-colindex');
      if (field && index !== null) columns.push({ field, index });
    }
    const fields = columns.map((column) => column.field);
    if (!qualifies(fields)) return null;
    const table = { name: tableName(grid), fields, rows: [], overLimit: false };
    for (const row of grid.querySelectorAll(SELECTORS.gridRows)) {
      if (row.querySelector('th, [role=columnheader]')) continue;
      if (!view.text(row)) continue;
      if (table.rows.length === LIMITS.rowsPerTable) {
        table.overLimit = true;
        break;
      }
      const cells = new Map();
      for (const cell of row.querySelectorAll('[aria-colindex]')) {
        const index = cell.getAttribute('aria-colindex');
        if (!cells.has(index)) cells.set(index, cell);
      }
      table.rows.push(rowValues(view, columns, (column) => cells.get(column.index)));
    }
    return table;
  }

  function readPlainTable(view, element) {
    const headers = [];
    for (const header of element.querySelectorAll('thead th, tr:first-child th')) {
      if (header.closest('table') === element && !headers.includes(header)) headers.push(header);
    }
    const columns = [];
    headers.slice(0, LIMITS.columns).forEach((header) => {
      const dataField = header.getAttribute('data-field');
      const field = (dataField && canonicalField(dataField)) || canonicalField(view.text(header));
      const position = Array.prototype.indexOf.call(
        Array.from(header.parentElement.children).filter((cell) => cell.tagName === 'TH' || cell.tagName === 'TD'),
        header,
      );
      if (field) columns.push({ field, position });
    });
    const fields = columns.map((column) => column.field);
    if (!qualifies(fields)) return null;
    const table = { name: tableName(element), fields, rows: [], overLimit: false };
    for (const row of element.querySelectorAll('tbody tr, tr')) {
      if (row.closest('table') !== element) continue;
      if (Array.from(row.children).some((cell) => cell.tagName === 'TH')) continue;
      if (!view.text(row)) continue;
      if (table.rows.length === LIMITS.rowsPerTable) {
        table.overLimit = true;
        break;
      }
      const cells = Array.from(row.children).filter((cell) => cell.tagName === 'TD');
      table.rows.push(rowValues(view, columns, (column) => cells[column.position]));
    }
    return table;
  }

  // Within a row the first column mapped to a field wins.
  function rowValues(view, columns, cellFor) {
    const values = {};
    for (const column of columns) {
      if (Object.prototype.hasOwnProperty.call(values, column.field)) continue;
      const cell = cellFor(column);
      values[column.field] = cell ? view.text(cell) : '';
    }
    return values;
  }

  function readTables(view, exclude) {
    const tables = [];
    for (const grid of document.querySelectorAll(SELECTORS.grid)) {
      if (tables.length === LIMITS.tables) break;
      if (exclude && exclude.contains(grid)) continue;
      if (view.hidden(grid)) continue;
      const table = readGrid(view, grid);
      if (table) tables.push(table);
    }
    if (!exclude) {
      for (const element of document.querySelectorAll('table')) {
        if (tables.length === LIMITS.tables) break;
        if (element.closest(SELECTORS.grid)) continue;
        if (view.hidden(element)) continue;
        const table = readPlainTable(view, element);
        if (table) tables.push(table);
      }
    }
    return tables;
  }

  function visibleCasePopups(view) {
    return Array.from(document.querySelectorAll(SELECTORS.casePopup)).filter((popup) => {
      if (view.hidden(popup)) return false;
      return Array.from(popup.querySelectorAll(SELECTORS.tree)).some((tree) => view.text(tree));
    });
  }

  function popupTitle(view, popup) {
    const title = popup.querySelector(':scope > .dx-popup-title');
    return title ? view.text(title) : '';
  }

  function titleCaseNumber(title) {
    const match = /(?<!\d)(\d{4})\s*\/\s*(\d+)(?!\d)/.exec(title);
    return match ? `${match[1]}/${match[2]}` : null;
  }

  function unitNumberOf(label) {
    const title = label.getAttribute('title') || '';
    const match = /Birim Evrak No:\s*([^\s,;|]+)/.exec(title);
    return match ? match[1] : null;
  }

  function ownRow(item) {
    return item.querySelector(':scope > .dx-treeview-item');
  }

  function documentRowOf(view, item, caseNumber, courtName) {
    const row = ownRow(item);
    if (!row || !row.querySelector(SELECTORS.downloadMarker)) return null;
    if (!view.text(row)) return null;
    const label = row.querySelector('.evrak-list--item > .w-100');
    const labelText = label ? view.text(label) : '';
    if (!labelText) return null;
    const unit = unitNumberOf(label);
    const dateMatch = /(?<!\d)\d{1,2}\/\d{1,2}\/\d{4}(?!\d)/.exec(labelText);
    const shownDate = dateMatch ? dateMatch[0] : '';
    let identity = '';
    if (unit) {
      const candidate = `uyap-ui:${caseNumber}|${courtName}|${shownDate}|${unit}`;
      if (candidate.length <= 191) identity = candidate;
    }
    return {
      caseNumber,
      title: unit ? `${labelText} · Evrak No: ${unit}` : labelText,
      documentDate: shownDate,
      externalDocumentId: identity,
      courtName,
    };
  }

  // The "Dosya Sorgula" pop-up: its document tree read as a documents screen, with the case it
  // belongs to taken from the one matching row of the case grids behind it.
  function casePopupSnapshot(view, popup) {
    const title = popupTitle(view, popup);
    const caseNumber = titleCaseNumber(title);
    if (!caseNumber) return null;
    const titleLabel = semanticLabel(title);
    const matches = [];
    for (const table of readTables(view, popup)) {
      for (const row of table.rows) {
        if (withoutBlanks(row.caseNumber) !== caseNumber) continue;
        const court = semanticLabel(row.courtName);
        if (!court || !titleLabel.includes(court)) continue;
        if (!cleanText(row.caseType, 160)) continue;
        matches.push(row);
      }
    }
    if (matches.length !== 1) return null;
    const context = matches[0];
    const contextCaseNumber = cleanText(context.caseNumber, 191);
    const courtName = cleanText(context.courtName, 191);
    const rows = [];
    let overLimit = false;
    for (const item of popup.querySelectorAll(SELECTORS.treeItems)) {
      const row = documentRowOf(view, item, contextCaseNumber, courtName);
      if (!row) continue;
      if (rows.length === LIMITS.rowsPerTable) {
        overLimit = true;
        break;
      }
      rows.push(row);
    }
    const namedFields = new Map();
    for (const [field, value] of Object.entries(context)) if (value) namedFields.set(field, value);
    return {
      tables: [
        {
          name: undefined,
          fields: ['caseNumber', 'title', 'documentDate', 'externalDocumentId', 'courtName'],
          rows,
          overLimit,
        },
      ],
      namedFields,
      pageKindHint: 'documents',
    };
  }

  function takeSnapshot() {
    const view = new View();
    const snapshot = {
      view,
      credential: false,
      session: null,
      pageKindHint: null,
      alerts: [],
      namedFields: new Map(),
      tables: [],
      popups: [],
    };
    if (hasCredentialControls(document)) {
      snapshot.credential = true;
      return snapshot;
    }
    const sessionHint = document.querySelector(SELECTORS.sessionHint);
    if (sessionHint) snapshot.session = sessionHint.getAttribute('data-norvak-uyap-session');
    snapshot.alerts = readAlerts(view);
    snapshot.popups = visibleCasePopups(view);
    if (snapshot.popups.length > 0) {
      const popupSnapshot = snapshot.popups.length === 1 ? casePopupSnapshot(view, snapshot.popups[0]) : null;
      if (popupSnapshot) Object.assign(snapshot, popupSnapshot);
      return snapshot;
    }
    const hint = document.querySelector(SELECTORS.pageKindHint);
    const hintValue = hint ? hint.getAttribute('data-norvak-uyap-page') : null;
    if (PAGE_KINDS.includes(hintValue)) snapshot.pageKindHint = hintValue;
    snapshot.namedFields = readNamedFields(view);
    snapshot.tables = readTables(view, null);
    return snapshot;
  }

  // ---------------------------------------------------------------------------------------------
  // Records

  function put(record, key, value) {
    if (value !== undefined && value !== '' && !(Array.isArray(value) && value.length === 0)) record[key] = value;
  }

  function caseRecord(values, kind) {
    const record = { kind };
    put(record, 'caseNumber', cleanText(values.caseNumber, 191));
    put(record, 'courtName', cleanText(values.courtName, 191));
    put(record, 'caseType', cleanText(values.caseType, 160));
    if (!record.caseNumber || !record.courtName || !record.caseType) return null;
    put(record, 'externalCaseId', cleanText(values.externalCaseId, 191));
    put(record, 'unitName', cleanText(values.unitName, 191));
    put(record, 'status', cleanText(values.status, 120));
    put(record, 'openedAt', normalizeDate(values.openedAt));
    if (kind === 'case') put(record, 'clientHints', splitList(values.clientHints));
    else put(record, 'subject', cleanText(values.subject, 1000));
    return record;
  }

  function partyRecords(values) {
    const party = { kind: 'party' };
    put(party, 'externalPartyId', cleanText(values.externalPartyId, 191));
    put(party, 'partyType', cleanText(values.partyType, 120));
    put(party, 'displayName', cleanText(values.displayName, 191));
    if (!party.partyType || !party.displayName) return [];
    put(party, 'identityNumber', identityDigits(values.identityNumber));
    put(party, 'email', normalizeEmail(values.email));
    put(party, 'phone', cleanText(values.phone, 32));
    put(party, 'lawyerRelation', cleanText(values.lawyerRelation, 240));
    put(party, 'representedByLawyerName', cleanText(values.representedByLawyerName, 240));
    put(party, 'relatedCaseNumbers', splitList(values.relatedCaseNumbers));
    const isClient =
      semanticLabel(party.partyType).includes('muvekkil') || party.lawyerRelation || party.representedByLawyerName;
    if (!isClient) return [party];
    const client = { kind: 'client' };
    put(client, 'externalId', party.externalPartyId);
    put(client, 'fullName', party.displayName);
    put(client, 'identityNumber', party.identityNumber);
    put(client, 'email', party.email);
    put(client, 'phone', party.phone);
    put(client, 'partyRole', party.partyType);
    put(client, 'lawyerRelation', party.lawyerRelation);
    put(client, 'representedByLawyerName', party.representedByLawyerName);
    return [client, party];
  }

  function documentRecord(values) {
    const record = { kind: 'document' };
    put(record, 'caseNumber', cleanText(values.caseNumber, 191));
    put(record, 'title', cleanText(values.title, 300));
    if (!record.caseNumber || !record.title) return null;
    put(record, 'courtName', cleanText(values.courtName, 191));
    put(record, 'externalDocumentId', cleanText(values.externalDocumentId, 191));
    put(record, 'documentType', cleanText(values.documentType, 120));
    put(record, 'documentDate', normalizeDate(values.documentDate));
    return record;
  }

  function hearingRecord(values) {
    const record = { kind: 'hearing' };
    put(record, 'caseNumber', cleanText(values.caseNumber, 191));
    put(record, 'hearingAt', normalizeDate(values.hearingAt));
    if (!record.caseNumber || !record.hearingAt) return null;
    put(record, 'externalHearingId', cleanText(values.externalHearingId, 191));
    put(record, 'courtName', cleanText(values.courtName, 191));
    put(record, 'room', cleanText(values.room, 120));
    put(record, 'status', hearingStatus(values.status));
    return record;
  }

  function recordsOfTable(kind, table) {
    const records = [];
    for (const row of table.rows) {
      if (kind === 'case-list') {
        const record = caseRecord(row, 'case');
        if (record) records.push(record);
      } else if (kind === 'parties') {
        records.push(...partyRecords(row));
      } else if (kind === 'documents') {
        const record = documentRecord(row);
        if (record) records.push(record);
      } else if (kind === 'hearings') {
        const record = hearingRecord(row);
        if (record) records.push(record);
      }
    }
    return records;
  }

  function recordKey(record) {
    const s = (value) => semanticLabel(value ?? '');
    switch (record.kind) {
      case 'client':
        return `client:${s(record.identityNumber)}:${s(record.fullName)}`;
      case 'case':
      case 'case-detail':
        return `${record.kind}:${s(record.externalCaseId)}:${s(record.caseNumber)}:${s(record.courtName)}`;
      case 'party':
        return `party:${s(record.identityNumber)}:${s(record.displayName)}:${(record.relatedCaseNumbers || [])
          .map(s)
          .sort()
          .join('|')}`;
      case 'document':
        return `document:${s(record.externalDocumentId)}:${s(record.caseNumber)}:${s(record.title)}:${s(
          record.documentDate,
        )}`;
      case 'hearing':
        return `hearing:${s(record.externalHearingId)}:${s(record.caseNumber)}:${s(record.hearingAt)}`;
      default:
        return `${record.kind}:${JSON.stringify(record)}`;
    }
  }

  function fnv1a32(text) {
    let hash = 0x811c9dc5;
    for (let i = 0; i < text.length; i += 1) {
      hash ^= text.charCodeAt(i);
      hash = Math.imul(hash, 0x01000193) >>> 0;
    }
    return hash >>> 0;
  }

  function layoutFingerprint(pageKind, snapshot) {
    const parts = [ADAPTER_VERSION, pageKind];
    for (const table of snapshot.tables) parts.push(table.fields.length ? table.fields.join(',') : 'unknown');
    const named = Array.from(snapshot.namedFields.keys()).sort();
    parts.push(named.length ? named.join(',') : 'unknown');
    return `v1_${fnv1a32(parts.join('|')).toString(16).padStart(8, '0')}`;
  }

  function failure(code, userMessage) {
    return { ok: false, adapterVersion: ADAPTER_VERSION, code, userMessage };
  }

  function labelHasAny(texts, phrases) {
    const label = texts.map(semanticLabel).join(' ');
    return phrases.some((phrase) => label.includes(phrase));
  }

  // The adapter's decision on one screen snapshot.
  function decide(snapshot) {
    if (snapshot.credential) return failure('LOGIN_OR_CREDENTIAL_PAGE', MESSAGES.LOGIN_OR_CREDENTIAL_PAGE);
    if (labelHasAny(snapshot.alerts, SECURITY_WARNINGS)) {
      return failure('UYAP_SECURITY_BLOCKED', MESSAGES.UYAP_SECURITY_BLOCKED);
    }
    if (snapshot.session === 'expired' || labelHasAny(snapshot.alerts, SESSION_WARNINGS)) {
      return failure('MISSING_SESSION', MESSAGES.MISSING_SESSION);
    }
    if (snapshot.tables.some((table) => table.overLimit)) {
      return failure('PAYLOAD_LIMIT_EXCEEDED', MESSAGES.ROW_LIMIT);
    }
    const candidates = TABLE_KINDS.filter((kind) => snapshot.tables.some((table) => coversKind(table.fields, kind)));
    const namedFieldNames = Array.from(snapshot.namedFields.keys());
    if (coversKind(namedFieldNames, 'case-details')) candidates.push('case-details');
    let pageKind = snapshot.pageKindHint;
    if (!pageKind) {
      if (candidates.length === 1) [pageKind] = candidates;
      else if (candidates.length > 1) return failure('AMBIGUOUS_LAYOUT', MESSAGES.AMBIGUOUS_LAYOUT);
      else return failure('UNSUPPORTED_LAYOUT', MESSAGES.UNSUPPORTED_LAYOUT);
    }
    const named = Object.fromEntries(snapshot.namedFields);
    let records = [];
    if (pageKind === 'case-details') {
      const record = caseRecord(named, 'case-detail');
      if (record) records.push(record);
    } else {
      const table = snapshot.tables.find((candidate) => coversKind(candidate.fields, pageKind));
      if (!table) return failure('UNSUPPORTED_LAYOUT', MESSAGES.MISSING_FIELDS);
      if (pageKind === 'documents') {
        const detail = caseRecord(named, 'case-detail');
        if (detail) records.push(detail);
      }
      records.push(...recordsOfTable(pageKind, table));
    }
    if (records.length === 0) return failure('UNSUPPORTED_LAYOUT', MESSAGES.NO_RECORDS);
    const seen = new Set();
    const unique = [];
    for (const record of records) {
      const key = recordKey(record);
      if (seen.has(key)) continue;
      seen.add(key);
      unique.push(record);
    }
    const warnings = [];
    if (unique.length < records.length) warnings.push(`DUPLICATE_RECORD_SKIPPED:${records.length - unique.length}`);
    records = unique;
    if (records.length > LIMITS.records) return failure('PAYLOAD_LIMIT_EXCEEDED', MESSAGES.ROW_LIMIT);
    return {
      ok: true,
      adapterVersion: ADAPTER_VERSION,
      pageKind,
      layoutFingerprint: layoutFingerprint(pageKind, snapshot),
      records,
      warnings,
    };
  }

  function readScreen() {
    const snapshot = takeSnapshot();
    return { snapshot, reading: decide(snapshot) };
  }

  // ---------------------------------------------------------------------------------------------
  // Document discovery: walks the whole tree of the case pop-up

  class DiscoveryFailure extends Error {
    constructor(code) {
      super(code);
      this.code = code;
    }
  }

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function contextOf(records) {
    return JSON.stringify(records.filter((record) => record.kind === 'case' || record.kind === 'case-detail'));
  }

  function isDisabled(element) {
    return (
      element.hasAttribute('disabled') ||
      element.getAttribute('aria-disabled') === 'true' ||
      element.classList.contains('dx-state-disabled')
    );
  }

  function childLists(item) {
    return Array.from(item.querySelectorAll(':scope > [role=group], :scope > ul'));
  }

  function folderSettled(view, item) {
    if (item.getAttribute('aria-busy') === 'true') return false;
    const row = ownRow(item);
    if (row && Array.from(row.querySelectorAll('.dx-loadindicator')).some((el) => view.visible(el))) return false;
    const lists = childLists(item).filter((list) => view.visible(list));
    if (lists.length !== 1) return false;
    const [list] = lists;
    if (list.getAttribute('aria-busy') === 'true') return false;
    return Array.from(list.querySelectorAll('[role=treeitem]')).some((child) => view.visible(child));
  }

  function treeItems(popup) {
    return Array.from(popup.querySelectorAll(SELECTORS.treeItems));
  }

  function scrollerOf(view, popup) {
    return Array.from(popup.querySelectorAll(SELECTORS.treeScroller)).find((el) => view.visible(el)) || null;
  }

  function scrollable(scroller) {
    return Boolean(scroller) && scroller.scrollHeight - scroller.clientHeight > 2;
  }

  function scrollRemaining(scroller) {
    return scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop;
  }

  function pagerElements(view, popup, selector) {
    return Array.from(popup.querySelectorAll(selector)).filter((el) => view.visible(el));
  }

  function isCurrentPage(element) {
    return element.classList.contains('dx-selection') || element.getAttribute('aria-current') === 'page';
  }

  async function discoverDocuments() {
    const first = readScreen();
    if (!first.reading.ok || first.reading.pageKind !== 'documents' || first.snapshot.popups.length !== 1) {
      return first.reading;
    }
    const popup = first.snapshot.popups[0];
    const context = contextOf(first.reading.records);
    let steps = 0;
    let current = first.reading;

    const check = () => {
      if (!popup.isConnected) throw new DiscoveryFailure('IMPORT_SOURCE_CHANGED');
      const { reading } = readScreen();
      if (!reading.ok) throw new DiscoveryFailure(reading.code);
      if (reading.pageKind !== 'documents' || contextOf(reading.records) !== context) {
        throw new DiscoveryFailure('IMPORT_SOURCE_CHANGED');
      }
      return reading;
    };
    const step = async (action) => {
      steps += 1;
      if (steps > LIMITS.steps) throw new DiscoveryFailure('DOCUMENT_LIST_INCOMPLETE');
      check();
      action();
      await pause(STEP_PAUSE_MS);
      current = check();
      return current;
    };

    const merged = new Map();
    const warnings = new Set(first.reading.warnings);
    const merge = (reading) => {
      let added = 0;
      for (const record of reading.records) {
        const json = JSON.stringify(record);
        const key =
          record.kind === 'document' && record.externalDocumentId
            ? `document-identity:${record.externalDocumentId}`
            : `content:${json}`;
        const known = merged.get(key);
        if (known === undefined) {
          merged.set(key, json);
          added += 1;
        } else if (known !== json) {
          throw new DiscoveryFailure('IMPORT_SOURCE_CHANGED');
        }
      }
      if (merged.size > LIMITS.records) throw new DiscoveryFailure('PAYLOAD_LIMIT_EXCEEDED');
      for (const warning of reading.warnings) warnings.add(warning);
      return added;
    };

    // Start from the first page, at the top of the tree.
    {
      const view = new View();
      const firstPage = pagerElements(view, popup, SELECTORS.firstPage)[0];
      if (firstPage && !isCurrentPage(firstPage)) await step(() => firstPage.click());
      const scroller = scrollerOf(new View(), popup);
      if (scroller && scroller.scrollTop > 0) {
        await step(() => {
          scroller.scrollTop = 0;
        });
      }
    }

    let previousTurn = null;
    let bottomSeen = null;
    let bottomSeenCount = 0;
    for (;;) {
      const added = merge(current);
      const view = new View();
      const items = treeItems(popup);
      for (const item of items) {
        if (item.getAttribute('aria-expanded') === 'true' && view.visible(item) && !folderSettled(view, item)) {
          throw new DiscoveryFailure('DOCUMENT_LIST_INCOMPLETE');
        }
      }
      const folder = items.find(
        (item) => item.getAttribute('aria-expanded') === 'false' && view.text(ownRow(item) || item),
      );
      if (folder) {
        const row = ownRow(folder);
        if (row && row.querySelector(SELECTORS.downloadMarker)) throw new DiscoveryFailure('DOCUMENT_LIST_INCOMPLETE');
        if (isDisabled(folder) || (row && isDisabled(row))) throw new DiscoveryFailure('DOCUMENT_LIST_INCOMPLETE');
        const toggles = Array.from(folder.querySelectorAll(':scope > .dx-treeview-toggle-item-visibility')).filter(
          (toggle) => view.visible(toggle),
        );
        if (toggles.length !== 1 || isDisabled(toggles[0])) throw new DiscoveryFailure('DOCUMENT_LIST_INCOMPLETE');
        await step(() => toggles[0].click());
        const after = new View();
        if (!folder.isConnected || folder.getAttribute('aria-expanded') !== 'true' || !folderSettled(after, folder)) {
          throw new DiscoveryFailure('DOCUMENT_LIST_INCOMPLETE');
        }
        continue;
      }
      const scroller = scrollerOf(view, popup);
      if (scroller && scrollRemaining(scroller) > 2) {
        await step(() => {
          scroller.scrollTop += Math.max(1, Math.floor(scroller.clientHeight * 0.8));
        });
        continue;
      }
      if (added > 0 && scrollable(scroller)) {
        await step(() => {});
        continue;
      }
      const nextButtons = pagerElements(view, popup, SELECTORS.nextPage).filter((button) => !isDisabled(button));
      if (nextButtons.length > 1) throw new DiscoveryFailure('DOCUMENT_LIST_INCOMPLETE');
      if (nextButtons.length === 1) {
        const shown = JSON.stringify(current.records);
        if (shown === previousTurn) throw new DiscoveryFailure('DOCUMENT_LIST_INCOMPLETE');
        previousTurn = shown;
        bottomSeen = null;
        bottomSeenCount = 0;
        const [next] = nextButtons;
        await step(() => {
          next.click();
          if (scroller) scroller.scrollTop = 0;
        });
        continue;
      }
      if (scrollable(scroller)) {
        const shown = JSON.stringify(current.records);
        if (shown === bottomSeen) bottomSeenCount += 1;
        else {
          bottomSeen = shown;
          bottomSeenCount = 1;
        }
        if (bottomSeenCount < 2) {
          await step(() => {});
          continue;
        }
      }
      break;
    }

    const records = Array.from(merged.values()).sort().map((json) => JSON.parse(json));
    return { ...current, records, warnings: Array.from(warnings) };
  }

  // ---------------------------------------------------------------------------------------------
  // Message handling

  function pathNamesLoginStep() {
    return location.pathname.split('/').some((segment) => {
      let decoded = segment;
      try {
        decoded = decodeURIComponent(segment);
      } catch {
        // an undecodable segment is compared as it is
      }
      return LOGIN_PATH_SEGMENTS.has(decoded.toLowerCase());
    });
  }

  async function answerExtract() {
    if (window.top !== window) return failure('FRAME_NOT_ALLOWED', MESSAGES.FRAME_NOT_ALLOWED);
    if (location.origin !== UYAP_ORIGIN) return failure('NOT_UYAP_ORIGIN', MESSAGES.NOT_UYAP_ORIGIN);
    if (pathNamesLoginStep()) return failure('LOGIN_OR_CREDENTIAL_PAGE', MESSAGES.LOGIN_OR_CREDENTIAL_PAGE);
    try {
      return await discoverDocuments();
    } catch (error) {
      if (error instanceof DiscoveryFailure) return failure(error.code, MESSAGES.DISCOVERY);
      return failure('DOCUMENT_LIST_INCOMPLETE', MESSAGES.UNEXPECTED);
    }
  }

  const REQUEST_ID = /^[A-Za-z0-9_-]{8,96}$/;

  function isExtractMessage(message) {
    if (!message || typeof message !== 'object' || Array.isArray(message)) return false;
    const keys = Object.keys(message).sort();
    if (keys.join(',') !== 'protocolVersion,requestId,type') return false;
    return (
      message.type === 'CONTENT_EXTRACT' &&
      typeof message.requestId === 'string' &&
      REQUEST_ID.test(message.requestId) &&
      message.protocolVersion === EXTENSION_PROTOCOL_VERSION
    );
  }

  // Readings run one at a time: two walks of the same tree would scroll and page against each other.
  let readingQueue = Promise.resolve();

  chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (!sender || sender.id !== chrome.runtime.id || sender.tab) return false;
    if (!isExtractMessage(message)) return false;
    const run = readingQueue.then(answerExtract, answerExtract);
    readingQueue = run.catch(() => undefined);
    run.then(sendResponse, () => sendResponse(failure('DOCUMENT_LIST_INCOMPLETE', MESSAGES.UNEXPECTED)));
    return true;
  });
})();
