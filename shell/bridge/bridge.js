// The page's only way to the native side. Injected before the page's own
// scripts; defines window.__ORVANE__ with invoke, listen, open, save, message.
//
// Page -> native: window.webkit.messageHandlers.orvane.postMessage(jsonText)
//   {"id":N,"kind":"invoke","command":"load_profiles","args":{...}}
//   {"id":N,"kind":"open","options":{...}}
//   {"id":N,"kind":"save","options":{...}}
//   {"id":N,"kind":"message","text":"...","options":{"title":"Orvane","kind":"warning"}}
// Native -> page: window.__ORVANE__.__deliver(batchJsonText), the JSON text of
// an array of entries in the order they were produced:
//   ["settle", N, ok, valueJsonText[, errorKind]]   answers call N once
//   ["emit", name, payloadJsonText]                 an event for every listener of `name`
(function () {
  "use strict";
  if (window.__ORVANE__) {
    return;
  }

  const HANDLER_NAME = "orvane";
  const pending = new Map(); // call id -> { resolve, reject, kind, detail }
  const listeners = new Map(); // event name -> Map(listener id -> callback)
  let nextCallId = 1;
  let nextListenerId = 1;

  function messageHandler() {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers ? handlers[HANDLER_NAME] : undefined;
  }

  function describe(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function call(kind, fields, detail) {
    return new Promise((resolve, reject) => {
      const handler = messageHandler();
      if (!handler) {
        reject("Orvane bridge is not connected");
        return;
      }
      const id = nextCallId++;
      pending.set(id, { resolve, reject, kind, detail: detail === true });
      try {
        handler.postMessage(JSON.stringify(wellFormed(Object.assign({ id, kind }, fields))));
      } catch (error) {
        pending.delete(id);
        reject(describe(error));
      }
    });
  }

  // JSON.stringify writes a lone UTF-16 surrogate (half of a pair, cut off)
  // as an escape that a strict JSON parser refuses, so the call would never
  // be understood. Such halves become U+FFFD, in keys and in texts.
  function wellFormedText(text) {
    if (!/[\ud800-\udfff]/.test(text)) return text;
    let out = "";
    for (let i = 0; i < text.length; i++) {
      const code = text.charCodeAt(i);
      if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
        const next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          out += text[i] + text[i + 1];
          i++;
          continue;
        }
      }
      out += code >= 0xd800 && code <= 0xdfff ? "\ufffd" : text[i];
    }
    return out;
  }

  function wellFormed(value) {
    if (typeof value === "string") return wellFormedText(value);
    if (Array.isArray(value)) return value.map(wellFormed);
    if (value !== null && typeof value === "object" && typeof value.toJSON !== "function") {
      const copy = {};
      for (const key of Object.keys(value)) copy[wellFormedText(key)] = wellFormed(value[key]);
      return copy;
    }
    return value;
  }

  function plainObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : {};
  }

  // A failed call is rejected with its error text. A caller that asked for
  // the detail gets { message, kind } instead: the same text and the kind of
  // failure ("wrong_password", ...; "" when the native side named none).
  function settle(id, ok, valueJsonText, errorKind) {
    const entry = pending.get(id);
    if (!entry) {
      return;
    }
    pending.delete(id);
    let value;
    try {
      value = valueJsonText === undefined ? null : JSON.parse(valueJsonText);
    } catch (error) {
      entry.reject("Malformed answer from the native side: " + describe(error));
      return;
    }
    if (!ok) {
      entry.reject(entry.detail ? { message: value, kind: typeof errorKind === "string" ? errorKind : "" } : value);
    } else if (entry.kind === "message") {
      entry.resolve(undefined);
    } else {
      entry.resolve(value);
    }
  }

  function emit(name, payloadJsonText) {
    const forName = listeners.get(name);
    if (!forName || forName.size === 0) {
      return;
    }
    let payload;
    try {
      payload = JSON.parse(payloadJsonText);
    } catch (error) {
      console.error("Malformed payload of event " + name + ":", error);
      return;
    }
    // A copy, so that listeners added or removed by a callback wait for the next event.
    for (const [id, callback] of Array.from(forName.entries())) {
      try {
        callback({ event: name, id, payload });
      } catch (error) {
        console.error("Listener of " + name + " failed:", error);
      }
    }
  }

  // One batch of answers and events, handled entry by entry in order. Each
  // value stays JSON text of its own: a malformed one fails only its call.
  function deliver(batchJsonText) {
    let batch;
    try {
      batch = JSON.parse(batchJsonText);
    } catch (error) {
      console.error("Malformed delivery from the native side:", error);
      return;
    }
    if (!Array.isArray(batch)) {
      console.error("Malformed delivery from the native side: not a list");
      return;
    }
    for (const entry of batch) {
      if (!Array.isArray(entry)) continue;
      if (entry[0] === "settle") settle(entry[1], entry[2] === true, entry[3], entry[4]);
      else if (entry[0] === "emit") emit(String(entry[1]), entry[2]);
    }
  }

  const bridge = {
    // options.detail: reject with { message, kind } instead of the bare text.
    invoke(command, args, options) {
      return call("invoke", { command: String(command), args: plainObject(args) }, plainObject(options).detail);
    },
    listen(eventName, callback) {
      if (typeof callback !== "function") {
        return Promise.reject("listen needs a callback function");
      }
      const name = String(eventName);
      const id = nextListenerId++;
      if (!listeners.has(name)) {
        listeners.set(name, new Map());
      }
      listeners.get(name).set(id, callback);
      const unlisten = () => {
        const forName = listeners.get(name);
        if (forName) {
          forName.delete(id);
        }
      };
      return Promise.resolve(unlisten);
    },
    open(options) {
      return call("open", { options: plainObject(options) });
    },
    save(options) {
      return call("save", { options: plainObject(options) });
    },
    message(text, options) {
      const opts = typeof options === "string" ? { title: options } : plainObject(options);
      return call("message", { text: String(text), options: opts });
    },
    __deliver: deliver,
  };

  Object.defineProperty(window, "__ORVANE__", {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
