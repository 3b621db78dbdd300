import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { loadPage, createBridge } from "./harness.mjs";
import { escapeHtml, generateId } from "../../ui/profiles/store.mjs";

const profile = (id, over = {}) => ({
  id, name: `Site ${id}`, host: `ftp.${id}.it`, username: "user", password: "pw", port: 21,
  protocol: "ftps", basePath: "/public_html", product: "", customPath: "", ...over,
});

async function pageWith(profiles, answers = {}, options = {}) {
  const bridge = createBridge({ load_profiles: profiles, ...answers });
  return loadPage({ bridge, ...options });
}

const selectorOptions = (page) =>
  page.$$("#profile-select-options .custom-select-option").map((o) => [o.dataset.value, o.textContent]);
const workingList = (page) => JSON.parse(JSON.stringify(page.state.profiles));
const savedLists = (page) => page.bridge.callsOf("save_profiles").map((c) => c.args.profiles);
const chooseProfile = (page, id) => page.click(`#profile-select-options [data-value="${id}"]`);

async function fillForm(page, fields) {
  const ids = { name: "profile-name", host: "ftp-host", user: "ftp-user", pass: "ftp-pass", port: "ftp-port", base: "ftp-basepath" };
  for (const [k, v] of Object.entries(fields)) await page.type(ids[k], v);
}

describe("loading and the selector", () => {
  test("profiles fill the selector in order, names shown literally, New chosen", async () => {
    const evil = '<img src=x onerror="window.hacked=1"><b>Shop</b>';
    const page = await pageWith([profile("a"), profile("b", { name: evil })]);
    assert.deepEqual(selectorOptions(page), [["", "— Nuovo —"], ["a", "Site a"], ["b", evil]]);
    assert.deepEqual([...page.byId("profile-select").options].map((o) => [o.value, o.textContent]), selectorOptions(page));
    assert.equal(page.text("#profile-select-trigger .custom-select-value"), "— Nuovo —");
    assert.equal(page.$$("#profile-select-wrapper img, #profile-select-wrapper b").length, 0);
    assert.equal(page.window.hacked, undefined);
    page.close();
  });

  test("a failing load leaves an empty list and warns that the file will be kept as profiles.dat.bak", async () => {
    const page = await pageWith(() => { throw "Read error: permission denied"; });
    assert.equal(page.state.profiles.length, 0);
    assert.deepEqual(page.bridge.messages, [{
      text: "Impossibile leggere il file dei profili: Read error: permission denied. Il file resta com'è; " +
        "al prossimo salvataggio di un profilo verrà conservato come profiles.dat.bak.",
      title: "Orvane", kind: "warning",
    }]);
    assert.ok(page.console.error.some((l) => l.includes("Read error: permission denied")));
    assert.ok(page.document.body.hasAttribute("data-ready"));
    page.close();
  });

  test("loading a profile fills the form without the port rule and restores its product", async () => {
    const page = await pageWith([profile("a", { port: 2121, protocol: "ftps", product: "custom", customPath: "/mine/" })]);
    await chooseProfile(page, "a");
    assert.equal(page.state.currentProfileId, "a");
    assert.deepEqual(
      ["profile-name", "ftp-host", "ftp-user", "ftp-pass", "ftp-port", "ftp-basepath", "ftp-protocol", "custom-path"].map((id) => page.byId(id).value),
      ["Site a", "ftp.a.it", "user", "pw", "2121", "/public_html", "ftps", "/mine/"]
    );
    assert.equal(page.text("#ftp-protocol-trigger .custom-select-value"), "FTPS (TLS)");
    assert.equal(page.$('input[name="product"]:checked').value, "custom");
    assert.equal(page.shown(".custom-path-group"), true);
    assert.deepEqual([page.state.config.product, page.state.config.remotePath], ["custom", "/mine/"]);
    page.close();
  });

  const products = [
    // [stored product, stored custom path, checked card, config.remotePath, field shown]
    ["tallix", "", "tallix", "/_tallix/", false],
    ["custom", "/c/", "custom", "/c/", true],
    ["retired", "", null, "", false],
    ["", "", null, "", false],
  ];
  for (const [product, customPath, checked, remotePath, fieldShown] of products) {
    test(`restoring product ${JSON.stringify(product)}`, async () => {
      const page = await pageWith([]);
      await page.click('input[name="product"][value="penwick"]');
      await page.type("custom-path", "/typed/");
      page.app.restoreProductSelection(product, customPath);
      assert.equal(page.$('input[name="product"]:checked')?.value ?? null, checked);
      assert.deepEqual([page.state.config.product, page.state.config.remotePath], [product, remotePath]);
      assert.equal(page.shown(".custom-path-group"), fieldShown);
      assert.equal(page.byId("custom-path").value, customPath);
      page.close();
    });
  }

  test("choosing New clears the form to FTPS on port 21 and forgets the profile", async () => {
    const page = await pageWith([profile("a", { protocol: "sftp", port: 2222, product: "tallix" })]);
    await chooseProfile(page, "a");
    await chooseProfile(page, "");
    assert.equal(page.state.currentProfileId, null);
    assert.deepEqual(
      ["profile-name", "ftp-host", "ftp-user", "ftp-pass", "ftp-port", "ftp-basepath", "ftp-protocol"].map((id) => page.byId(id).value),
      ["", "", "", "", "21", "", "ftps"]
    );
    assert.equal(page.state.config.product, "");
    assert.equal(page.$('input[name="product"]:checked'), null);
    page.close();
  });
});

