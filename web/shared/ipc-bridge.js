/* The one road from a page to the native core: commands go out through `invoke`, "mail:" events come in
 * through `listen`, and `beforeEnd` answers the shell before the window or the program ends. The channel
 * is chosen afresh at every call: a test double set on the window, the shell's public page API, or the
 * shell's internal IPC object. */
(function () {
  'use strict';

  const registry = Object.create(null);

  function testDouble() {
    const mock = window.__ZERBANIX_IPC_MOCK__;
    return mock ? mock : null;
  }

  function publicApi() {
    const shell = window.__ZERBANIX_SHELL__;
    return {
      invoke: shell && shell.core && typeof shell.core.invoke === 'function' ? shell.core.invoke : null,
      listen: shell && shell.event && typeof shell.event.listen === 'function' ? shell.event.listen : null,
    };
  }

  function internalApi() {
    const internals = window.__ZERBANIX_SHELL_INTERNALS__;
    return {
      invoke: internals && typeof internals.invoke === 'function' ? internals.invoke : null,
      transformCallback:
        internals && typeof internals.transformCallback === 'function' ? internals.transformCallback : null,
    };
  }

  function isNative() {
    return publicApi().invoke !== null || internalApi().invoke !== null;
  }

  function invokeDouble(mock, command, payload) {
    if (typeof mock === 'function') return mock(command, payload);
    if (typeof mock.invoke === 'function') return mock.invoke(command, payload);
    if (Object.prototype.hasOwnProperty.call(mock, command)) {
      const entry = mock[command];
      return typeof entry === 'function' ? entry(payload) : entry;
    }
    throw new Error('Commande mock IPC non definie : ' + command);
  }

  function invoke(command, args) {
    if (typeof command !== 'string' || command === '') {
      return Promise.reject(new Error('Nom de commande IPC invalide.'));
    }
    const payload = args !== null && typeof args === 'object' ? args : {};
    const mock = testDouble();
    if (mock) {
      try {
        return Promise.resolve(invokeDouble(mock, command, payload));
      } catch (thrown) {
        return Promise.reject(thrown);
      }
    }
    const shell = publicApi();
    if (shell.invoke) return shell.invoke(command, payload);
    const internals = internalApi();
    if (internals.invoke) return internals.invoke(command, payload);
    return Promise.reject(new Error('Pont IPC natif indisponible pour la commande : ' + command));
  }

  function noop() {}

  function register(eventName, callback) {
    (registry[eventName] = registry[eventName] || []).push(callback);
    return function unlisten() {
      const list = registry[eventName];
      const at = list ? list.indexOf(callback) : -1;
      if (at >= 0) list.splice(at, 1);
    };
  }

  function listenInternal(internals, eventName, callback) {
    const handler = internals.transformCallback(callback);
    return internals
      .invoke('plugin:event|listen', { event: eventName, target: { kind: 'Any' }, handler: handler })
      .then(function (eventId) {
        return function unlisten() {
          internals.invoke('plugin:event|unlisten', { event: eventName, eventId: eventId }).catch(noop);
        };
      });
  }

  function listen(eventName, callback) {
    if (typeof eventName !== 'string' || typeof callback !== 'function') return Promise.resolve(noop);
    const mock = testDouble();
    if (mock) {
      if (typeof mock.listen === 'function') {
        return Promise.resolve(mock.listen(eventName, callback)).then(function (unlisten) {
          return typeof unlisten === 'function' ? unlisten : noop;
        });
      }
      return Promise.resolve(register(eventName, callback));
    }
    const shell = publicApi();
    if (shell.listen) return shell.listen(eventName, callback);
    const internals = internalApi();
    if (internals.invoke && internals.transformCallback) return listenInternal(internals, eventName, callback);
    return Promise.resolve(noop);
  }

  function emit(eventName, payload) {
    const list = registry[eventName];
    if (!list || list.length === 0) return;
    const event = { event: eventName, payload: payload };
    for (const callback of list.slice()) {
      try {
        callback(event);
      } catch (_) {
        // One failing listener does not keep the event from the next.
      }
    }
  }

  function shellEnding() {
    const shell = window.__ZERBANIX_SHELL__;
    return shell && shell.ending ? shell.ending : null;
  }

  // The page's answer before its window or the program ends, given to the shell, which asks only while
  // the page says it holds something to keep; a page without the shell has no end to answer.
  function beforeEnd(handler) {
    const ending = shellEnding();
    if (ending && typeof ending.beforeEnd === 'function') ending.beforeEnd(handler);
  }

  function holdsBeforeEnd(flag) {
    const ending = shellEnding();
    if (ending && typeof ending.holds === 'function') ending.holds(flag === true);
  }

  // Readies what "Imprimer…" prints: `handler` answers true, or false when there is nothing to print (and
  // says so to the user); a page without the shell is never printed from its menu.
  function beforePrint(handler) {
    const shell = window.__ZERBANIX_SHELL__;
    if (shell && shell.printing && typeof shell.printing.beforePrint === 'function') shell.printing.beforePrint(handler);
  }

  window.__ZERBANIX_IPC_MOCK_EMIT__ = emit;
  window.ZerbanixIPC = Object.freeze({
    isNative: isNative,
    invoke: invoke,
    listen: listen,
    beforeEnd: beforeEnd,
    holdsBeforeEnd: holdsBeforeEnd,
    beforePrint: beforePrint,
  });
})();
