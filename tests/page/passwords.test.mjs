import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { loadPage, createBridge } from "./harness.mjs";

// A profile as load_profiles answers it: a password kept in the secret store
// comes as an empty text and its mark.
const profile = (id, over = {}) => ({
  id, name: `Site ${id}`, host: `ftp.${id}.it`, username: "user", password: "", port: 21,
  protocol: "ftps", basePath: "/www", product: "", customPath: "", passwordKept: "store", ...over,
});

const okTest = () => ({ ok: true, path_exists: true, host: "h", port: 21, protocol: "ftps", remote_path: "/www" });

async function pageWith(profiles, answers = {}, options = {}) {
  const bridge = createBridge({ load_profiles: profiles, secret_store_status: { state: "available" }, test_connection: okTest, ...answers });
  return loadPage({ bridge, ...options });
}

const chooseProfile = (page, id) => page.click(`#profile-select-options [data-value="${id}"]`);
const testRequests = (page) => page.bridge.callsOf("test_connection").map((c) => c.args.config);
const savedLists = (page) => page.bridge.callsOf("save_profiles").map((c) => c.args);

describe("a password in the system's secret store", () => {
  test("is never in the page: the field stands for it while the form names its login", async () => {
    const page = await pageWith([profile("a")]);
    await chooseProfile(page, "a");
    assert.equal(page.byId("ftp-pass").value, "");
    assert.equal(page.byId("ftp-pass").placeholder, "Salvata nel portachiavi del sistema");
    await page.click("#btn-test-connection");
    assert.deepEqual(testRequests(page).map((r) => [r.password, r.password_from_profile]), [["", "a"]]);

    // Another server: the stored password does not go there, so it is asked for.
    await page.type("ftp-host", "ftp.other.it");
    assert.equal(page.byId("ftp-pass").placeholder, "••••••••");
    await page.click("#btn-test-connection");
    assert.equal(testRequests(page).length, 1);
    assert.deepEqual(page.messageTexts(), ["Inserisci la password"]);
    // Back to its own server, and the language switched: the placeholder follows.
    await page.type("ftp-host", "ftp.a.it");
    await page.click("#btn-lang");
    assert.equal(page.byId("ftp-pass").placeholder, "Saved in the system keyring");
    page.close();
  });

  test("a save keeps the mark, and a typed password replaces the stored one", async () => {
    const saved = (args) => args.profiles.map((p) => ({ ...p, password: "", passwordKept: "store" }));
    const page = await pageWith([profile("a")], { save_profiles: saved });
    await chooseProfile(page, "a");
    await page.type("profile-name", "Renamed");
    await page.click("#btn-save-profile");
    assert.deepEqual(savedLists(page).map((a) => [a.returnSaved, a.profiles[0].password, a.profiles[0].passwordKept]),
      [[true, "", "store"]]);

    // A new password typed: sent once to be stored, gone from the page afterwards.
    await page.type("ftp-pass", "new secret");
    await page.click("#btn-save-profile");
    const second = savedLists(page)[1].profiles[0];
    assert.equal(second.password, "new secret");
    assert.equal(second.passwordKept, undefined);
    assert.equal(page.state.profiles[0].password, "");
    assert.equal(page.state.profiles[0].passwordKept, "store");
    assert.equal(page.byId("ftp-pass").value, "");
    assert.equal(page.byId("ftp-pass").placeholder, "Salvata nel portachiavi del sistema");
    page.close();
  });

  for (const [kind, sentence] of [
    ["password_missing", "Il portachiavi del sistema non ha la password di questo profilo: scrivila nel campo Password."],
    ["store_locked", "Il portachiavi del sistema è bloccato: sbloccalo, oppure scrivi la password nel campo Password."],
    ["store_unavailable", "Il portachiavi del sistema non è disponibile: scrivi la password nel campo Password."],
  ]) {
    test(`${kind}: the check says why and the field asks for the password`, async () => {
      let answer = { ok: false, error: "Password non disponibile: x", kind, host: "h", port: 21, protocol: "ftps", remote_path: "/www" };
      const page = await pageWith([profile("a")], { test_connection: () => answer });
      await chooseProfile(page, "a");
      await page.click("#btn-test-connection");
      assert.ok(page.text("#connection-result").includes(sentence), page.text("#connection-result"));
      assert.equal(page.byId("ftp-pass").placeholder, "••••••••");
      assert.equal(page.focused(), page.byId("ftp-pass"));
      // Typed: the request carries it, no reference.
      answer = okTest();
      await page.type("ftp-pass", "typed");
      await page.click("#btn-test-connection");
      const last = testRequests(page).at(-1);
      assert.equal(last.password, "typed");
      assert.equal(last.password_from_profile, undefined);
      page.close();
    });
  }
});