describe("saving", () => {
  const refusals = [
    // [fields, warning]
    [{ name: "  ", host: "h", user: "u" }, "Inserisci un nome per il profilo"],
    [{ name: "Shop", host: "", user: "u" }, "Inserisci almeno host e username"],
    [{ name: "Shop", host: "h", user: " " }, "Inserisci almeno host e username"],
  ];
  for (const [fields, warning] of refusals) {
    test(`refuses ${JSON.stringify(fields)}`, async () => {
      const page = await pageWith([]);
      await fillForm(page, fields);
      await page.click("#btn-save-profile");
      assert.deepEqual(page.bridge.messages, [{ text: warning, title: "Orvane", kind: "warning" }]);
      assert.deepEqual(savedLists(page), []);
      assert.equal(page.state.profiles.length, 0);
      page.close();
    });
  }

  const ports = [["", 22], ["2121", 2121], ["65535", 65535]];
  for (const [text, port] of ports) {
    test(`a new profile with port field ${JSON.stringify(text)} stores ${port}`, async () => {
      const page = await pageWith([profile("old")]);
      await fillForm(page, { name: " Shop ", host: " ftp.shop.it ", user: " me ", pass: " secret ", port: text, base: " /www " });
      await page.click("#btn-save-profile");
      const [list] = savedLists(page);
      assert.equal(list.length, 2);
      const { id, ...rest } = list[1];
      assert.match(id, /^[0-9a-z]+$/);
      assert.deepEqual(rest, {
        name: "Shop", host: "ftp.shop.it", username: "me", password: " secret ", port,
        protocol: "ftps", basePath: "/www", product: "", customPath: "",
      });
      assert.equal(page.state.currentProfileId, id);
      assert.equal(page.text("#profile-select-trigger .custom-select-value"), "Shop");
      assert.equal(page.byId("profile-select").value, id);
      assert.deepEqual(page.bridge.messages.at(-1), { text: "Profilo salvato!", title: "Orvane", kind: "info" });
      page.close();
    });
  }

  // The field takes digits only: "0", "21.7" or "2l22" are no port, never 22 or 21.
  for (const text of ["0", "21.7", "2l22", "70000"]) {
    test(`a profile with port field ${JSON.stringify(text)} is not saved and the field says why`, async () => {
      const page = await pageWith([profile("old")]);
      await fillForm(page, { name: "Shop", host: "h", user: "u", port: text });
      await page.click("#btn-save-profile");
      assert.deepEqual(savedLists(page), []);
      assert.equal(page.bridge.messages.at(-1).text, "La porta deve essere un numero intero tra 1 e 65535");
      assert.ok(page.byId("ftp-port").classList.contains("field-invalid"));
      assert.equal(page.text("#ftp-port-error"), "Solo cifre, da 1 a 65535");
      page.close();
    });
  }

  test("saving a loaded profile updates it in place, keeping id, position and product", async () => {
    const page = await pageWith([profile("a"), profile("b", { product: "custom", customPath: "/c/" }), profile("c")]);
    await chooseProfile(page, "b");
    await fillForm(page, { name: "Renamed", port: "2200" });
    await page.click("#ftp-protocol-trigger");
    await page.click('#ftp-protocol-options [data-value="sftp"]');
    await page.type("ftp-port", "2200");
    await page.click("#btn-save-profile");
    const [list] = savedLists(page);
    assert.deepEqual(list.map((p) => p.id), ["a", "b", "c"]);
    assert.deepEqual(list[1], { ...profile("b", { product: "custom", customPath: "/c/" }), name: "Renamed", port: 2200, protocol: "sftp" });
    page.close();
  });

  test("a save the back end refuses shows its text, never the confirmation, and the list goes back", async () => {
    const page = await pageWith([profile("a")], { save_profiles: () => { throw "Write error: disk full"; } });
    await fillForm(page, { name: "Shop", host: "h", user: "u" });
    await page.click("#btn-save-profile");
    assert.deepEqual(page.bridge.messages, [{ text: "Profili non salvati: Write error: disk full", title: "Orvane", kind: "error" }]);
    assert.deepEqual(workingList(page), [profile("a")]);
    assert.equal(page.state.currentProfileId, null);
    assert.deepEqual(selectorOptions(page), [["", "— Nuovo —"], ["a", "Site a"]]);
    // The form keeps what was typed, so the user can try again.
    assert.equal(page.byId("profile-name").value, "Shop");
    page.close();
  });

  test("after a language switch the selector shows New but a save still updates the loaded profile", async () => {
    const page = await pageWith([profile("a")]);
    await chooseProfile(page, "a");
    await page.click("#btn-lang");
    assert.equal(page.text("#profile-select-trigger .custom-select-value"), "— New —");
    await page.click("#btn-save-profile");
    assert.deepEqual(savedLists(page)[0].map((p) => p.id), ["a"]);
    assert.deepEqual(page.messageTexts(), ["Profile saved!"]);
    page.close();
  });
});

