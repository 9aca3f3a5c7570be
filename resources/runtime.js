// Page runtime: the page only draws. C++ renders the view to HTML and owns every decision; this
// script morphs the DOM to each render (keeping focus, caret, selection and scroll), delegates the
// user's events back to C++, carries out C++'s requests (focus, caret, scroll, history, theme) and
// applies the window's link rule. It holds no product text and no business logic.
(function () {
  'use strict';

  const root = document.getElementById('app');
  let host = null;        // host bridge: external links, first paint
  let view = null;        // view bridge: renders, events, routes
  let generation = 0;     // render the DOM shows
  let inputSeq = 0;       // last input or change event sent
  let painted = false;
  const pendingExternal = [];

  // ---- Link rule of the window ---------------------------------------------------------------
  // A primary click on a link with an address, not cancelled by anyone, without Meta or Alt, that
  // targets "_blank" or is made with Ctrl or Shift, leaves the window when its protocol is http,
  // https, mailto or tel; the host decides whether the address may be opened.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const target = event.target instanceof Element ? event.target : null;
    const link = target && target.closest('a[href]');
    if (!link) return;
    const blank = (link.getAttribute('target') || '').toLowerCase() === '_blank';
    if (!blank && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    if (host) host.openExternal(url.href); else pendingExternal.push(url.href);
  });

  // ---- Rendering -------------------------------------------------------------------------------
  // Input sequence of the last value the user gave each field (input and change events). A render
  // made before C++ saw that value must not put an older value back into the field, whether or not
  // the field still has focus: C++ will send the newer value in a later render.
  const editedAt = new WeakMap();

  function newerThanRender(element, renderSeq) {
    const own = editedAt.get(element);
    if (own !== undefined && own > renderSeq) return true;
    // An option's "selected" follows the choice made on its select.
    if (element.tagName === 'OPTION') {
      const select = element.closest('select');
      const chosen = select ? editedAt.get(select) : undefined;
      return chosen !== undefined && chosen > renderSeq;
    }
    return false;
  }

  // Input sequence of the latest render applied: C++'s requests that follow a render were made
  // knowing only the input up to it.
  let appliedSeq = 0;

  function applyRender(payload) {
    if (!root) return;
    const renderSeq = Number(payload.inputSeq || 0);
    if (Array.isArray(payload.ops)) {
      // Changes since render `base`: applied only onto that very render; otherwise (a render was
      // missed, or the DOM is not what C++ believes) the page asks for the next render whole.
      if (payload.base !== generation || resyncing) return requestWhole();
      try {
        applyOps(payload.ops, renderSeq);
      } catch (e) {
        return requestWhole();
      }
    } else if (typeof payload.html === 'string') {
      resyncing = false;
      if (typeof Idiomorph === 'undefined') {
        // The build embeds the library; without it every render would wipe focus and typed text.
        throw new Error('norvak runtime: the DOM morphing library is not loaded; renders cannot be applied');
      }
      Idiomorph.morph(root, payload.html, {
        morphStyle: 'innerHTML',
        callbacks: {
          beforeAttributeUpdated: function (name, element, kind) {
            // Open <details> stay as the user left them.
            if (name === 'open' && element.tagName === 'DETAILS' && kind === 'remove') return false;
            if ((name === 'value' || name === 'checked' || name === 'selected') && newerThanRender(element, renderSeq)) return false;
            return true;
          },
        },
      });
    } else {
      return;
    }
    applyHeights();
    appliedSeq = renderSeq;
    generation = payload.gen;
    if (view) view.acknowledge(generation);
    while (renderWaiters.length) renderWaiters.shift()(generation);
    if (!painted) {
      painted = true;
      requestAnimationFrame(function () { requestAnimationFrame(function () { if (host) host.firstPaint(); }); });
    }
  }

  // Layout the markup cannot carry (inline styles are never written): the spacers of long lists.
  function applyHeights() {
    const spacers = root.querySelectorAll('[data-height]');
    for (let i = 0; i < spacers.length; i++) {
      const want = (Number(spacers[i].getAttribute('data-height')) || 0) + 'px';
      if (spacers[i].style.height !== want) spacers[i].style.height = want;
    }
  }

  // Benchmarks and window tests wait for the next applied render with this.
  const renderWaiters = [];
  window.norvakNextRender = function () {
    return new Promise(function (resolve) { renderWaiters.push(resolve); });
  };

  let resyncing = false;
  function requestWhole() {
    if (resyncing) return;
    resyncing = true;
    if (view) view.resync(generation);
  }

  // ---- Applying changes -------------------------------------------------------------------------
  // Each operation names a node by its child positions under the root and the tag C++ expects
  // there; a mismatch means the DOM is not the one C++ diffed against.
  function nodeAt(path, tag) {
    let node = root;
    for (let i = 0; i < path.length; i++) {
      node = node.childNodes[path[i]];
      if (!node) throw new Error('no node at ' + path.join('/'));
    }
    if (tag === '#text') {
      if (node.nodeType !== Node.TEXT_NODE) throw new Error('not a text node at ' + path.join('/'));
    } else if (tag && (node.nodeType !== Node.ELEMENT_NODE || node.localName !== tag)) {
      throw new Error('not a ' + tag + ' at ' + path.join('/'));
    }
    return node;
  }

  const parser = document.createElement('template');
  function parseOne(html) {
    parser.innerHTML = html;
    const node = parser.content.firstChild;
    if (!node || node.nextSibling) throw new Error('markup of one node expected');
    return node;
  }

  // Live state of form controls follows the attribute unless the user changed it after this render.
  function setValue(el, value, renderSeq) {
    if (newerThanRender(el, renderSeq)) return;
    if (el.value !== value) el.value = value;
  }

  function applyOps(ops, renderSeq) {
    const active = document.activeElement;
    const caret = active && typeof active.selectionStart === 'number'
      ? [active.selectionStart, active.selectionEnd, active.selectionDirection, active.value] : null;
    for (let k = 0; k < ops.length; k++) {
      const op = ops[k];
      const node = nodeAt(op.p, op.t);
      switch (op.o) {
        case 'text':
          node.nodeValue = op.v;
          if (node.parentNode && node.parentNode.localName === 'textarea') setValue(node.parentNode, op.v, renderSeq);
          break;
        case 'attr': {
          const name = op.n;
          if ((name === 'value' || name === 'checked' || name === 'selected') && newerThanRender(node, renderSeq)) break;
          node.setAttribute(name, op.v);
          if (name === 'value' && node.localName === 'input') setValue(node, op.v, renderSeq);
          else if (name === 'checked') node.checked = true;
          else if (name === 'selected') node.selected = true;
          break;
        }
        case 'rm': {
          const name = op.n;
          // Open <details> stay as the user left them.
          if (name === 'open' && node.localName === 'details') break;
          if ((name === 'value' || name === 'checked' || name === 'selected') && newerThanRender(node, renderSeq)) break;
          node.removeAttribute(name);
          if (name === 'value' && node.localName === 'input') setValue(node, '', renderSeq);
          else if (name === 'checked') node.checked = false;
          else if (name === 'selected') node.selected = false;
          break;
        }
        case 'children': {
          const old = Array.prototype.slice.call(node.childNodes);
          const wanted = op.l.map(function (entry) {
            if (typeof entry === 'number') {
              if (!old[entry]) throw new Error('no child ' + entry);
              return old[entry];
            }
            return parseOne(entry);
          });
          const keep = new Set(wanted);
          // Nodes that leave go first; the rest are moved only where they are out of place, so an
          // element that keeps its place keeps focus and caret.
          old.forEach(function (child) { if (!keep.has(child)) node.removeChild(child); });
          for (let i = 0; i < wanted.length; i++) {
            const here = node.childNodes[i] || null;
            if (here !== wanted[i]) node.insertBefore(wanted[i], here);
          }
          break;
        }
        default:
          throw new Error('unknown change ' + op.o);
      }
    }
    // An element moved among its siblings loses focus and caret in the engine; give them back
    // (the caret only while the text is the one it was placed in).
    if (active && active !== document.body && active.isConnected) {
      if (document.activeElement !== active) active.focus({ preventScroll: true });
      if (caret && active.value === caret[3] && (active.selectionStart !== caret[0] || active.selectionEnd !== caret[1])) {
        try { active.setSelectionRange(caret[0], caret[1], caret[2]); } catch (e) { /* not a text field */ }
      }
    }
  }

  function byId(id) {
    return id ? document.getElementById(id) : null;
  }

  // Elements that had focus when C++ asked the page to remember it, by slot.
  const rememberedFocus = new Map();

  function applyCommand(c) {
    switch (c.op) {
      case 'remember-focus': {
        const active = document.activeElement;
        rememberedFocus.set(String(c.slot), active && active !== document.body ? active : null);
        break;
      }
      case 'restore-focus': {
        const el = rememberedFocus.get(String(c.slot));
        rememberedFocus.delete(String(c.slot));
        if (el && el.isConnected) el.focus({ preventScroll: true });
        break;
      }
      case 'focus': {
        const el = byId(c.id);
        if (el) el.focus({ preventScroll: !!c.preventScroll });
        break;
      }
      case 'select': {
        const el = byId(c.id);
        // A caret placed for text the user has typed past since would drop the next keys in the
        // middle of the number or address; the newer input's own render places it again.
        if (el && newerThanRender(el, appliedSeq)) break;
        if (el && typeof el.setSelectionRange === 'function') {
          try { el.setSelectionRange(c.start, c.end); } catch (e) { /* not a text input */ }
        }
        break;
      }
      case 'scroll': {
        const el = byId(c.id);
        if (el) el.scrollIntoView({ block: c.block || 'nearest' });
        break;
      }
      case 'route': {
        const hash = '#' + c.path;
        if (location.hash === hash) break;
        if (c.replace) history.replaceState(null, '', hash); else history.pushState(null, '', hash);
        break;
      }
      case 'attribute': {
        // Document-level attributes: data-theme, lang.
        if (['data-theme', 'lang'].includes(c.name)) document.documentElement.setAttribute(c.name, c.value);
        break;
      }
      case 'title':
        document.title = c.text;
        break;
      case 'reload':
        location.reload();
        break;
    }
  }

  // ---- Events ------------------------------------------------------------------------------------
  function handlerFor(event, type) {
    const target = event.target instanceof Element ? event.target : null;
    const el = target && target.closest('[data-on-' + type + ']');
    return el ? { el: el, id: el.getAttribute('data-on-' + type) } : null;
  }

  function send(type, event, found, extra) {
    if (!view) return;
    const el = found.el;
    const message = {
      gen: generation, id: found.id, type: type,
      value: 'value' in el && typeof el.value === 'string' ? el.value : '',
      checked: !!el.checked,
      key: event.key || '', ctrl: !!event.ctrlKey, shift: !!event.shiftKey, alt: !!event.altKey,
      meta: !!event.metaKey,
    };
    if (typeof el.selectionStart === 'number') message.selectionStart = el.selectionStart;
    if (extra) Object.assign(message, extra);
    view.pageEvent(message);
  }

  document.addEventListener('click', function (event) {
    const found = handlerFor(event, 'click');
    const chooser = handlerFor(event, 'files');
    if (chooser && view) {
      // File bytes never reach the page: C++ receives the chosen paths from the native chooser.
      event.preventDefault();
      view.chooserFor(generation, chooser.id);
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = chooser.el.hasAttribute('data-multiple');
      input.accept = chooser.el.getAttribute('data-accept') || '';
      input.click();
      return;
    }
    if (!found) return;
    if (found.el.tagName === 'A' || found.el.closest('a[href]')) {
      if (!event.ctrlKey && !event.shiftKey && !event.metaKey) event.preventDefault();
      else return;
    }
    send('click', event, found);
  });

  ['input', 'change'].forEach(function (type) {
    document.addEventListener(type, function (event) {
      const found = handlerFor(event, type);
      if (!found) return;
      const seq = ++inputSeq;
      editedAt.set(found.el, seq);
      if (found.el !== event.target && event.target instanceof Element) editedAt.set(event.target, seq);
      send(type, event, found, { seq: seq });
    });
  });

  document.addEventListener('submit', function (event) {
    event.preventDefault();
    const found = handlerFor(event, 'submit');
    if (found) send('submit', event, found);
  });

  document.addEventListener('keydown', function (event) {
    let found = handlerFor(event, 'keydown');
    if (!found && (event.target === document.body || event.target === document.documentElement)) {
      // Nothing has the focus (just after a page change, or the focused button was disabled):
      // keys go to the open dialog, else to the part of the screen that takes keys from anywhere.
      const dialogs = document.querySelectorAll('[aria-modal=true][data-on-keydown]');
      const anywhere = dialogs.length ? dialogs[dialogs.length - 1] : document.querySelector('[data-keys-anywhere][data-on-keydown]');
      if (anywhere) found = { el: anywhere, id: anywhere.getAttribute('data-on-keydown') };
    }
    if (!found) return;
    const prevent = (found.el.getAttribute('data-prevent-keys') || '').split(' ');
    const combo = (event.ctrlKey || event.metaKey ? 'Mod+' : '') + event.key;
    if (prevent.includes(event.key) || prevent.includes(combo)) event.preventDefault();
    send('keydown', event, found);
  });

  ['focusin', 'focusout'].forEach(function (type) {
    document.addEventListener(type, function (event) {
      const found = handlerFor(event, type);
      if (found) send(type, event, found);
    });
  });

  // Scrolling of long lists: one report a frame, with the position and the visible height.
  const scrollPending = new Set();
  document.addEventListener('scroll', function (event) {
    const el = event.target instanceof Element ? event.target : null;
    if (!el || !el.hasAttribute('data-on-scroll') || scrollPending.has(el)) return;
    scrollPending.add(el);
    requestAnimationFrame(function () {
      scrollPending.delete(el);
      if (el.isConnected) send('scroll', event, { el: el, id: el.getAttribute('data-on-scroll') },
        { scrollTop: Math.round(el.scrollTop), viewportHeight: Math.round(el.clientHeight) });
    });
  }, true);

  // A list of choices under a text box keeps the keyboard in the box while it is clicked, so
  // the box's losing focus (which closes the list) means the user went elsewhere.
  document.addEventListener('mousedown', function (event) {
    if (event.target instanceof Element && event.target.closest('[data-keep-focus]')) event.preventDefault();
  });

  document.addEventListener('pointerdown', function (event) {
    const found = handlerFor(event, 'pointerdown');
    if (found) send('pointerdown', event, found);
  });

  // Drop zones: the page only says where the pointer is; the host reads the dropped paths.
  let dropId = '';
  document.addEventListener('dragover', function (event) {
    const found = handlerFor(event, 'drop');
    if (!found) return;
    event.preventDefault();
    if (found.id !== dropId && view) { dropId = found.id; view.dropTarget(generation, dropId); }
  });
  document.addEventListener('dragleave', function (event) {
    if (event.relatedTarget === null && view && dropId) { dropId = ''; view.dropTarget(generation, ''); }
  });
  document.addEventListener('drop', function (event) {
    if (handlerFor(event, 'drop')) event.preventDefault();
  });

  window.addEventListener('hashchange', function () {
    if (view) view.route(location.hash);
  });

  // The window's width, for layouts C++ decides (the navigation opens on wide windows).
  let viewportFrame = 0;
  let reportedWidth = 0;
  function reportViewport() {
    viewportFrame = 0;
    const width = Math.round(window.innerWidth);
    if (view && width !== reportedWidth) { reportedWidth = width; view.viewport(width); }
  }
  window.addEventListener('resize', function () {
    if (!viewportFrame) viewportFrame = requestAnimationFrame(reportViewport);
  });

  // Whether the window shows the page: polls that only serve a reader wait while it is hidden.
  function reportVisibility() {
    if (view && view.visibility) view.visibility(document.visibilityState !== 'hidden');
  }
  document.addEventListener('visibilitychange', reportVisibility);

  // ---- Connection --------------------------------------------------------------------------------
  function connect() {
    if (typeof QWebChannel === 'undefined' || !window.qt || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.host;
      view = channel.objects.view || null;
      while (pendingExternal.length) host.openExternal(pendingExternal.shift());
      if (view) {
        view.render.connect(applyRender);
        view.command.connect(applyCommand);
        reportViewport();
        reportVisibility();
        view.ready(location.hash);
      } else if (!painted) {
        painted = true;
        requestAnimationFrame(function () { requestAnimationFrame(function () { host.firstPaint(); }); });
      }
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', connect);
  else connect();
})();
