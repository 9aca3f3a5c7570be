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

  function applyRender(payload) {
    if (!root || typeof payload.html !== 'string') return;
    if (typeof Idiomorph === 'undefined') {
      // The build embeds the library; without it every render would wipe focus and typed text.
      throw new Error('norvak runtime: the DOM morphing library is not loaded; renders cannot be applied');
    }
    const renderSeq = Number(payload.inputSeq || 0);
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
    generation = payload.gen;
    if (view) view.acknowledge(generation);
    if (!painted) {
      painted = true;
      requestAnimationFrame(function () { requestAnimationFrame(function () { if (host) host.firstPaint(); }); });
    }
  }

  function byId(id) {
    return id ? document.getElementById(id) : null;
  }

  function applyCommand(c) {
    switch (c.op) {
      case 'focus': {
        const el = byId(c.id);
        if (el) el.focus({ preventScroll: !!c.preventScroll });
        break;
      }
      case 'select': {
        const el = byId(c.id);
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
    const found = handlerFor(event, 'keydown');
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
