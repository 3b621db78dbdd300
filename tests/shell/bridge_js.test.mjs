// The page-side bridge shim (shell/bridge/bridge.js): against a stand-in for
// WebKit's script message handler (call ids, one settlement per call, event
// fan-out to every listener, faults the native end never makes), and in a
// round trip with the real native end (tests/shell/bridge_peer).
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import vm from "node:vm";

const shimSource = readFileSync(process.env.ORVANE_BRIDGE_JS, "utf8");

// A fresh page with the shim; `posted` collects the decoded messages.
function page({ withHandler = true } = {}) {
  const posted = [];
  const errors = [];
  const window = {};
  if (withHandler) {
    window.webkit = {
      messageHandlers: {
        orvane: {
          postMessage(text) {
            assert.equal(typeof text, "string", "messages are JSON text");
            posted.push(JSON.parse(text));
          },
        },
      },
    };
  }
  const context = vm.createContext({ window, console: { error: (...a) => errors.push(a) } });
  vm.runInContext(shimSource, context);
  const bridge = window.__ORVANE__;
  // What native code does: evaluate a script in the page.
  const run = (script) => vm.runInContext(script, context);
  // One delivery of the given entries, as the native side hands it over.
  const deliver = (...entries) => bridge.__deliver(JSON.stringify(entries));
  return { bridge, posted, errors, run, deliver, window };
}

// Values made in the page's realm, as plain values of this one.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

const settled = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error }),
  );

test("each call gets its own increasing id and the message shape native expects", () => {
  const { bridge, posted } = page();
  bridge.invoke("save_profiles", { profiles: [] });
  bridge.invoke("load_profiles");
  bridge.open({ directory: true, multiple: false, title: "Cartella" });
  bridge.save({ defaultPath: "orvane-profiles.json", filters: [{ name: "JSON", extensions: ["json"] }] });
  bridge.message("Salvato", { title: "Orvane", kind: "info" });
  assert.deepEqual(
    posted.map((m) => m.id),
    [1, 2, 3, 4, 5],
  );
  assert.deepEqual(posted[0], { id: 1, kind: "invoke", command: "save_profiles", args: { profiles: [] } });
  assert.deepEqual(posted[1], { id: 2, kind: "invoke", command: "load_profiles", args: {} });
  assert.deepEqual(posted[2].options, { directory: true, multiple: false, title: "Cartella" });
  assert.equal(posted[3].kind, "save");
  assert.deepEqual(posted[3].options.filters, [{ name: "JSON", extensions: ["json"] }]);
  assert.deepEqual(posted[4], {
    id: 5,
    kind: "message",
    text: "Salvato",
    options: { title: "Orvane", kind: "info" },
  });
});

test("answers settle the matching call once; later answers for it are ignored", async () => {
  const { bridge, deliver } = page();
  const first = settled(bridge.invoke("load_profiles"));
  const second = settled(bridge.invoke("import_profiles", { filePath: "/x" }));
  deliver(["settle", 2, false, '"Read error: No such file or directory (os error 2)"']);
  deliver(["settle", 1, true, '[{"id":"a","name":"Riga\\u2028due"}]'], ["settle", 1, false, '"too late"']);
  deliver(["settle", 99, true, "null"]); // unknown id: nothing happens
  assert.deepEqual(plain(await first), { ok: true, value: [{ id: "a", name: "Riga\u2028due" }] });
  assert.deepEqual(await second, {
    ok: false,
    error: "Read error: No such file or directory (os error 2)",
  });
});

