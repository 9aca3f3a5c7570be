// Page runtime: the page only draws. It connects to the host over the web channel and applies the
// window's link rule; everything else is decided in C++.
(function () {
  'use strict';

  let host = null;
  const pendingExternal = [];

  function openExternal(href) {
    if (host) host.openExternal(href);
    else pendingExternal.push(href);
  }

  // Link rule of the window: a primary click on a link with an address, not cancelled by anyone,
  // without Meta or Alt, that targets "_blank" or is made with Ctrl or Shift, leaves the window
  // when its protocol is http, https, mailto or tel; the host decides whether it may be opened.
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
    openExternal(url.href);
  });

  function reportFirstPaint() {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { if (host) host.firstPaint(); });
    });
  }

  function connect() {
    if (typeof QWebChannel === 'undefined' || !window.qt || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.host;
      window.norvakHost = channel.objects;
      while (pendingExternal.length) host.openExternal(pendingExternal.shift());
      reportFirstPaint();
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', connect);
  else connect();
})();
