// The page's end of the transport, injected by the window shell at document start into the top
// frame. It is one function expression; the shell calls it with its configuration:
//   { handler: name of the script message handler, previewBase: base URL of local-file previews }
// and it defines the frozen object window.__VELORA__:
//   invoke(cmd, args)  -> Promise of the command's result; rejects with the error value exactly as
//                          the core produced it (a CommandError object or a text)
//   op(name, args)     -> Promise of a window-shell operation's result; rejects with a text
//   listen(name, fn)   -> a function that removes the listener; fn receives { event, payload }
//   ready()            -> tells the shell that the page listens: held events are delivered
//   deliver(batch)     -> called by the shell with [[name, payload], ...]
//   previewBase        -> text
// Messages travel as JSON texts; results and error values come back as JSON texts too.
// A file drop that arrives while nothing listens for drops (files opened with Velora reach the
// page at start-up as a drop) is kept and handed to the drop listeners once there are some.
(function (config) {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers[config.handler] : undefined;
  const listeners = new Map();
  const DROP_EVENT = 'velora://drag-drop';
  const heldDrops = [];
  let handOverScheduled = false;

  function decodeResult(text) {
    return typeof text === 'string' && text !== '' ? JSON.parse(text) : null;
  }

  function decodeError(error) {
    let text;
    if (typeof error === 'string') text = error;
    else if (error && typeof error.message === 'string') text = error.message;
    else text = String(error);
    try {
      return JSON.parse(text);
    } catch (_) {
      return text;
    }
  }

  function post(message) {
    if (!channel) return Promise.reject('The Velora bridge is not available in this page.');
    let pending;
    try {
      pending = channel.postMessage(JSON.stringify(message));
    } catch (error) {
      return Promise.reject(decodeError(error));
    }
    return Promise.resolve(pending).then(decodeResult, (error) => {
      throw decodeError(error);
    });
  }

  function listen(name, fn) {
    if (typeof fn !== 'function') throw new TypeError('listen needs a handler function');
    const key = String(name);
    let set = listeners.get(key);
    if (!set) {
      set = new Set();
      listeners.set(key, set);
    }
    const entry = (event) => fn(event);
    set.add(entry);
    if (key === DROP_EVENT && heldDrops.length > 0) scheduleHandOver();
    return function unlisten() {
      set.delete(entry);
      if (set.size === 0 && listeners.get(key) === set) listeners.delete(key);
    };
  }

  // On a later task, so that a listener removed again at once (a component mounted twice) does
  // not take the held drops with it.
  function scheduleHandOver() {
    if (handOverScheduled) return;
    handOverScheduled = true;
    setTimeout(() => {
      handOverScheduled = false;
      if (!listeners.has(DROP_EVENT)) return;
      deliver(heldDrops.splice(0).map((payload) => [DROP_EVENT, payload]));
    }, 0);
  }

  function deliver(batch) {
    for (const [name, payload] of batch) {
      const set = listeners.get(name);
      if (!set) {
        if (name === DROP_EVENT && payload && payload.type === 'drop') heldDrops.push(payload);
        continue;
      }
      for (const entry of Array.from(set)) {
        try {
          entry({ event: name, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  const api = Object.freeze({
    invoke: (cmd, args) => post({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args }),
    op: (name, args) => post({ kind: 'op', op: String(name), args: args === undefined ? {} : args }),
    listen,
    ready: () => post({ kind: 'ready' }),
    deliver,
    previewBase: String(config.previewBase),
  });
  Object.defineProperty(window, '__VELORA__', {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