describe("profile window", () => {
  test("lists every profile literally with user@host:port, bullet, protocol and its buttons", async () => {
    const evil = "<script>window.hacked=1</script><i>x</i>";
    const page = await pageWith([
      profile("a", { protocol: "sftp", port: 2222 }),
      profile("b", { name: evil, host: "<b>h</b>" }),
      profile("c", { host: "::1", username: "" }),
    ]);
    await page.click("#btn-manage-profiles");
    assert.equal(page.byId("modal-profiles").style.display, "flex");
    assert.equal(page.shown("#profile-empty"), false);
    const items = page.$$("#profile-list .profile-item");
    assert.deepEqual(items.map((i) => [
      i.dataset.id, i.querySelector(".profile-item-name").textContent, i.querySelector(".profile-item-host").textContent,
    ]), [["a", "Site a", "user@ftp.a.it:2222 • SFTP"], ["b", evil, "user@<b>h</b>:21 • FTPS"], ["c", "Site c", "[::1]:21 • FTPS"]]);
    assert.equal(page.$$("#profile-list script, #profile-list i, #profile-list b").length, 0);
    const buttons = items[0].querySelectorAll(".profile-item-actions button");
    assert.deepEqual([...buttons].map((b) => [b.className, b.title, b.querySelector("img").getAttribute("src")]), [
      ["btn-edit", "Modifica", "assets/edit.svg"],
      ["btn-rename", "Rinomina", "assets/rename.svg"],
      ["btn-duplicate", "Duplica", "assets/duplicate.svg"],
      ["btn-delete", "Elimina", "assets/delete.svg"],
    ]);
    assert.equal(page.window.hacked, undefined);
    page.close();
  });

  test("an empty list shows the empty note; both close buttons and the backdrop hide the window", async () => {
    const page = await pageWith([]);
    for (const closer of ["#modal-close", "#btn-close-modal", "#modal-profiles"]) {
      await page.click("#btn-manage-profiles");
      assert.equal(page.shown("#profile-empty"), true);
      assert.equal(page.shown("#profile-list"), false);
      await page.click(closer);
      assert.equal(page.shown("#modal-profiles"), false, closer);
    }
    page.close();
  });

  for (const [lang, suffix] of [["it", " (copia)"], ["en", " (copy)"]]) {
    test(`duplicating in ${lang} appends a copy named with "${suffix}"`, async () => {
      const page = await pageWith([profile("a", { name: "Shop", product: "tallix" }), profile("b")], {}, { storedLang: lang });
      await chooseProfile(page, "b");
      await page.click("#btn-manage-profiles");
      await page.click(page.$$(".btn-duplicate")[0]);
      const [list] = savedLists(page);
      assert.equal(list.length, 3);
      const { id, ...copy } = list[2];
      assert.notEqual(id, "a");
      assert.deepEqual(copy, (({ id: _, ...rest }) => rest)(profile("a", { name: `Shop${suffix}`, product: "tallix" })));
      assert.equal(page.$$("#profile-list .profile-item").length, 3);
      assert.equal(selectorOptions(page).length, 4);
      assert.equal(page.state.currentProfileId, "b");
      page.close();
    });
  }

  const deletions = [
    // [loaded profile, deleted profile, form cleared]
    ["a", "a", true],
    ["a", "b", false],
  ];
  for (const [loaded, deleted, cleared] of deletions) {
    test(`deleting ${deleted} while ${loaded} is loaded`, async () => {
      const page = await pageWith([profile("a"), profile("b", { name: "<u>B</u>" })]);
      await chooseProfile(page, loaded);
      await page.click("#btn-manage-profiles");
      const index = deleted === "a" ? 0 : 1;
      await page.click(page.$$(".btn-delete")[index]);
      assert.equal(page.byId("modal-confirm").style.display, "flex");
      assert.equal(page.state.profileToDelete, deleted);
      assert.equal(page.text("#confirm-profile-name"), deleted === "a" ? "Site a" : "<u>B</u>");
      assert.equal(page.$$("#confirm-profile-name u").length, 0);
      await page.click("#btn-confirm-delete");
      assert.deepEqual(savedLists(page).at(-1).map((p) => p.id), [deleted === "a" ? "b" : "a"]);
      assert.equal(page.state.profileToDelete, null);
      assert.equal(page.shown("#modal-confirm"), false);
      assert.equal(page.shown("#modal-profiles"), true);
      assert.equal(page.$$("#profile-list .profile-item").length, 1);
      assert.equal(page.state.currentProfileId, cleared ? null : loaded);
      assert.equal(page.byId("profile-name").value, cleared ? "" : "Site a");
      page.close();
    });
  }

  test("cancel and the backdrop close the delete dialog and forget the profile", async () => {
    const page = await pageWith([profile("a")]);
    await page.click("#btn-manage-profiles");
    for (const closer of ["#btn-cancel-delete", "#modal-confirm"]) {
      await page.click(".btn-delete");
      await page.click(closer);
      assert.equal(page.shown("#modal-confirm"), false);
      assert.equal(page.state.profileToDelete, null);
    }
    await page.app.deleteProfile();
    assert.deepEqual(savedLists(page), []);
    assert.equal(page.state.profiles.length, 1);
    page.close();
  });
});

