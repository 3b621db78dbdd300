// The page's only way to the native side: the five functions of the global
// object the shell puts into the page (window.__ORVANE__), and the message box.

// Bridge calls still unanswered are kept on <body data-bridge-calls>:
// automated checks know a click has been handled in full once it is back to 0.
function counter(doc) {
  let inFlight = 0;
  return (call) =>
    (...args) => {
      doc.body.dataset.bridgeCalls = ++inFlight;
      return new Promise((resolve) => resolve(call(...args))).finally(() => {
        doc.body.dataset.bridgeCalls = --inFlight;
      });
    };
}

// { invoke, open, save, message, listen } of the window `win`; outside the
// app (a plain browser) replacements that keep the page usable without any
// native side.
export function bindBridge(win) {
  const bridge = win.__ORVANE__;
  if (bridge) {
    const counted = counter(win.document);
    return {
      invoke: counted((command, args, options) => bridge.invoke(command, args, options)),
      open: counted((options) => bridge.open(options)),
      save: counted((options) => bridge.save(options)),
      message: counted((text, options) => bridge.message(text, options)),
      listen: (eventName, callback) => bridge.listen(eventName, callback),
    };
  }
  win.console.warn("Orvane bridge not available: running without the desktop shell.");
  return {
    invoke: async () => [],
    open: async () => null,
    save: async () => null,
    message: async (text) => {
      win.alert(text);
    },
    listen: async () => () => {},
  };
}

// The native message box titled "Orvane"; `kind` is "warning", "info" or
// "error". Resolves once the box is closed; a box that cannot be shown is
// written to the console only.
export function createShowMessage({ win, bridge }) {
  return async function showMessage(text, kind = "warning") {
    try {
      await bridge.message(text, { title: "Orvane", kind });
    } catch (err) {
      win.console.error("Message box failed:", err);
    }
  };
}