test("a failure's kind reaches only the callers that ask for the detail", async () => {
  const { bridge, deliver } = page();
  const plainCall = settled(bridge.invoke("check_remote_dir", {}));
  const detailed = settled(bridge.invoke("check_remote_dir", {}, { detail: true }));
  const noKind = settled(bridge.invoke("upload_folder", {}, { detail: true }));
  deliver(
    ["settle", 1, false, '"Login fallito: 530"', "wrong_password"],
    ["settle", 2, false, '"Login fallito: 530"', "wrong_password"],
    ["settle", 3, false, '"Errore"'],
  );
  assert.deepEqual(await plainCall, { ok: false, error: "Login fallito: 530" });
  assert.deepEqual(plain(await detailed), { ok: false, error: { message: "Login fallito: 530", kind: "wrong_password" } });
  assert.deepEqual(plain(await noKind), { ok: false, error: { message: "Errore", kind: "" } });
});

test("dialogs answer a path or null, the message box nothing", async () => {
  const { bridge, deliver } = page();
  const folder = bridge.open({ directory: true });
  const cancelled = bridge.save({});
  const box = bridge.message("Testo");
  deliver(["settle", 1, true, '"/home/u/sito"'], ["settle", 2, true, "null"], ["settle", 3, true, "null"]);
  assert.equal(await folder, "/home/u/sito");
  assert.equal(await cancelled, null);
  assert.equal(await box, undefined);
});

test("a malformed answer rejects the call instead of leaving it pending", async () => {
  const { bridge, deliver, errors } = page();
  const call = settled(bridge.invoke("load_profiles"));
  bridge.__deliver("[not json");
  assert.equal(errors.length, 1, "a malformed delivery is logged");
  deliver(["settle", 1, true, "{not json"]);
  const result = await call;
  assert.equal(result.ok, false);
  assert.match(result.error, /^Malformed answer from the native side/);
});

test("events reach every listener of their name with the payload, until unlistened", async () => {
  const { bridge, deliver, errors } = page();
  const seen = [];
  const unlistenA = await bridge.listen("upload-progress", (e) => seen.push(["a", e.event, e.payload]));
  await bridge.listen("upload-progress", () => {
    throw new Error("a faulty listener");
  });
  await bridge.listen("upload-progress", (e) => seen.push(["c", e.event, e.payload.current]));
  await bridge.listen("upload-complete", (e) => seen.push(["done", e.payload.total_files]));
  assert.equal(typeof unlistenA, "function");

  deliver(["emit", "upload-progress", '{"current":1,"total":2,"filename":"a.txt","status":"success"}']);
  unlistenA();
  deliver(
    ["emit", "upload-progress", '{"current":2,"total":2,"filename":"b.txt","status":"error"}'],
    ["emit", "upload-complete", '{"total_files":2,"remote_path":"/www"}'],
    ["emit", "nobody-listens", "{}"],
  );

  assert.deepEqual(plain(seen), [
    ["a", "upload-progress", { current: 1, total: 2, filename: "a.txt", status: "success" }],
    ["c", "upload-progress", 1],
    ["c", "upload-progress", 2],
    ["done", 2],
  ]);
  assert.equal(errors.length, 2, "the faulty listener's errors are logged, once per event");
});

test("events arrive while an upload call is still pending", async () => {
  const { bridge, deliver } = page();
  const progress = [];
  await bridge.listen("upload-progress", (e) => progress.push(e.payload.current));
  let done = false;
  const upload = bridge.invoke("upload_folder", { config: {} }).then(() => {
    done = true;
    return progress.slice();
  });
  deliver(["emit", "upload-progress", '{"current":1}'], ["emit", "upload-progress", '{"current":2}']);
  await Promise.resolve();
  assert.equal(done, false);
  deliver(["settle", 1, true, "null"]);
  assert.deepEqual(plain(await upload), [1, 2]);
});

test("without the native handler every call is rejected at once", async () => {
  const { bridge, posted } = page({ withHandler: false });
  assert.deepEqual(await settled(bridge.invoke("load_profiles")), {
    ok: false,
    error: "Orvane bridge is not connected",
  });
  assert.equal(posted.length, 0);
});