describe("export and import", () => {
  test("export with no profiles warns without opening a dialog", async () => {
    const page = await pageWith([]);
    await page.click("#btn-export");
    assert.deepEqual(page.bridge.dialogs, []);
    assert.deepEqual(page.bridge.messages, [{ text: "Nessun profilo da esportare", title: "Orvane", kind: "warning" }]);
    page.close();
  });

  const exports = [
    // [save dialog answer, export answer, calls made, message]
    [null, null, 0, null],
    ["/tmp/p.json", null, 1, { text: "Profili esportati!", kind: "info" }],
    ["/tmp/p.json", () => { throw "Write error: read-only"; }, 1, { text: "Error: Write error: read-only", kind: "error" }],
    [() => { throw "no dialog"; }, null, 0, { text: "Error: no dialog", kind: "error" }],
  ];
  for (const [dialog, answer, calls, msg] of exports) {
    test(`export: dialog ${typeof dialog === "function" ? "fails" : JSON.stringify(dialog)}, command ${typeof answer === "function" ? "fails" : "succeeds"}`, async () => {
      const page = await pageWith([profile("a")], { save: dialog, export_profiles: answer });
      await page.click("#btn-export");
      assert.deepEqual(page.bridge.dialogs, [], "nothing is written before the user has seen what will be");
      await page.click("#btn-confirm-export");
      assert.deepEqual(page.bridge.dialogs, [{ kind: "save", options: { defaultPath: "orvane-profiles.json", filters: [{ name: "JSON", extensions: ["json"] }] } }]);
      const made = page.bridge.callsOf("export_profiles");
      assert.equal(made.length, calls);
      // The passwords the system keyring keeps go along too, read by the back end.
      if (calls) assert.deepEqual(made[0].args, { profiles: [profile("a")], filePath: "/tmp/p.json", includePasswords: true });
      assert.deepEqual(page.bridge.messages, msg ? [{ ...msg, title: "Orvane" }] : []);
      page.close();
    });
  }

  // [language, profiles left chosen (of a, b, c), passwords, summary]
  const summaries = [
    ["it", ["a", "b", "c"], true, "Il file conterrà 3 profili con le loro password, che chiunque abbia questo programma può leggere: conservalo in un luogo privato."],
    ["it", ["b"], true, "Il file conterrà 1 profilo con la sua password, che chiunque abbia questo programma può leggere: conservalo in un luogo privato."],
    ["it", ["a", "c"], false, "Il file conterrà 2 profili senza password: andranno inserite dopo l'importazione."],
    ["it", ["c"], false, "Il file conterrà 1 profilo senza password: andrà inserita dopo l'importazione."],
    ["en", ["a"], true, "The file will hold 1 profile with its password, which anyone with this program can read: keep it private."],
    ["en", ["a", "b"], false, "The file will hold 2 profiles without passwords: they are typed in after the import."],
    ["en", [], true, "Choose at least one profile."],
  ];
  for (const [lang, kept, passwords, summary] of summaries) {
    test(`export ${kept.join("") || "nothing"} ${passwords ? "with" : "without"} passwords (${lang}): said before writing`, async () => {
      const page = await pageWith([profile("a"), profile("b"), profile("c")], { save: "/tmp/p.json", export_profiles: null }, { storedLang: lang });
      await page.click("#btn-manage-profiles");
      await page.click("#btn-export");
      assert.ok(page.shown("#modal-export"));
      const boxes = page.$$("#export-list input[type=checkbox]");
      assert.deepEqual(page.$$("#export-list .export-item").map((i) => i.textContent), ["Site auser@ftp.a.it:21", "Site buser@ftp.b.it:21", "Site cuser@ftp.c.it:21"]);
      for (const [i, id] of ["a", "b", "c"].entries()) {
        if (!kept.includes(id)) {
          boxes[i].checked = false;
          boxes[i].dispatchEvent(new page.window.Event("change"));
        }
      }
      if (!passwords) await page.click("#export-passwords");
      assert.equal(page.text("#export-summary"), summary);
      assert.equal(page.byId("btn-confirm-export").disabled, kept.length === 0);
      await page.click("#btn-confirm-export");
      const made = page.bridge.callsOf("export_profiles");
      if (kept.length === 0) {
        assert.deepEqual(made, []);
        return page.close();
      }
      assert.deepEqual(made[0].args.profiles.map((p) => [p.id, p.password]), kept.map((id) => [id, passwords ? "pw" : ""]));
      // With passwords, also those the system keyring keeps, which only the back end can read.
      assert.equal(made[0].args.includePasswords, passwords);
      assert.equal(page.state.profiles[0].password, "pw", "the working list keeps its passwords");
      assert.equal(page.shown("#modal-export"), false);
      page.close();
    });
  }

  test("cancelling the export dialog (button or Escape) writes nothing", async () => {
    const page = await pageWith([profile("a")], { save: "/tmp/p.json" });
    await page.click("#btn-export");
    await page.click("#btn-cancel-export");
    await page.click("#btn-export");
    await page.key("Escape");
    assert.equal(page.shown("#modal-export"), false);
    assert.deepEqual(page.bridge.dialogs, []);
    page.close();
  });

  test("import appends new profiles with fresh ids and skips those already present", async () => {
    // "a" is already in the list; the second "a" of the file repeats the first;
    // "a2" differs from "a" only in its path, so it is a profile of its own.
    const incoming = [profile("a"), profile("x", { name: "X" }), profile("a"), profile("a", { basePath: "/other" })];
    const page = await pageWith([profile("a")], { open: "/tmp/in.json", import_profiles: incoming });
    await page.click("#btn-manage-profiles");
    await page.click("#btn-import");
    assert.deepEqual(page.bridge.dialogs, [{ kind: "open", options: { multiple: false, filters: [{ name: "JSON", extensions: ["json"] }] } }]);
    assert.deepEqual(page.bridge.callsOf("import_profiles")[0].args, { filePath: "/tmp/in.json" });
    const list = savedLists(page).at(-1);
    // "a2" keeps its data, its name gets a number: names are one per profile.
    assert.deepEqual(list.map((p) => [p.name, p.basePath]), [["Site a", "/public_html"], ["X", "/public_html"], ["Site a (2)", "/other"]]);
    const ids = list.map((p) => p.id);
    assert.equal(ids[0], "a");
    assert.equal(new Set(ids).size, 3);
    assert.equal(page.$$("#profile-list .profile-item").length, 3);
    assert.equal(selectorOptions(page).length, 4);
    assert.deepEqual(page.bridge.messages, [{ text: "Importati 2 profili; 2 già presenti saltati.", title: "Orvane", kind: "info" }]);
    page.close();
  });

  test("importing the same file twice adds nothing the second time and says so", async () => {
    const incoming = [profile("p"), profile("q", { name: "Q" })];
    const page = await pageWith([], { open: "/tmp/in.json", import_profiles: incoming });
    await page.click("#btn-manage-profiles");
    await page.click("#btn-import");
    await page.click("#btn-import");
    assert.equal(page.state.profiles.length, 2);
    assert.equal(savedLists(page).length, 1);
    assert.deepEqual(page.messageTexts(), ["Importati 2 profili!", "Nessun profilo nuovo: 2 già presenti."]);
    page.close();
  });

  const imports = [
    // [dialog answer, import answer, message]
    [null, [profile("z")], null],
    ["/f.json", [], { text: "Nessun profilo trovato", kind: "warning" }],
    ["/f.json", () => { throw "Parse error: expected value"; }, { text: "Error: Parse error: expected value", kind: "error" }],
  ];
  for (const [dialog, answer, msg] of imports) {
    test(`import that changes nothing: ${msg ? msg.text : "cancelled"}`, async () => {
      const page = await pageWith([profile("a")], { open: dialog, import_profiles: answer });
      await page.click("#btn-import");
      assert.equal(page.state.profiles.length, 1);
      assert.deepEqual(savedLists(page), []);
      assert.deepEqual(page.bridge.messages, msg ? [{ ...msg, title: "Orvane" }] : []);
      page.close();
    });
  }
});