describe("don't save the password", () => {
  test("keeps it nowhere but in this session's memory", async () => {
    const page = await pageWith([profile("a", { password: "pw", passwordKept: undefined })]);
    await chooseProfile(page, "a");
    page.byId("ftp-pass-nosave").checked = true;
    page.byId("ftp-pass-nosave").dispatchEvent(new page.window.Event("change"));
    await page.click("#btn-save-profile");
    const sent = page.bridge.callsOf("save_profiles")[0].args.profiles[0];
    assert.equal(sent.password, "");
    assert.equal(sent.passwordKept, "ask");

    // Another profile and back: the field holds the password typed this session.
    await page.click('#profile-select-options [data-value=""]');
    assert.equal(page.byId("ftp-pass").value, "");
    await chooseProfile(page, "a");
    assert.equal(page.byId("ftp-pass").value, "pw");
    assert.equal(page.byId("ftp-pass-nosave").checked, true);
    await page.click("#btn-test-connection");
    assert.equal(testRequests(page)[0].password, "pw");
    page.close();
  });

  test("a profile that asks, loaded in a new session, asks", async () => {
    const page = await pageWith([profile("a", { passwordKept: "ask" })]);
    await chooseProfile(page, "a");
    assert.equal(page.byId("ftp-pass").placeholder, "Chiesta a ogni connessione");
    await page.click("#btn-test-connection");
    assert.deepEqual(page.messageTexts(), ["Inserisci la password"]);
    assert.equal(testRequests(page).length, 0);
    page.close();
  });
});

describe("without a secret store", () => {
  for (const [state, text] of [
    ["unavailable", "Su questo computer non c'è un portachiavi di sistema: le password dei profili restano nel file profiles.dat, che chiunque abbia Orvane può leggere. Per tenerne fuori una, scegli «Non salvare la password»."],
    ["locked", "Il portachiavi del sistema è bloccato: finché non lo sblocchi, le password dei profili restano nel file profiles.dat, che chiunque abbia Orvane può leggere."],
  ]) {
    test(`${state}: the page says once what a typed password means`, async () => {
      const answers = { secret_store_status: { state, error: "x" } };
      const page = await pageWith([], answers);
      assert.equal(page.byId("password-notice").hidden, true);
      await page.type("ftp-pass", "secret");
      assert.equal(page.byId("password-notice").hidden, false);
      assert.equal(page.text("#password-notice-text"), text);
      // Not saved: nothing to say.
      page.byId("ftp-pass-nosave").click();
      await page.type("ftp-pass", "secret2");
      assert.equal(page.byId("password-notice").hidden, true);
      page.byId("ftp-pass-nosave").click();
      await page.type("ftp-pass", "secret3");
      await page.click("#btn-password-notice");
      assert.equal(page.byId("password-notice").hidden, true);
      const seen = page.window.localStorage.getItem("orvane-password-notice");
      page.close();

      // Remembered: a later start says nothing.
      const again = await pageWith([], answers, { storage: { "orvane-password-notice": seen } });
      await again.type("ftp-pass", "secret");
      assert.equal(again.byId("password-notice").hidden, true);
      again.close();
    });
  }

  test("with a store, or no back end to ask, nothing is said", async () => {
    for (const status of [{ state: "available" }, null]) {
      const page = await pageWith([], { secret_store_status: status });
      await page.type("ftp-pass", "secret");
      assert.equal(page.byId("password-notice").hidden, true);
      page.close();
    }
  });
});