test("the global object is defined once and cannot be replaced by the page", () => {
  const { window, run, bridge } = page();
  run(shimSource); // injected twice (a second frame, a reload race): the first stays
  assert.equal(window.__ORVANE__, bridge);
  assert.throws(() => run(`"use strict"; window.__ORVANE__ = {};`));
  assert.ok(Object.isFrozen(bridge));
  for (const name of ["invoke", "listen", "open", "save", "message"]) {
    assert.equal(typeof bridge[name], "function", name);
  }
});

test("lone surrogates are posted as U+FFFD, in texts and keys; whole pairs stay", () => {
  const posted = [];
  const window = { webkit: { messageHandlers: { orvane: { postMessage: (text) => posted.push(text) } } } };
  const context = vm.createContext({ window, console });
  vm.runInContext(shimSource, context);
  const bridge = window.__ORVANE__;
  const cases = [
    // [text sent, text the back end must receive]
    ["\udc00", "\ufffd"],
    ["a\ud800", "a\ufffd"],
    ["\ud800\ud800\udc00", "\ufffd\ud800\udc00"],
    ["\udc00\ud800", "\ufffd\ufffd"],
    ["😀 ok", "😀 ok"],
    ["plain \\udc00 text", "plain \\udc00 text"],
  ];
  for (const [sent, received] of cases) {
    posted.length = 0;
    bridge.invoke("save_profiles", { profiles: [{ name: sent, [sent]: [sent] }] });
    bridge.message(sent, { title: sent });
    for (const text of posted) {
      // What a strict parser sees: no escaped surrogate outside a pair.
      assert.doesNotMatch(text, /(?<!\\)(\\\\)*\\ud[89ab][0-9a-f]{2}(?!\\ud[c-f])/i, text);
      assert.doesNotMatch(text, /(?<!\\ud[89ab][0-9a-f]{2})(?<!\\)(\\\\)*\\ud[c-f][0-9a-f]{2}/i, text);
    }
    const [invoke, message] = posted.map((text) => JSON.parse(text));
    assert.deepEqual(plain(invoke.args.profiles[0]), { name: received, [received]: [received] }, JSON.stringify(sent));
    assert.equal(message.text, received);
    assert.equal(message.options.title, received);
  }
});

// The shim against the real native end: tests/shell/bridge_peer runs a
// BridgeHost with the app's dispatcher and prints each delivery it makes;
// the page runs it as WebKitGTK does (the fixed receiver body called with the
// batch as its argument) or as one evaluated script (hosts without argument
// passing). Nothing on either side is a copy of the other.
async function peerPage(form) {
  const peerPath = process.env.ORVANE_BRIDGE_PEER;
  assert.ok(peerPath, "ORVANE_BRIDGE_PEER names the bridge_peer binary");
  const home = mkdtempSync(path.join(tmpdir(), "orvane-bridge-peer-"));
  const child = spawn(peerPath, [], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, HOME: home } });
  const exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  const window = {
    webkit: { messageHandlers: { orvane: { postMessage: (text) => child.stdin.write(text + "\n") } } },
  };
  const errors = [];
  const context = vm.createContext({ window, console: { error: (...a) => errors.push(a) } });
  vm.runInContext(shimSource, context);
  let receiver = null;
  let deliveries = 0;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if (receiver === null) {
      receiver = vm.runInContext(`(function (${message.argument}) { ${message.body} })`, context);
      return;
    }
    deliveries += 1;
    if (form === "function") receiver(message.batch);
    else vm.runInContext(message.script, context);
  });
  return {
    bridge: window.__ORVANE__,
    errors,
    deliveries: () => deliveries,
    async close() {
      child.stdin.end();
      const code = await exited;
      rmSync(home, { recursive: true, force: true });
      return code;
    },
  };
}