describe("recording the installed product", () => {
  const cases = [
    // [stored product, stored custom path, chosen product, remote path, expected stored pair or null if no save]
    ["", "", "tallix", "/_tallix/", ["tallix", ""]],
    ["tallix", "", "tallix", "/_tallix/", null],
    ["tallix", "", "custom", "/mine/", ["custom", "/mine/"]],
    ["custom", "/mine/", "custom", "/mine/", null],
    ["custom", "/old/", "custom", "/new/", ["custom", "/new/"]],
    ["custom", "/mine/", "oskarn", "/_oskarn/", ["oskarn", ""]],
  ];
  for (const [storedProduct, storedPath, product, remotePath, expected] of cases) {
    test(`${JSON.stringify(storedProduct)} -> ${product}`, async () => {
      const page = await pageWith([profile("a", { product: storedProduct, customPath: storedPath })]);
      await chooseProfile(page, "a");
      page.state.config.product = product;
      page.state.config.remotePath = remotePath;
      await page.app.persistInstallToProfile();
      const saved = savedLists(page);
      if (expected) assert.deepEqual([saved[0][0].product, saved[0][0].customPath], expected);
      else assert.deepEqual(saved, []);
      page.close();
    });
  }

  test("nothing happens without a current profile or when it is gone", async () => {
    const page = await pageWith([profile("a")]);
    page.state.config.product = "tallix";
    await page.app.persistInstallToProfile();
    page.state.currentProfileId = "gone";
    await page.app.persistInstallToProfile();
    assert.deepEqual(savedLists(page), []);
    page.close();
  });
});

describe("helpers", () => {
  const escapes = [
    ["a & b", "a &amp; b"],
    ["<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"],
    ['"quoted" \'single\'', '"quoted" \'single\''],
    ["no\u00a0break", "no&nbsp;break"],
    ["&amp;", "&amp;amp;"],
  ];
  test("escapeHtml escapes &, <, > and no-break spaces only", async () => {
    const page = await pageWith([]);
    for (const [input, output] of escapes) assert.equal(escapeHtml(input), output);
    page.close();
  });

  test("generateId is the time in base 36 followed by random base-36 digits", async () => {
    const page = await pageWith([]);
    const before = Date.now();
    const ids = Array.from({ length: 200 }, () => generateId());
    const after = Date.now();
    assert.equal(new Set(ids).size, ids.length);
    for (const id of ids) {
      assert.match(id, /^[0-9a-z]+$/);
      const stamp = parseInt(id.slice(0, before.toString(36).length), 36);
      assert.ok(stamp >= before && stamp <= after, id);
      assert.ok(id.length > before.toString(36).length, id);
    }
    page.close();
  });
});

describe("saves that fail", () => {
  const refuse = () => { throw "Write error: disk full"; };
  const failed = { text: "Profili non salvati: Write error: disk full", title: "Orvane", kind: "error" };
  const stored = () => [profile("a"), profile("b")];
  // Each change that writes the list: how to make it, after the page has loaded a and b.
  const changes = [
    ["update of the loaded profile", async (page) => {
      await chooseProfile(page, "a");
      await fillForm(page, { name: "Renamed" });
      await page.click("#btn-save-profile");
    }],
    ["duplicate", async (page) => {
      await page.click("#btn-manage-profiles");
      await page.click(page.$$(".btn-duplicate")[1]);
    }],
    ["delete", async (page) => {
      await page.click("#btn-manage-profiles");
      await page.click(page.$$(".btn-delete")[0]);
      await page.click("#btn-confirm-delete");
    }],
    ["import", async (page) => {
      page.bridge.answers.open = "/tmp/in.json";
      page.bridge.answers.import_profiles = [profile("x")];
      await page.click("#btn-import");
    }],
    ["product kept after an installation", async (page) => {
      await chooseProfile(page, "a");
      page.state.config.product = "tallix";
      page.state.config.remotePath = "/_tallix/";
      await page.app.persistInstallToProfile();
    }],
  ];
  for (const [name, change] of changes) {
    test(`${name}: waits, shows the back end's text and goes back to the stored list`, async () => {
      const page = await pageWith(stored(), { save_profiles: refuse });
      await change(page);
      assert.equal(page.bridge.callsOf("save_profiles").length, 1);
      assert.deepEqual(page.bridge.messages.at(-1), failed);
      assert.ok(!page.messageTexts().some((t) => /salvat|Importat/.test(t) && t !== failed.text), page.messageTexts().join());
      assert.deepEqual(workingList(page), stored());
      assert.deepEqual(selectorOptions(page).map(([id]) => id), ["", "a", "b"]);
      if (page.shown("#modal-profiles")) assert.equal(page.$$("#profile-list .profile-item").length, 2);
      page.close();
    });
  }

  test("after a refused save the next good save writes only the corrected list", async () => {
    let refuseNext = true;
    const page = await pageWith([profile("a")], {
      save_profiles: () => { if (refuseNext) { refuseNext = false; throw "Write error: disk full"; } return null; },
    });
    await fillForm(page, { name: "New", host: "h", user: "u" });
    await page.click("#btn-save-profile");
    await page.click("#btn-save-profile");
    const [first, second] = savedLists(page);
    assert.equal(first.length, 2);
    assert.deepEqual(second.map((p) => p.name), ["Site a", "New"]);
    assert.deepEqual(page.messageTexts(), [failed.text, "Profilo salvato!"]);
    page.close();
  });
});

