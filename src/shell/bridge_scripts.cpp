/*
 * Holds the JavaScript that links a page to the shell, as constant text. A page's call goes out as
 * a window message tagged 'page'; the relay picks it up, passes it to the native handler and posts
 * the reply back tagged 'shell', which settles the caller's promise. Events take the second half
 * of that path, from the relay's deliver function to the page's listeners. The two tags matter
 * because both scripts listen on the same window and would otherwise take in their own messages.
 */
#include "shell/bridge_scripts.hpp"

namespace zx::shell {

// Each invoke stores its promise under a new id, and the reply with that id removes it, so a
// repeated reply is ignored. The presence of 'ok' decides success, not its value: {ok: null}
// resolves, {err: "x"} rejects. Delivery walks a copy of the listener list, so a callback that
// unsubscribes itself does not make the next one be skipped. Unsubscribing changes only this list;
// the shell is not told. For askBeforeEnd only an exact false keeps the window: undefined, 0 or a
// rejected promise lets it end.
std::string_view page_api_script() {
  return R"JS((function () {
  'use strict';
  const origin = window.location.origin;
  const pending = new Map();
  const listeners = Object.create(null);
  let nextId = 0;
  let beforeEnd = null;
  function post(message) {
    window.postMessage(Object.assign({ __zxShell: 'page' }, message), '/');
  }
  function deliver(name, payload) {
    const list = listeners[name];
    if (!list || list.length === 0) return;
    const event = { event: name, payload: payload };
    for (const callback of list.slice()) {
      try { callback(event); } catch (_) { /* one listener does not stop the next */ }
    }
  }
  window.addEventListener('message', function (message) {
    if (message.source !== window || message.origin !== origin) return;
    const data = message.data;
    if (!data || data.__zxShell !== 'shell') return;
    if (data.kind === 'reply' && pending.has(data.id)) {
      const request = pending.get(data.id);
      pending.delete(data.id);
      if (Object.prototype.hasOwnProperty.call(data, 'ok')) request.resolve(data.ok);
      else request.reject(data.err);
    } else if (data.kind === 'event' && typeof data.event === 'string') {
      deliver(data.event, data.payload);
    }
  });
  // A page without an answer, or whose answer fails, lets its window end.
  function askBeforeEnd(asked) {
    let answer = true;
    try { if (beforeEnd) answer = beforeEnd({ again: !!(asked && asked.again === true) }); } catch (_) { /* the window ends */ }
    return Promise.resolve(answer).then(function (given) { return given !== false; }, function () { return true; });
  }
  const core = Object.freeze({
    invoke: function (command, args) {
      return new Promise(function (resolve, reject) {
        const id = ++nextId;
        pending.set(id, { resolve: resolve, reject: reject });
        post({ kind: 'invoke', id: id, cmd: String(command), args: JSON.stringify(args === undefined ? {} : args) });
      });
    },
  });
  const event = Object.freeze({
    listen: function (name, callback) {
      if (typeof name !== 'string' || typeof callback !== 'function') return Promise.resolve(function () {});
      (listeners[name] = listeners[name] || []).push(callback);
      post({ kind: 'listen', event: name });
      return Promise.resolve(function () {
        const list = listeners[name] || [];
        const at = list.indexOf(callback);
        if (at >= 0) list.splice(at, 1);
      });
    },
  });
  // Readies the print copy of what the page shows; false (or a failure) when there is nothing to print.
  let beforePrint = null;
  function askBeforePrint() {
    try { return !!beforePrint && beforePrint() === true; } catch (_) { return false; }
  }
  const printing = Object.freeze({
    beforePrint: function (handler) {
      beforePrint = typeof handler === 'function' ? handler : null;
    },
    askBeforePrint: askBeforePrint,
  });
  const ending = Object.freeze({
    beforeEnd: function (handler) {
      beforeEnd = typeof handler === 'function' ? handler : null;
    },
    askBeforeEnd: askBeforeEnd,
    holds: function (flag) {
      post({ kind: 'holds', holds: flag === true });
    },
  });
  Object.defineProperty(window, '__ZERBANIX_SHELL__', {
    value: Object.freeze({ core: core, event: event, ending: ending, printing: printing }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

// The relay rebuilds each message from the fields it knows and coerces them, so only strings and
// one boolean reach the handler, whatever the page posted. The page's id is not sent to the shell;
// it stays in the closure and is put back on the reply, which lets answers arrive in a different
// order from the calls. A rejected handler call becomes an {err} reply, so the page's promise
// still settles, while failures of 'listen' and 'holds' are dropped because nobody waits for them.
std::string_view relay_script() {
  return R"JS((function () {
  'use strict';
  const origin = window.location.origin;
  const handler = window.webkit.messageHandlers.zxShell;
  function answer(id, body) {
    window.postMessage(Object.assign({ __zxShell: 'shell', kind: 'reply', id: id }, body), '/');
  }
  window.addEventListener('message', function (message) {
    // Only the top window's own page: frames post with another source, other origins with another origin.
    if (message.source !== window || message.origin !== origin) return;
    const data = message.data;
    if (!data || data.__zxShell !== 'page') return;
    if (data.kind === 'invoke') {
      handler.postMessage({ kind: 'invoke', cmd: String(data.cmd), args: String(data.args) }).then(
        function (reply) { answer(data.id, reply); },
        function (failure) { answer(data.id, { err: String((failure && failure.message) || failure) }); });
    } else if (data.kind === 'listen') {
      handler.postMessage({ kind: 'listen', event: String(data.event) }).catch(function () {});
    } else if (data.kind === 'holds') {
      handler.postMessage({ kind: 'holds', holds: data.holds === true }).catch(function () {});
    }
  });
  Object.defineProperty(window, '__zxShellDeliver', {
    value: function (name, payload) {
      window.postMessage({ __zxShell: 'shell', kind: 'event', event: name, payload: payload }, '/');
    },
  });
})();
)JS";
}

// The event is dispatched on the frame element, not inside the frame's document, so it bubbles up
// through the top page. The fields of init are merged last and can therefore override bubbles and
// cancelable.
std::string_view frame_key_script() {
  return R"JS((function () {
  'use strict';
  Object.defineProperty(window, '__zxFrameKey', {
    value: function (init) {
      // With the focus in the page itself the page already had the key, and left it.
      const frame = document.activeElement;
      if (!frame || (frame.tagName !== 'IFRAME' && frame.tagName !== 'FRAME')) return;
      frame.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true }, init)));
    },
  });
})();
)JS";
}

// The listener sits on the document and sees a click after handlers on the elements below it, so a
// page that already called preventDefault keeps its own behaviour. A click on an image or span
// inside a link still finds the link through closest. A link with target "_blank" is left alone,
// since it already asks for a new window by itself. A relative href is resolved against the page
// and takes the page's scheme; other schemes, http: among them, keep their normal navigation.
std::string_view link_click_init_script() {
  return R"JS((function () {
  'use strict';
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    const target = event.target;
    const link = target && target.closest ? target.closest('a[href]') : null;
    if (!link) return;
    // A link in text being written (the composer's own, or one quoted from a message) is clicked to put
    // the caret in it, not to follow it.
    if (link.isContentEditable) return;
    const frame = link.getAttribute('target');
    if (frame && frame !== '_self' && frame !== '_top' && frame !== '_parent') return;
    let url;
    try {
      url = new URL(link.getAttribute('href'), window.location.href);
    } catch (_) {
      return;
    }
    if (url.protocol === 'mailto:' || url.protocol === 'tel:' || url.protocol === 'https:') {
      event.preventDefault();
      window.open(url.href, '_blank', 'noopener');
    }
  });
})();
)JS";
}

}  // namespace zx::shell
