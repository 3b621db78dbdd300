// Loads the installer page's mark-up into jsdom, with a scripted stand-in for
// the desktop bridge, and starts the page's modules on that window from Node
// (jsdom runs no module scripts), so the page can be driven as the shell would.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM, VirtualConsole } from "jsdom";
import { startPage } from "../../ui/start.mjs";

export const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "ui");

export function readUi(name) {
  return readFileSync(join(UI_DIR, name), "utf8");
}

// answers: command name -> value, or function(args) returning a value or
// throwing the rejection: a text, or { message, kind } for a failure with a
// kind. As the real bridge does, a call that did not ask for { detail: true }
// is rejected with the text alone. "open" and "save" answer the dialogs.
export function createBridge(answers = {}) {
  const calls = [];
  const messages = [];
  const dialogs = [];
  const listeners = {};
  const answer = (key, args) => {
    const a = answers[key];
    try {
      return Promise.resolve(typeof a === "function" ? a(args) : a === undefined ? null : a);
    } catch (err) {
      return Promise.reject(err);
    }
  };
  return {
    answers,
    calls,
    messages,
    dialogs,
    listeners,
    callsOf: (command) => calls.filter((c) => c.command === command),
    emit(name, payload) {
      for (const cb of listeners[name] || []) cb({ event: name, payload });
    },
    api: {
      invoke(command, args, options) {
        calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)) });
        const detail = options?.detail === true;
        return answer(command, args).catch((err) => {
          throw detail || typeof err?.message !== "string" ? err : err.message;
        });
      },
      listen(name, callback) {
        (listeners[name] = listeners[name] || []).push(callback);
        return Promise.resolve(() => {});
      },
      open(options) {
        dialogs.push({ kind: "open", options: JSON.parse(JSON.stringify(options)) });
        return answer("open", options);
      },
      save(options) {
        dialogs.push({ kind: "save", options: JSON.parse(JSON.stringify(options)) });
        return answer("save", options);
      },
      message(text, options) {
        messages.push({ text, ...options });
        return Promise.resolve();
      },
    },
  };
}

export const tick = () => new Promise((resolve) => setImmediate(resolve));

export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i++) await tick();
}

// Options: online (default true), bridge (a createBridge() result or null for
// a plain browser), storedLang, storage (more keys already stored), storageBroken.
export async function loadPage(options = {}) {
  const { online = true, storedLang, storage = {}, storageBroken = false } = options;
  const bridge = options.bridge === undefined ? createBridge() : options.bridge;
  const consoleLines = { warn: [], error: [], log: [] };
  const pageErrors = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ["warn", "error", "log"]) {
    virtualConsole.on(level, (...args) => consoleLines[level].push(args.map(String).join(" ")));
  }
  virtualConsole.on("jsdomError", (err) => pageErrors.push(err));
  const alerts = [];

  const dom = new JSDOM(readUi("index.html"), {
    url: "http://localhost/index.html",
    pretendToBeVisual: true,
    virtualConsole,
    beforeParse(window) {
      if (storedLang !== undefined) window.localStorage.setItem("orvane-lang", storedLang);
      for (const [key, value] of Object.entries(storage)) window.localStorage.setItem(key, value);
      if (storageBroken) {
        Object.defineProperty(window, "localStorage", {
          configurable: true,
          get() {
            throw new window.DOMException("denied", "SecurityError");
          },
        });
      }
      Object.defineProperty(window.navigator, "onLine", { configurable: true, get: () => online });
      window.alert = (text) => alerts.push(String(text));
      if (bridge) window.__ORVANE__ = bridge.api;
    },
  });
  const window = dom.window;
  // The clock the upload screen paces itself by: a test may replace `now`.
  const clock = { now: () => window.performance.now() };
  const app = startPage(window, { clock });
  await app.ready;
  await settle();

  const page = {
    window,
    document: window.document,
    bridge,
    // The page's named functions and its one state object.
    app,
    state: app.state,
    clock,
    alerts,
    console: consoleLines,
    pageErrors,
    $: (selector) => window.document.querySelector(selector),
    $$: (selector) => [...window.document.querySelectorAll(selector)],
    byId: (id) => window.document.getElementById(id),
    async click(target) {
      const el = typeof target === "string" ? window.document.querySelector(target) : target;
      el.click();
      await settle();
    },
    async type(id, value) {
      const el = window.document.getElementById(id);
      el.value = value;
      el.dispatchEvent(new window.Event("input", { bubbles: true }));
      await settle();
    },
    // A key pressed on the focused element (or `target`), as a keyboard would send it.
    async key(key, { target, shiftKey = false, altKey = false } = {}) {
      const el = target ? (typeof target === "string" ? window.document.querySelector(target) : target) : window.document.activeElement || window.document.body;
      const event = new window.KeyboardEvent("keydown", { key, shiftKey, altKey, bubbles: true, cancelable: true });
      const proceed = el.dispatchEvent(event);
      // jsdom has no default actions: Enter and Space on a button click it, as a browser does.
      if (proceed && (key === "Enter" || key === " ") && el.tagName === "BUTTON") el.click();
      await settle();
    },
    focused: () => window.document.activeElement,
    shown: (el) => (typeof el === "string" ? window.document.querySelector(el) : el).style.display !== "none",
    text: (selector) => window.document.querySelector(selector).textContent,
    messageTexts: () => (bridge ? bridge.messages.map((m) => m.text) : []),
    // Resolves once the upload screen has caught up with the events so far
    // (it does so in an animation frame, at most every 200 ms).
    async nextFrame() {
      do await new Promise((resolve) => window.requestAnimationFrame(() => resolve()));
      while (app.uploadFramePending());
    },
    close: () => window.close(),
  };
  return page;
}

// Fills step 1 and chooses a product and a folder, ending on step 3.
export async function walkToStep3(page, { product = "tallix", folder = "/home/me/site", basePath = "" } = {}) {
  page.bridge.answers.open = folder;
  if (page.bridge.answers.list_folder_contents === undefined) page.bridge.answers.list_folder_contents = [];
  await page.type("ftp-host", "ftp.example.it");
  await page.type("ftp-user", "mario");
  await page.type("ftp-pass", "secret");
  await page.type("ftp-basepath", basePath);
  await page.click("#btn-next");
  await page.click(`input[name="product"][value="${product}"]`);
  await page.click("#btn-next");
  await page.click("#select-folder");
}

// A promise with its resolve and reject in hand: an answer the test releases.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