describe("ports outside 1-65535", () => {
  for (const text of ["70000", "65536", "-1", "-70000"]) {
    test(`saving with port ${text} is refused and nothing is sent`, async () => {
      const page = await pageWith([profile("a")]);
      await fillForm(page, { name: "Shop", host: "h", user: "u", port: text });
      await page.click("#btn-save-profile");
      assert.deepEqual(page.bridge.messages, [{ text: "La porta deve essere un numero intero tra 1 e 65535", title: "Orvane", kind: "warning" }]);
      assert.deepEqual(savedLists(page), []);
      assert.deepEqual(workingList(page), [profile("a")]);
      page.close();
    });
  }

  test("import skips profiles with a port the store would refuse and says which", async () => {
    const incoming = [profile("x", { port: 22 }), profile("y", { name: "Zero", port: 0 }), profile("z", { name: "Big", port: 70000 }), profile("w", { port: "21" })];
    const page = await pageWith([profile("a")], { open: "/tmp/in.json", import_profiles: incoming });
    await page.click("#btn-import");
    assert.deepEqual(savedLists(page).map((l) => l.map((p) => p.name)), [["Site a", "Site x"]]);
    assert.deepEqual(page.messageTexts(), [
      '3 profili non importati: porta fuori dall\'intervallo 1–65535: "Zero" (0), "Big" (70000), "Site w" (21)',
      "Importato 1 profilo!",
    ]);
    page.close();
  });

  test("an import where every port is bad saves nothing and reports the skips", async () => {
    const page = await pageWith([], { open: "/tmp/in.json", import_profiles: [profile("y", { name: "Zero", port: 0 })] }, { storedLang: "en" });
    await page.click("#btn-import");
    assert.deepEqual(savedLists(page), []);
    assert.deepEqual(page.messageTexts(), ['1 profile not imported: port outside 1–65535: "Zero" (0)']);
    page.close();
  });
});

describe("a profile with an unknown protocol", () => {
  for (const protocol of ["", "scp", "FTPS", undefined]) {
    test(`${JSON.stringify(protocol)} loads with a notice and the form shows and sends FTPS`, async () => {
      const page = await pageWith([profile("a", { protocol, name: "Odd", port: 2222 })]);
      page.app.setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", "sftp");
      page.app.takeFormSnapshot(); // as if the form had been saved that way: no unsaved edits
      await chooseProfile(page, "a");
      assert.equal(page.byId("ftp-protocol").value, "ftps");
      assert.equal(page.text("#ftp-protocol-trigger .custom-select-value"), "FTPS (TLS)");
      assert.equal(page.byId("ftp-port").value, "2222");
      assert.equal(page.bridge.messages.length, 1);
      assert.equal(page.bridge.messages[0].kind, "warning");
      assert.match(page.bridge.messages[0].text, /^Il profilo Odd ha un protocollo sconosciuto \(.*\): verrà usato FTPS \(TLS\)/);
      await page.click("#btn-save-profile");
      assert.equal(savedLists(page)[0][0].protocol, "ftps");
      await page.click("#btn-next");
      assert.equal(page.state.config.ftp.protocol, "ftps");
      page.close();
    });
  }
});

describe("profiles that share an id", () => {
  test("delete and duplicate act on the chosen entry only", async () => {
    const twins = [profile("a", { name: "First" }), profile("b"), profile("a", { name: "Second" })];
    const page = await pageWith(twins);
    await page.click("#btn-manage-profiles");
    await page.click(page.$$(".btn-delete")[2]);
    assert.equal(page.text("#confirm-profile-name"), "Second");
    await page.click("#btn-confirm-delete");
    assert.deepEqual(savedLists(page).at(-1).map((p) => p.name), ["First", "Site b"]);
    await page.click(page.$$(".btn-duplicate")[0]);
    assert.deepEqual(savedLists(page).at(-1).map((p) => p.name), ["First", "Site b", "First (copia)"]);
    page.close();
  });
});

