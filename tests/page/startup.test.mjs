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
      assert.deepEqual(bridge.calls, []);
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
    assert.deepEqual(bridge.calls, []);
    assert.match(page.byId("offline-retry").getAttribute("onclick"), /location\.reload\(\)/);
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
