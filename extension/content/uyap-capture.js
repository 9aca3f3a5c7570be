// Norvak UYAP Bridge: capture of one document's file from the UYAP page.
//
// `captureUyapDownload` runs inside the UYAP page's own script context (the worker passes the
// function itself to script injection), so it must be self-contained: everything it needs is
// declared inside its body. It finds the document the lawyer chose in the case pop-up's tree,
// clicks its download button and catches the file the page hands to a blob link, before the
// browser saves it.
//
// It changes the page only while it waits for the file: the anchor click method and a few
// listeners, all restored however the capture ends. The first outcome counts; a click by the user
// ends the capture and lets the page's own download go on as usual.

export function captureUyapDownload(source, byteLimit, timeoutMs, popupMode) {
  // The UYAP lawyer portal's origin; the package build writes the deployment's value here.
  const UYAP_ORIGIN = 'https://avukat.uyap.gov.tr';
  const STEP_PAUSE_MS = 1500;
  const MAX_STEPS = 80;
  const DEFAULT_TIMEOUT_MS = 60000;
  const DEFAULT_BYTE_LIMIT = 8388608;
  const SECURITY_WARNINGS = [
    'insan kullanimina uygun olmayan',
    'erisiminiz gecici olarak durdurulmustur',
    'guvenlik sistemlerimiz',
  ];
  const ALERTS = "[role='alert'], [aria-live='assertive'], .dx-dialog .dx-popup-content, .dx-toast-message";
  const CASE_POPUP = '.dosya-sorgula-popup .dx-overlay-content';
  const TREE = '.evrak-treeview';
  const TREE_ITEMS = '.evrak-treeview [role=treeitem]';
  const MARKER = '.button-evrak-indir';
  const FIRST_PAGE = ".dx-pager .dx-page, [data-norvak-document-page='first']";
  const NEXT_PAGE =
    ".dx-pager .dx-next-button, [data-norvak-document-next], [aria-label='Sonraki sayfa'], [aria-label='Next page']";
  const SCROLLER = '.evrak-treeview .dx-scrollable-container, [data-norvak-document-scroll]';

  const limit = Number.isSafeInteger(byteLimit) && byteLimit > 0 ? byteLimit : DEFAULT_BYTE_LIMIT;
  const timeout = Number.isFinite(timeoutMs) && timeoutMs > 0 ? timeoutMs : DEFAULT_TIMEOUT_MS;
  const searchTree = popupMode === true || popupMode === 'popup';
  const fail = (code) => ({ ok: false, code });

  const LETTERS = { ı: 'i', ş: 's', ğ: 'g', ü: 'u', ö: 'o', ç: 'c' };
  const semanticLabel = (text) =>
    String(text ?? '')
      .toLocaleLowerCase('tr-TR')
      .normalize('NFKD')
      .replace(/[\u0300-\u036f]/g, '')
      .replace(/[ışğüöç]/g, (letter) => LETTERS[letter])
      .replace(/[^a-z0-9]+/g, ' ')
      .trim();
  const collapse = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();
  const comparable = (text) => collapse(text).slice(0, 191).trim();
  const withoutBlanks = (text) => String(text ?? '').replace(/\s+/g, '');
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const selfHidden = (element) => {
    if (['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT'].includes(element.tagName)) return true;
    if (element.hasAttribute('hidden') || element.getAttribute('aria-hidden') === 'true') return true;
    if (element.classList.contains('dx-multiview-item-hidden') || element.classList.contains('dx-state-invisible')) {
      return true;
    }
    const style = getComputedStyle(element);
    return (
      element.style.display === 'none' ||
      element.style.visibility === 'hidden' ||
      style.display === 'none' ||
      style.visibility === 'hidden'
    );
  };
  const visible = (element) => {
    if (!element || !element.isConnected) return false;
    for (let node = element; node; node = node.parentElement) if (selfHidden(node)) return false;
    return true;
  };
  const visibleText = (element) => {
    if (!visible(element)) return '';
    const pieces = [];
    const walk = (node) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === 3) pieces.push(child.data);
        else if (child.nodeType === 1 && !selfHidden(child) && !['INPUT', 'SELECT', 'TEXTAREA', 'BUTTON'].includes(child.tagName)) {
          walk(child);
        }
      }
    };
    walk(element);
    return collapse(pieces.join('')).slice(0, 2000);
  };
  const isDisabled = (element) =>
    element.hasAttribute('disabled') ||
    element.getAttribute('aria-disabled') === 'true' ||
    element.classList.contains('dx-state-disabled');

  // ---- the page and the case it shows

  const credentialInputShown = () =>
    Array.from(document.querySelectorAll('input')).some((input) => {
      const type = (input.getAttribute('type') || '').toLowerCase();
      const autocomplete = (input.getAttribute('autocomplete') || '').toLowerCase().split(/\s+/);
      return type === 'password' || autocomplete.includes('one-time-code');
    });
  const securityBlocked = () => {
    const label = Array.from(document.querySelectorAll(ALERTS))
      .slice(0, 20)
      .map((alert) => semanticLabel(visibleText(alert)))
      .join(' ');
    return SECURITY_WARNINGS.some((phrase) => label.includes(phrase));
  };
  const isUyapTopFrame = () => window.top === window && location.origin === UYAP_ORIGIN;

  const identity = typeof source?.externalDocumentId === 'string' ? source.externalDocumentId : '';
  const identityParts = identity.split('|');
  const sourceCaseNumber = typeof source?.caseNumber === 'string' ? source.caseNumber : '';
  const sourceTitle = typeof source?.title === 'string' ? source.title : '';

  const casePopups = () =>
    Array.from(document.querySelectorAll(CASE_POPUP)).filter(
      (popup) => visible(popup) && Array.from(popup.querySelectorAll(TREE)).some((tree) => visibleText(tree)),
    );
  const titleOf = (popup) => {
    const title = popup.querySelector(':scope > .dx-popup-title');
    return title ? visibleText(title) : '';
  };

  // Returns the failure code when the page no longer shows the chosen case, else null.
  const contextProblem = () => {
    if (securityBlocked()) return 'UYAP_SECURITY_BLOCKED';
    if (!isUyapTopFrame()) return 'UYAP_TAB_REQUIRED';
    if (credentialInputShown()) return 'LOGIN_OR_CREDENTIAL_PAGE';
    const popups = casePopups();
    if (popups.length !== 1) return 'DOCUMENT_SOURCE_MISMATCH';
    const match = /^(\d{4}\s*\/\s*\d+) (.+?) - (.*)$/.exec(titleOf(popups[0]));
    if (!match) return 'DOCUMENT_SOURCE_MISMATCH';
    if (withoutBlanks(match[1]) !== withoutBlanks(sourceCaseNumber)) return 'DOCUMENT_SOURCE_MISMATCH';
    if (collapse(match[2]) !== collapse(identityParts[1])) return 'DOCUMENT_SOURCE_MISMATCH';
    return null;
  };

  const candidates = () => {
    const popups = casePopups();
    if (popups.length !== 1) return [];
    const [popup] = popups;
    const title = titleOf(popup);
    const numberMatch = /(?<!\d)(\d{4})\s*\/\s*(\d+)(?!\d)/.exec(title);
    if (!numberMatch || `${numberMatch[1]}/${numberMatch[2]}` !== withoutBlanks(sourceCaseNumber)) return [];
    if (!collapse(title).includes(collapse(identityParts[1]))) return [];
    const found = [];
    for (const item of popup.querySelectorAll(TREE_ITEMS)) {
      const row = item.querySelector(':scope > .dx-treeview-item');
      const label = row && row.querySelector('.evrak-list--item > .w-100');
      if (!label) continue;
      const labelText = visibleText(label);
      if (!labelText) continue;
      const unitMatch = /Birim Evrak No:\s*([^\s,;|]+)/.exec(label.getAttribute('title') || '');
      if (!unitMatch || unitMatch[1] !== identityParts[3]) continue;
      const dateMatch = /(?<!\d)\d{1,2}\/\d{1,2}\/\d{4}(?!\d)/.exec(labelText);
      if ((dateMatch ? dateMatch[0] : '') !== identityParts[2]) continue;
      if (comparable(`${labelText} · Evrak No: ${unitMatch[1]}`) !== comparable(sourceTitle)) continue;
      found.push(item);
    }
    return found;
  };
  const isSelected = (item) => {
    const row = item.querySelector(':scope > .dx-treeview-item');
    return (
      item.getAttribute('aria-selected') === 'true' ||
      item.classList.contains('dx-state-selected') ||
      Boolean(row && row.classList.contains('dx-state-selected'))
    );
  };

  const treeControls = () => {
    const popup = casePopups()[0];
    if (!popup) return { scroller: null, firstPage: null, next: [] };
    return {
      scroller: Array.from(popup.querySelectorAll(SCROLLER)).find(visible) || null,
      firstPage: Array.from(popup.querySelectorAll(FIRST_PAGE)).find(visible) || null,
      next: Array.from(popup.querySelectorAll(NEXT_PAGE)).filter((el) => visible(el) && !isDisabled(el)),
    };
  };
  const treeSignature = () =>
    Array.from(document.querySelectorAll(TREE_ITEMS))
      .map((item) => visibleText(item.querySelector(':scope > .dx-treeview-item') || item))
      .join('\n');

  // ---- content checks

  const isPdf = (head) => {
    const text = String.fromCharCode(...head).replace(/^\s+/, '');
    return text.startsWith('%PDF-');
  };
  const isUdf = (head) => {
    if (head.length >= 4 && head[0] === 0x50 && head[1] === 0x4b && head[2] === 0x03 && head[3] === 0x04) return true;
    const text = String.fromCharCode(...head).replace(/^\s+/, '');
    return text.startsWith('<?xml') || text.startsWith('<template');
  };
  const toBase64 = (bytes) => {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  };

  return (async () => {
    try {
      // 1. the UYAP page itself, signed in and not blocked
      if (!isUyapTopFrame()) return fail('UYAP_TAB_REQUIRED');
      if (credentialInputShown()) return fail('LOGIN_OR_CREDENTIAL_PAGE');
      if (securityBlocked()) return fail('UYAP_SECURITY_BLOCKED');
      // 2. an identity made by the reader for this case
      if (identityParts.length !== 4 || identityParts[0] !== `uyap-ui:${sourceCaseNumber}` || !sourceTitle) {
        return fail('DOCUMENT_SOURCE_MISMATCH');
      }
      // 3. the page still shows that case
      let problem = contextProblem();
      if (problem) return fail(problem);

      // 4.-5. the document's row, searched for in the tree when the popup chose it
      let found = candidates();
      if (found.length === 0 && searchTree) {
        let steps = 0;
        const act = async (action) => {
          steps += 1;
          const before = contextProblem();
          if (before) return before;
          action();
          await pause(STEP_PAUSE_MS);
          return contextProblem();
        };
        const start = treeControls();
        if (start.firstPage && !(start.firstPage.classList.contains('dx-selection') || start.firstPage.getAttribute('aria-current') === 'page')) {
          problem = await act(() => start.firstPage.click());
          if (problem) return fail(problem);
        }
        if (start.scroller && start.scroller.scrollTop > 0) {
          problem = await act(() => {
            start.scroller.scrollTop = 0;
          });
          if (problem) return fail(problem);
        }
        found = candidates();
        while (found.length === 0 && steps < MAX_STEPS) {
          const { scroller, next } = treeControls();
          if (scroller && scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop > 2) {
            problem = await act(() => {
              scroller.scrollTop += Math.max(1, Math.floor(scroller.clientHeight * 0.8));
            });
          } else if (next.length === 1) {
            const before = treeSignature();
            problem = await act(() => {
              next[0].click();
              if (scroller) scroller.scrollTop = 0;
            });
            if (!problem && treeSignature() === before) break;
          } else {
            break;
          }
          if (problem) return fail(problem);
          found = candidates();
        }
      }

      // 6. exactly one row, with a usable download button
      if (found.length !== 1) return fail('DOCUMENT_SOURCE_MISMATCH');
      const [item] = found;
      if (!searchTree && !isSelected(item)) return fail('DOCUMENT_SOURCE_MISMATCH');
      const row = item.querySelector(':scope > .dx-treeview-item');
      const marker = row.querySelector(MARKER);
      const button = marker && marker.closest('button, [role=button], .dx-button');
      if (!button || !row.contains(button) || !visible(button) || isDisabled(button)) {
        return fail('UNSUPPORTED_DOCUMENT_LAYOUT');
      }
      problem = contextProblem();
      if (problem) return fail(problem);

      // 7. arm the interception
      return await new Promise((resolve) => {
        const anchorPrototype = HTMLAnchorElement.prototype;
        const ownClick = Object.getOwnPropertyDescriptor(anchorPrototype, 'click');
        const pageClick = anchorPrototype.click;
        let settled = false;
        let captured = false;
        let timer = null;
        let observer = null;

        const restore = () => {
          if (ownClick) Object.defineProperty(anchorPrototype, 'click', ownClick);
          else delete anchorPrototype.click;
          document.removeEventListener('click', onDocumentClick, true);
          window.removeEventListener('pagehide', onLeave, true);
          if (observer) observer.disconnect();
          if (timer !== null) clearTimeout(timer);
        };
        const finish = (outcome) => {
          if (settled) return;
          settled = true;
          restore();
          resolve(outcome);
        };
        const capturable = (anchor) => {
          const name = anchor.getAttribute('download');
          return (
            typeof name === 'string' &&
            /\.(pdf|udf)$/i.test(name.trim()) &&
            String(anchor.href).startsWith(`blob:${UYAP_ORIGIN}/`)
          );
        };
        const stillTheDocument = () => {
          const problemNow = contextProblem();
          if (problemNow) return problemNow;
          const now = candidates();
          if (now.length !== 1 || now[0] !== item || !visible(item)) return 'DOCUMENT_SOURCE_MISMATCH';
          if (!searchTree && !isSelected(item)) return 'DOCUMENT_SOURCE_MISMATCH';
          return null;
        };
        const onCapture = (anchor) => {
          if (settled || captured) return;
          captured = true;
          // Started at once: the page may revoke the blob address right after its click.
          const response = fetch(anchor.href);
          (async () => {
            const before = stillTheDocument();
            if (before) return finish(fail(before));
            const blob = await (await response).blob();
            if (blob.size === 0) return finish(fail('DOCUMENT_CONTENT_INVALID'));
            if (blob.size > limit) return finish(fail('DOCUMENT_CONTENT_TOO_LARGE'));
            const after = stillTheDocument();
            if (after) return finish(fail(after));
            const bytes = new Uint8Array(await blob.arrayBuffer());
            const head = bytes.subarray(0, 512);
            let extension = null;
            if (isPdf(head)) extension = 'pdf';
            else if (/\.udf$/i.test(anchor.getAttribute('download').trim()) && isUdf(head)) extension = 'udf';
            if (!extension) return finish(fail('DOCUMENT_CONTENT_INVALID'));
            return finish({ ok: true, fileName: `uyap-belge.${extension}`, base64: toBase64(bytes) });
          })().catch(() => finish(fail('DOCUMENT_DOWNLOAD_FAILED')));
        };
        function onDocumentClick(event) {
          if (settled) return;
          if (event.isTrusted) {
            // The lawyer clicked: the page is theirs again, and their own download goes on.
            finish(fail('DOCUMENT_SOURCE_MISMATCH'));
            return;
          }
          const anchor = event.target instanceof Element ? event.target.closest('a') : null;
          if (anchor && capturable(anchor)) {
            event.preventDefault();
            onCapture(anchor);
          }
        }
        function onLeave() {
          finish(fail('DOCUMENT_SOURCE_MISMATCH'));
        }

        try {
          Object.defineProperty(anchorPrototype, 'click', {
            configurable: true,
            writable: true,
            enumerable: ownClick ? ownClick.enumerable : true,
            value: function click() {
              if (!settled && capturable(this)) {
                onCapture(this);
                return undefined;
              }
              return pageClick.apply(this, arguments);
            },
          });
          document.addEventListener('click', onDocumentClick, true);
          window.addEventListener('pagehide', onLeave, true);
          observer = new MutationObserver(() => {
            if (settled || captured) return;
            const changed = stillTheDocument();
            if (changed) finish(fail(changed));
          });
          observer.observe(document.documentElement, {
            subtree: true,
            childList: true,
            attributes: true,
            characterData: true,
          });
          timer = setTimeout(() => finish(fail('DOCUMENT_DOWNLOAD_TIMEOUT')), timeout);
          // 8. the page's own download button
          button.click();
        } catch {
          finish(fail('DOCUMENT_DOWNLOAD_FAILED'));
        }
      });
    } catch {
      return fail('DOCUMENT_DOWNLOAD_FAILED');
    }
  })();
}