for (const form of ["function", "script"]) {
  test(`round trip through the real native end (${form}): answers, errors, dialogs`, async () => {
    const page = await peerPage(form);
    const { bridge } = page;
    try {
      assert.deepEqual(plain(await bridge.invoke("load_profiles", { extra: 1 })), []);
      assert.deepEqual(await settled(bridge.invoke("nope")), { ok: false, error: "Command nope not found" });
      assert.deepEqual(await settled(bridge.invoke("save_profiles", {})), {
        ok: false,
        error:
          "invalid args `profiles` for command `save_profiles`: command save_profiles missing required key profiles",
      });
      const odd = '/home/u/sito "nuovo" \\ \u2028 \u00e8';
      assert.equal(await bridge.open({ directory: true, defaultPath: odd }), odd);
      assert.equal(await bridge.open({ directory: true }), null);
      assert.deepEqual(plain(await bridge.open({ multiple: true, defaultPath: "/a" })), ["/a"]);
      assert.equal(await bridge.save({ defaultPath: "orvane-profiles.json" }), "orvane-profiles.json");
      assert.equal(await bridge.message("Profilo salvato", { kind: "info" }), undefined);
    } finally {
      assert.equal(await page.close(), 0);
    }
    assert.deepEqual(page.errors, []);
  });

  // Real failures of the back end, no server needed: nothing listens on port
  // 1 of loopback, and a name with a blank, which the resolver refuses by
  // itself (no name server asked: the same answer with DNS or without).
  test(`round trip through the real native end (${form}): a failure's kind reaches the caller that asks`, async () => {
    const page = await peerPage(form);
    const { bridge } = page;
    const config = (host, protocol) => ({
      config: { host, username: "u", password: "p", port: 1, protocol, remote_path: "/", local_path: "" },
    });
    try {
      const refused = await settled(bridge.invoke("check_remote_dir", config("127.0.0.1", "ftp"), { detail: true }));
      assert.equal(refused.ok, false);
      assert.equal(refused.error.kind, "connection_refused");
      assert.match(refused.error.message, /^Connessione fallita: .*Connection refused/);

      const unknown = await settled(bridge.invoke("upload_folder", config("no such host.invalid", "sftp"), { detail: true }));
      assert.equal(unknown.error.kind, "name_not_found");
      assert.match(unknown.error.message, /^Impossibile risolvere l'indirizzo: /);

      // Without the detail, the same failure is its text alone, as before.
      const plainText = await settled(bridge.invoke("check_remote_dir", config("127.0.0.1", "sftp")));
      assert.equal(typeof plainText.error, "string");
      assert.match(plainText.error, /Connection refused/);

      // The connection test answers with the kind inside its result.
      const tested = await bridge.invoke("test_connection", config("127.0.0.1", "ftps"));
      assert.equal(tested.ok, false);
      assert.equal(tested.kind, "connection_refused");
      assert.equal(tested.host, "127.0.0.1");
    } finally {
      assert.equal(await page.close(), 0);
    }
    assert.deepEqual(page.errors, []);
  });

  test(`round trip through the real native end (${form}): a worker's events in order, then its answer`, async () => {
    const page = await peerPage(form);
    const { bridge } = page;
    const count = 2500;
    const seen = [];
    const complete = [];
    try {
      await bridge.listen("upload-progress", (event) => seen.push(event.payload));
      await bridge.listen("upload-complete", (event) => complete.push([seen.length, event.payload]));
      assert.equal(await bridge.invoke("peer_emit", { count }), null);
      assert.equal(seen.length, count, "every event reached the listener before the answer");
    } finally {
      assert.equal(await page.close(), 0);
    }
    seen.forEach((payload, index) => {
      const current = index + 1;
      assert.deepEqual(plain(payload), {
        current,
        total: count,
        filename: `dir/"file" \u2028${current}`,
        status: current % 3 === 0 ? "error" : "success",
      });
    });
    assert.deepEqual(plain(complete), [[count, { total_files: count, remote_path: "/www" }]]);
    assert.ok(page.deliveries() < count / 10, `events go in batches (${page.deliveries()} deliveries)`);
  });
}