describe("dialogs from the keyboard", () => {
  test("the safe button takes the focus, Tab stays inside, Escape cancels, the focus comes back", async () => {
    const page = await pageWith([profile("a")]);
    const gear = page.byId("btn-manage-profiles");
    gear.focus();
    await page.key("Enter");
    assert.equal(page.shown("#modal-profiles"), true);
    assert.equal(page.focused().id, "btn-close-modal");
    const dialog = page.$("#modal-profiles [role=dialog]");
    assert.equal(page.byId(dialog.getAttribute("aria-labelledby")).textContent, "Gestione Profili");
    assert.equal(page.byId("modal-close").getAttribute("aria-label"), "Chiudi");

    // Tab from the last control goes to the first, Shift+Tab from the first to the last.
    await page.key("Tab");
    assert.equal(page.focused().id, "modal-close");
    await page.key("Tab", { shiftKey: true });
    assert.equal(page.focused().id, "btn-close-modal");

    // The delete dialog over it: Escape closes only the top one.
    page.$(".btn-delete").focus();
    await page.key("Enter");
    assert.equal(page.focused().id, "btn-cancel-delete");
    assert.equal(page.state.profileToDelete, "a");
    await page.key("Escape");
    assert.equal(page.shown("#modal-confirm"), false);
    assert.equal(page.state.profileToDelete, null);
    assert.equal(page.shown("#modal-profiles"), true);
    assert.ok(page.byId("modal-profiles").contains(page.focused()), page.focused().outerHTML);
    await page.key("Escape");
    assert.equal(page.shown("#modal-profiles"), false);
    assert.equal(page.focused(), gear);
    assert.deepEqual(savedLists(page), []);
    page.close();
  });

  test("in English the close button is labelled in English", async () => {
    const page = await pageWith([], {}, { storedLang: "en" });
    assert.equal(page.byId("modal-close").getAttribute("aria-label"), "Close");
    assert.equal(page.byId("progress-bar").getAttribute("aria-label"), "Upload progress");
    page.close();
  });
});

describe("editing from the list, the last profile, unsaved edits", () => {
  const formValues = (page) =>
    ["profile-name", "ftp-host", "ftp-port"].map((id) => page.byId(id).value).concat(page.byId("ftp-protocol").value);

  test("rename in place: Enter saves the new name, Escape keeps the old one", async () => {
    const page = await pageWith([profile("a"), profile("b")]);
    await chooseProfile(page, "b");
    await page.click("#btn-manage-profiles");
    await page.click(page.$$(".btn-rename")[1]);
    const input = page.$(".profile-item-name-input");
    assert.equal(input.value, "Site b");
    assert.equal(page.focused(), input);
    input.value = "  Shop  ";
    await page.key("Enter", { target: input });
    assert.deepEqual(savedLists(page).at(-1).map((p) => [p.id, p.name]), [["a", "Site a"], ["b", "Shop"]]);
    assert.deepEqual(page.$$(".profile-item-name").map((n) => n.textContent), ["Site a", "Shop"]);
    assert.equal(page.byId("profile-name").value, "Shop", "the loaded profile's form follows");
    assert.deepEqual(selectorOptions(page)[2], ["b", "Shop"]);

    await page.click(page.$$(".btn-rename")[0]);
    page.$(".profile-item-name-input").value = "Other";
    await page.key("Escape", { target: page.$(".profile-item-name-input") });
    assert.equal(savedLists(page).length, 1);
    assert.deepEqual(page.$$(".profile-item-name").map((n) => n.textContent), ["Site a", "Shop"]);
    assert.equal(page.shown("#modal-profiles"), true, "Escape ends the renaming, not the window");
    page.close();
  });

  test("edit loads the profile into the form and closes the window", async () => {
    const page = await pageWith([profile("a"), profile("b", { port: 2121 })]);
    await page.click("#btn-manage-profiles");
    await page.click(page.$$(".btn-edit")[1]);
    assert.equal(page.shown("#modal-profiles"), false);
    assert.equal(page.state.currentProfileId, "b");
    assert.deepEqual(formValues(page), ["Site b", "ftp.b.it", "2121", "ftps"]);
    assert.equal(page.text("#profile-select-trigger .custom-select-value"), "Site b");
    page.close();
  });

  test("the profile used last is chosen at start; one no longer in the list is not", async () => {
    const page = await pageWith([profile("a"), profile("b")]);
    await chooseProfile(page, "b");
    assert.equal(page.window.localStorage.getItem("orvane-last-profile"), "b");
    page.close();

    const again = await pageWith([profile("a"), profile("b")], {}, { storage: { "orvane-last-profile": "b" } });
    assert.equal(again.state.currentProfileId, "b");
    assert.deepEqual(formValues(again), ["Site b", "ftp.b.it", "21", "ftps"]);
    assert.equal(again.text("#profile-select-trigger .custom-select-value"), "Site b");
    again.close();

    const gone = await pageWith([profile("a")], {}, { storage: { "orvane-last-profile": "b" } });
    assert.equal(gone.state.currentProfileId, null);
    assert.equal(gone.text("#profile-select-trigger .custom-select-value"), "— Nuovo —");
    gone.close();
  });

  test("switching profiles with unsaved edits asks first: keep editing or discard", async () => {
    const page = await pageWith([profile("a"), profile("b")]);
    await chooseProfile(page, "a");
    await page.type("ftp-host", "ftp.changed.it");
    await chooseProfile(page, "b");
    assert.equal(page.shown("#modal-discard"), true);
    assert.equal(page.focused().id, "btn-keep-editing");
    await page.click("#btn-keep-editing");
    assert.equal(page.shown("#modal-discard"), false);
    assert.equal(page.state.currentProfileId, "a");
    assert.equal(page.byId("ftp-host").value, "ftp.changed.it");
    assert.equal(page.byId("profile-select").value, "a");

    await chooseProfile(page, "b");
    await page.click("#btn-discard-edits");
    assert.equal(page.state.currentProfileId, "b");
    assert.deepEqual(formValues(page), ["Site b", "ftp.b.it", "21", "ftps"]);
    // Without edits the switch is immediate, "— Nuovo —" included.
    await chooseProfile(page, "");
    assert.equal(page.shown("#modal-discard"), false);
    assert.equal(page.state.currentProfileId, null);
    assert.equal(savedLists(page).length, 0);
    page.close();
  });
});

