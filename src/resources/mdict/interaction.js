// Runs inside every MDict entry document. Links never navigate: the page posts them to the
// application's "mdict" handler, which looks words up, plays sounds and opens web pages. The
// lookup panel injects window.quokkaBridge before the document's scripts; the card's entry view
// offers the channel object "mdict" instead. It also reports whether the page is scrolled to its top and every resource
// that failed to load.
(function () {
  'use strict';
  var bridge = null;
  var waiting = [];

  function post(kind, value) {
    if (bridge) bridge.post(kind, value);
    else waiting.push([kind, value]);
  }

  if (window.quokkaBridge && typeof window.quokkaBridge.callHandler === 'function') {
    var panel = window.quokkaBridge;
    bridge = { post: function (kind, value) { panel.callHandler('mdict', kind, value); } };
  } else if (typeof QWebChannel === 'function' && window.qt && window.qt.webChannelTransport) {
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      bridge = channel.objects.mdict || null;
      if (!bridge) return;
      waiting.forEach(function (message) { bridge.post(message[0], message[1]); });
      waiting = [];
    });
  }

  function linkOf(node) {
    while (node && node.nodeType === 1 && node.tagName !== 'A') node = node.parentElement;
    return node && node.tagName === 'A' ? node : null;
  }

  document.addEventListener('click', function (event) {
    var link = linkOf(event.target);
    if (!link) return;
    var href = (link.getAttribute('href') || '').trim();
    if (href === '' || href.charAt(0) === '#') return;
    event.preventDefault();
    var match = /^([A-Za-z][A-Za-z0-9+.-]*):(.*)$/.exec(href);
    if (!match) return;
    var scheme = match[1].toLowerCase();
    var rest = match[2];
    if (scheme === 'entry' || scheme === 'bword') {
      post('lookup', rest.replace(/^\/\//, ''));
    } else if (scheme === 'sound') {
      post('audio', 'sound://' + rest.replace(/^\/\//, ''));
    } else if (scheme === 'http' || scheme === 'https') {
      post('external', href);
    }
  }, true);

  var atTop = null;
  function reportTop() {
    var top = (window.scrollY || document.documentElement.scrollTop || 0) <= 1;
    if (top === atTop) return;
    atTop = top;
    post('top', top);
  }
  window.addEventListener('scroll', reportTop, { passive: true });
  reportTop();

  // Load errors of elements do not bubble: caught on the way down.
  window.addEventListener('error', function (event) {
    var target = event.target;
    if (!target || target === window || !target.tagName) return;
    var tag = target.tagName;
    if (tag === 'IMG' || tag === 'LINK' || tag === 'SOURCE') {
      post('missing', target.currentSrc || target.src || target.href || '');
    }
  }, true);
})();
