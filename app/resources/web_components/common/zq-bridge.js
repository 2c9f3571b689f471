// The page side of the application's web view bridge. The page sends by navigating a hidden
// frame to the bridge's reserved host (the application takes the request and cancels it); the
// application answers through window.zqNativeReceiveFn. Messages are "<id>:<uri>:<JSON>".
(function () {
  'use strict';

  var BRIDGE = 'myhandler-webview://zq-bridge';
  var nextId = 1;
  var pending = {};

  function navigate(path) {
    var frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = BRIDGE + path;
    document.documentElement.appendChild(frame);
    // The navigation is decided long before; the frame only has to outlive that.
    setTimeout(function () { frame.remove(); }, 2000);
  }

  function split(text) {
    var first = text.indexOf(':');
    var second = first < 0 ? -1 : text.indexOf(':', first + 1);
    if (first < 0) return { id: text, uri: text, args: '' };
    if (second < 0) return { id: text.substring(0, first), uri: text.substring(first + 1), args: '' };
    return { id: text.substring(0, first), uri: text.substring(first + 1, second), args: text.substring(second + 1) };
  }

  var bridge = {
    // Sends a command; onReply(uri, reply) receives the answer with the same id.
    send: function (uri, args, onReply) {
      var id = String(nextId++);
      if (onReply) pending[id] = onReply;
      navigate('/send?' + encodeURIComponent(id + ':' + uri + ':' + JSON.stringify(args || {})));
      return id;
    },
    close: function () { navigate('/close'); },
    // Called with (uri, reply) once the application has answered the handshake.
    onSession: null,
    // Called with (id, uri, reply) for messages that answer no request of the page.
    onMessage: null
  };

  window.zqNativeReceiveFn = function (data) {
    var message = split(String(data));
    var reply;
    try { reply = message.args === '' ? null : JSON.parse(message.args); } catch (error) { reply = message.args; }
    var handler = pending[message.id];
    delete pending[message.id];
    if (handler) {
      handler(message.uri, reply);
    } else if (bridge.onMessage) {
      bridge.onMessage(message.id, message.uri, reply);
    }
    return 'success';
  };

  window.zqNativeOpenFn = function () {
    setTimeout(function () {
      bridge.send('com.brellix.webinterface.WebInterfaceModule.StartSession', {}, function (uri, reply) {
        if (bridge.onSession) bridge.onSession(uri, reply);
      });
    }, 0);
    return 'success';
  };

  window.zqBridge = bridge;
  window.addEventListener('load', function () { navigate('/open'); });
})();
