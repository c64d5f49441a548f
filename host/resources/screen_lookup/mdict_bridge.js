// Runs before any script of a dictionary document: quokkaBridge.callHandler(name, ...args) hands
// the arguments of the document's "mdict" calls to the panel as one JSON array.
(function () {
  'use strict';
  let target = null;
  const queue = [];
  function connect() {
    if (target || typeof qt === 'undefined' || !qt.webChannelTransport) return false;
    new QWebChannel(qt.webChannelTransport, (channel) => {
      target = channel.objects.mdict;
      for (const text of queue.splice(0)) target.post(text);
    });
    return true;
  }
  if (!connect()) document.addEventListener('DOMContentLoaded', connect, { once: true });
  const bridge = {
    callHandler(name, ...args) {
      if (name !== 'mdict') return;
      const text = JSON.stringify(args);
      if (target) target.post(text);
      else queue.push(text);
    },
  };
  Object.defineProperty(window, 'quokkaBridge', { value: Object.freeze(bridge) });
})();
