import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { loadPage, createBridge } from "./harness.mjs";

describe("offline gate", () => {
  for (const [stored, title, desc, retry] of [
    [undefined, "Nessuna connessione", "Orvane richiede una connessione internet per funzionare.", "Riprova"],
    ["en", "No connection", "Orvane requires an internet connection to work.", "Retry"],
  ]) {
    test(`offline at load shows only the offline screen (stored language ${stored})`, async () => {
      const bridge = createBridge();
      const page = await loadPage({ online: false, bridge, storedLang: stored });
      assert.equal(page.byId("offline-overlay").style.display, "flex");
      assert.equal(page.$(".app").style.display, "none");
      assert.deepEqual(
        ["offlineTitle", "offlineDesc", "offlineRetry"].map((k) => page.text(`[data-i18n="${k}"]`)),
        [title, desc, retry]
      );
      // The back end is asked about the machine (no server used yet), and nothing else.
      assert.deepEqual(bridge.calls, [{ command: "network_status", args: {} }]);
      assert.deepEqual(bridge.listeners, {});
      assert.equal(page.document.body.hasAttribute("data-ready"), false);
      page.close();
    });
  }

  test("offline, the page's controls have no handlers", async () => {
    const bridge = createBridge();
    const page = await loadPage({ online: false, bridge });
    await page.click("#btn-manage-profiles");
    await page.click("#ftp-protocol-trigger");
    await page.type("ftp-host", "h");
    await page.click("#btn-next");
    assert.equal(page.shown("#modal-profiles"), false);
    assert.equal(page.byId("ftp-protocol-wrapper").classList.contains("open"), false);
    assert.equal(page.state.currentStep, 1);
    assert.deepEqual(bridge.messages, []);
    assert.deepEqual(bridge.callsOf("load_profiles"), []);
    assert.match(page.byId("offline-retry").getAttribute("onclick"), /location\.reload\(\)/);
    page.close();
  });
});

describe("the web view says offline: the back end looks at the machine now", () => {
  // [server used last (stored), network_status answer, starts?]
  const cases = [
    [null, { has_network: false, server_reachable: null }, false],
    [null, { has_network: true, server_reachable: null }, true],
    [{ host: "127.0.0.1", port: 2121 }, { has_network: false, server_reachable: true }, true],
    [{ host: "192.168.1.20", port: 21 }, { has_network: false, server_reachable: false }, false],
    [null, () => { throw "Command network_status not found"; }, false],
  ];
  for (const [server, answer, starts] of cases) {
    test(`last server ${JSON.stringify(server)}, machine ${JSON.stringify(typeof answer === "function" ? "fails" : answer)}: ${starts ? "starts" : "offline screen"}`, async () => {
      const bridge = createBridge({ network_status: answer, load_profiles: [] });
      const storage = server ? { "orvane-last-server": JSON.stringify(server) } : {};
      const page = await loadPage({ online: false, bridge, storage });
      assert.deepEqual(bridge.calls[0], { command: "network_status", args: server ?? {} });
      assert.equal(page.byId("offline-overlay").style.display === "flex", !starts);
      assert.equal(page.document.body.getAttribute("data-ready"), starts ? "true" : null);
      assert.equal(bridge.callsOf("load_profiles").length, starts ? 1 : 0);
      page.close();
    });
  }

  test("a connection check that works remembers its server for the next start", async () => {
    const bridge = createBridge({ test_connection: { ok: true, path_exists: true } });
    const page = await loadPage({ bridge });
    await page.type("ftp-host", "nas.local");
    await page.type("ftp-user", "mario");
    await page.type("ftp-pass", "secret");
    await page.type("ftp-port", "2121");
    await page.click("#btn-test-connection");
    assert.deepEqual(JSON.parse(page.window.localStorage.getItem("orvane-last-server")), { host: "nas.local", port: 2121 });
    page.close();
  });
});

describe("without the desktop bridge", () => {
  test("the page warns on the console and runs on the plain-browser replacements", async () => {
    const page = await loadPage({ bridge: null });
    assert.ok(page.console.warn.length >= 1);
    assert.ok(page.document.body.hasAttribute("data-ready"));
    assert.deepEqual(page.pageErrors, []);
    assert.deepEqual(
      [...page.$$("#profile-select-options .custom-select-option")].map((o) => o.textContent),
      ["— Nuovo —"]
    );
    await page.click("#select-folder");
    assert.equal(page.state.config.localFolder, "");
    await page.click("#btn-next");
    assert.deepEqual(page.alerts, ["Inserisci l'indirizzo del server"]);
    page.close();
  });

  test("message boxes that fail are only written to the console", async () => {
    const bridge = createBridge();
    bridge.api.message = () => Promise.reject("no window");
    const page = await loadPage({ bridge });
    await page.click("#btn-next");
    assert.equal(page.state.currentStep, 1);
    assert.ok(page.console.error.some((l) => l.includes("no window")));
    page.close();
  });
});