describe("names are one per profile", () => {
  // [name typed, whose form (null: a new profile), saved?]
  const saves = [
    ["site b", null, false],
    ["  SITE B  ", null, false],
    ["Site B", "b", true],
    ["Site b", "a", false],
    ["Site d", null, true],
  ];
  for (const [name, loaded, saved] of saves) {
    test(`saving ${JSON.stringify(name)} ${loaded ? `over ${loaded}` : "as new"}: ${saved ? "saved" : "refused"}`, async () => {
      const page = await pageWith([profile("a"), profile("b")]);
      if (loaded) page.app.loadProfileIntoForm(loaded);
      else await fillForm(page, { host: "ftp.d.it", user: "u", pass: "p" });
      await fillForm(page, { name });
      await page.click("#btn-save-profile");
      assert.equal(savedLists(page).length, saved ? 1 : 0);
      assert.deepEqual(page.messageTexts(), [saved ? "Profilo salvato!" : `Esiste già un profilo di nome ${name.trim()}: scegli un altro nome.`]);
      page.close();
    });
  }

  test("a rename to a name in use is refused; a duplicate of a copy gets a number", async () => {
    const page = await pageWith([profile("a"), profile("b"), profile("c", { name: "Site a (copia)" })]);
    await page.click("#btn-manage-profiles");
    page.$('.profile-item[data-id="a"] .btn-rename').click();
    const input = page.$(".profile-item-name-input");
    input.value = "site B";
    await page.key("Enter", { target: input });
    assert.equal(page.state.profiles[0].name, "Site a");
    assert.deepEqual(page.messageTexts(), ["Esiste già un profilo di nome site B: scegli un altro nome."]);
    assert.deepEqual(savedLists(page), []);

    await page.click('.profile-item[data-id="a"] .btn-duplicate');
    await page.click('.profile-item[data-id="a"] .btn-duplicate');
    assert.deepEqual(page.state.profiles.map((p) => p.name), ["Site a", "Site b", "Site a (copia)", "Site a (copia) (2)", "Site a (copia) (3)"]);
    page.close();
  });
});

describe("failures of this computer's files", () => {
  const full = { message: "Write error: No space left on device (os error 28)", kind: "local_disk_full" };
  const readOnly = { message: "Write error: Read-only file system (os error 30)", kind: "local_permission_denied" };
  const unreadable = { message: "Read error: Permission denied (os error 13)", kind: "local_permission_denied" };
  const sentences = {
    it: {
      local_disk_full: "Il disco di questo computer è pieno: libera spazio e riprova.",
      local_permission_denied:
        "Questo computer non permette di leggere o scrivere il file o la sua cartella: controlla i permessi o scegli un'altra posizione.",
    },
    en: {
      local_disk_full: "This computer's disk is full: free some space and try again.",
      local_permission_denied:
        "This computer does not allow reading or writing the file or its folder: check the permissions or choose another place.",
    },
  };
  const flows = [
    // [what, failure, answers, action, the message below the sentence per language, its kind]
    ["a save on a full disk", full, { save_profiles: () => { throw full; } },
      async (page) => { await fillForm(page, { name: "Shop", host: "h", user: "u" }); await page.click("#btn-save-profile"); },
      { it: "Profili non salvati: " + full.message, en: "Profiles not saved: " + full.message }, "error"],
    ["an export to a read-only place", readOnly, { save: "/media/cd/p.json", export_profiles: () => { throw readOnly; } },
      async (page) => { await page.click("#btn-export"); await page.click("#btn-confirm-export"); },
      { it: "Error: " + readOnly.message, en: "Error: " + readOnly.message }, "error"],
    ["an import of a file that may not be read", unreadable, { open: "/root/p.json", import_profiles: () => { throw unreadable; } },
      (page) => page.click("#btn-import"),
      { it: "Error: " + unreadable.message, en: "Error: " + unreadable.message }, "error"],
    ["a profile file that may not be read", unreadable, { load_profiles: () => { throw unreadable; } },
      async () => {},
      {
        it: "Impossibile leggere il file dei profili: " + unreadable.message +
          ". Il file resta com'è; al prossimo salvataggio di un profilo verrà conservato come profiles.dat.bak.",
        en: "The profile file could not be read: " + unreadable.message +
          ". The file is left as it is; when a profile is next saved it will be kept as profiles.dat.bak.",
      }, "warning"],
  ];
  for (const [what, failure, answers, action, below, kind] of flows) {
    for (const lang of ["it", "en"]) {
      test(`${lang}: ${what} is explained above the back end's text`, async () => {
        const page = await pageWith([profile("a")], answers, { storedLang: lang });
        await action(page);
        assert.deepEqual(page.bridge.messages, [
          { text: sentences[lang][failure.kind] + "\n\n" + below[lang], title: "Orvane", kind },
        ]);
        page.close();
      });
    }
  }

  test("the server's full disk is not this computer's: each kind has its own sentence", async () => {
    const page = await pageWith([profile("a")], { save_profiles: () => { throw { message: "x", kind: "disk_full" }; } });
    await fillForm(page, { name: "Shop", host: "h", user: "u" });
    await page.click("#btn-save-profile");
    assert.deepEqual(page.messageTexts(), ["Il server ha esaurito lo spazio disponibile.\n\nProfili non salvati: x"]);
    page.close();
  });
});
