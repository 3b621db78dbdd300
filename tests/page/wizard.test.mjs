import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { loadPage, createBridge, walkToStep3 } from "./harness.mjs";

describe("page at load", () => {
  test("only step 1 is active and every optional element is hidden", async () => {
    const page = await loadPage();
    assert.deepEqual(page.$$(".panel.active").map((p) => p.dataset.panel), ["1"]);
    assert.deepEqual(page.$$(".step.active").map((s) => s.dataset.step), ["1"]);
    assert.equal(page.byId("btn-prev").disabled, true);
    for (const selector of [
      "#offline-overlay", "#modal-profiles", "#modal-confirm", "#modal-folder-exists",
      ".custom-path-group", "#folder-preview", "#upload-folder-badge", "#upload-complete", "#btn-retry-upload",
    ]) {
      assert.equal(page.shown(selector), false, selector);
    }
    assert.equal(page.text("#progress-percent"), "0%");
    assert.equal(page.text("#progress-files"), "0 / 0 file");
    assert.equal(page.byId("ftp-port").value, "21");
    assert.equal(page.byId("ftp-protocol").value, "ftps");
    assert.deepEqual(JSON.stringify(page.state.config), JSON.stringify({
      ftp: { host: "", username: "", password: "", port: 21, protocol: "ftps", basePath: "" },
      product: "", remotePath: "", localFolder: "",
    }));
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test("start-up tells the shell the language, loads profiles once, asks where passwords are kept and subscribes to the upload events", async () => {
    const page = await loadPage();
    assert.deepEqual(page.bridge.calls.map((c) => c.command), ["set_language", "load_profiles", "secret_store_status"]);
    assert.deepEqual(page.bridge.calls[0].args, { language: "it" });
    assert.deepEqual(Object.keys(page.bridge.listeners).sort(), ["upload-bytes", "upload-cancelled", "upload-complete", "upload-phase", "upload-progress"]);
    page.close();
  });
});

describe("getFullRemotePath", () => {
  const cases = [
    // [base path, sub-path, result]
    ["", "/", "/"],
    ["/public_html", "/_tallix/", "/public_html/_tallix/"],
    ["/public_html/", "/_tallix/", "/public_html/_tallix/"],
    ["www", "/", "/www/"],
    ["/www", "sub", "/wwwsub"],
    ["", "", "/"],
    ["//a///b", "/_oskarn/", "/a/b/_oskarn/"],
    ["a\\b", "./x/../", "/a\\b./x/../"],
    [" www ", "/ sub", "/ www / sub"],
  ];
  test("composes base path and sub-path as agreed", async () => {
    const page = await loadPage();
    for (const [base, sub, expected] of cases) {
      page.state.config.ftp.basePath = base;
      page.state.config.remotePath = sub;
      assert.equal(page.app.getFullRemotePath(), expected, `${JSON.stringify(base)} + ${JSON.stringify(sub)}`);
    }
    page.close();
  });
});

describe("step 1: connection data", () => {
  const checks = [
    // [host, user, password, warning or null when the step passes]
    ["", "mario", "pw", "Inserisci l'indirizzo del server"],
    ["   ", "mario", "pw", "Inserisci l'indirizzo del server"],
    ["ftp.x.it", "", "pw", "Inserisci il nome utente"],
    ["ftp.x.it", "  ", "", "Inserisci il nome utente"],
    ["ftp.x.it", "mario", "", "Inserisci la password"],
    ["ftp.x.it", "mario", "   ", null],
  ];
  for (const [host, user, pass, warning] of checks) {
    test(`host ${JSON.stringify(host)} user ${JSON.stringify(user)} password ${JSON.stringify(pass)}`, async () => {
      const page = await loadPage();
      await page.type("ftp-host", host);
      await page.type("ftp-user", user);
      await page.type("ftp-pass", pass);
      await page.click("#btn-next");
      if (warning) {
        assert.deepEqual(page.bridge.messages, [{ text: warning, title: "Orvane", kind: "warning" }]);
        assert.equal(page.state.currentStep, 1);
      } else {
        assert.deepEqual(page.bridge.messages, []);
        assert.equal(page.state.currentStep, 2);
        assert.equal(page.state.config.ftp.password, pass);
      }
      page.close();
    });
  }

  test("stores trimmed fields, the password as typed and the protocol key", async () => {
    const page = await loadPage();
    await page.type("ftp-host", "  ftp.x.it ");
    await page.type("ftp-user", " mario ");
    await page.type("ftp-pass", " p w ");
    await page.type("ftp-basepath", " /public_html ");
    await page.click("#ftp-protocol-trigger");
    await page.click('#ftp-protocol-options [data-value="sftp"]');
    assert.equal(await page.app.validateFtpConfig(), true);
    assert.equal(JSON.stringify(page.state.config.ftp), JSON.stringify({
      host: "ftp.x.it", username: "mario", password: " p w ", port: 22, protocol: "sftp", basePath: "/public_html",
    }));
    page.close();
  });

  const ports = [
    // [field text, protocol, port in config]
    ["", "ftps", 22],
    ["2121", "ftps", 2121],
    ["65535", "sftp", 65535],
    ["1", "ftp", 1],
  ];
  test("port rule: the digits typed, 22 for an empty field whatever the protocol", async () => {
    const page = await loadPage();
    await page.type("ftp-host", "h");
    await page.type("ftp-user", "u");
    await page.type("ftp-pass", "p");
    for (const [text, protocol, port] of ports) {
      page.app.setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", protocol);
      page.byId("ftp-port").value = text;
      assert.equal(await page.app.validateFtpConfig(), true);
      assert.equal(page.state.config.ftp.port, port, `field ${JSON.stringify(text)}`);
      assert.equal(page.state.config.ftp.protocol, protocol);
    }
    page.close();
  });
});

describe("inline field errors", () => {
  // Anything that is not digits, or a number outside 1-65535, is refused on
  // the field itself: "2l22" never becomes port 22, "21.9" never 21.
  for (const text of ["2l22", "21.9", "1e3", "0", "65536", " -1"]) {
    test(`port ${JSON.stringify(text)}: red field, reason under it, step 1 stays`, async () => {
      const page = await loadPage();
      await page.type("ftp-host", "h");
      await page.type("ftp-user", "u");
      await page.type("ftp-pass", "p");
      await page.type("ftp-port", text);
      const field = page.byId("ftp-port");
      assert.ok(field.classList.contains("field-invalid"), "highlighted as soon as it is typed");
      assert.equal(field.getAttribute("aria-invalid"), "true");
      assert.equal(page.text("#ftp-port-error"), "Solo cifre, da 1 a 65535");
      await page.click("#btn-next");
      assert.equal(page.state.currentStep, 1);
      await page.type("ftp-port", "2222");
      assert.equal(page.byId("ftp-port-error"), null);
      assert.ok(!field.classList.contains("field-invalid"));
      page.close();
    });
  }

  test("a key that is not a digit never reaches the port field", async () => {
    const page = await loadPage();
    const event = (data) => new page.window.InputEvent("beforeinput", { data, inputType: "insertText", cancelable: true, bubbles: true });
    assert.equal(page.byId("ftp-port").dispatchEvent(event("l")), false);
    assert.equal(page.byId("ftp-port").dispatchEvent(event("7")), true);
    page.close();
  });

  test("missing fields are marked where they are, each with its text, and typing clears the mark", async () => {
    const page = await loadPage();
    await page.type("ftp-user", "u");
    await page.click("#btn-next");
    assert.equal(page.state.currentStep, 1);
    assert.deepEqual(page.messageTexts(), ["Inserisci l'indirizzo del server"]);
    assert.deepEqual(page.$$(".field-invalid").map((el) => el.id), ["ftp-host", "ftp-pass"]);
    assert.equal(page.text("#ftp-host-error"), "Campo obbligatorio");
    assert.equal(page.focused().id, "ftp-host");
    await page.type("ftp-host", "h");
    assert.deepEqual(page.$$(".field-invalid").map((el) => el.id), ["ftp-pass"]);
    // The note follows the language switch, like every text of the page.
    await page.click("#btn-lang");
    assert.equal(page.text("#ftp-pass-error"), "Required field");
    page.close();
  });
});

describe("custom drop-downs", () => {
  test("choosing a protocol sets its port and replaces a typed one", async () => {
    const page = await loadPage();
    const choose = async (key) => {
      await page.click("#ftp-protocol-trigger");
      await page.click(`#ftp-protocol-options [data-value="${key}"]`);
    };
    await page.type("ftp-port", "2222");
    for (const [key, port, label] of [["sftp", "22", "SFTP"], ["ftps", "21", "FTPS (TLS)"], ["ftp", "21", "FTP"]]) {
      await choose(key);
      assert.equal(page.byId("ftp-port").value, port);
      assert.equal(page.byId("ftp-protocol").value, key);
      assert.equal(page.text("#ftp-protocol-trigger .custom-select-value"), label);
      assert.deepEqual(page.$$("#ftp-protocol-options .selected").map((o) => o.dataset.value), [key]);
      assert.equal(page.byId("ftp-protocol-wrapper").classList.contains("open"), false);
    }
    page.close();
  });

  // [protocol shown, port typed, protocol chosen, port afterwards]
  const rechoices = [
    ["ftps", "51350", "ftps", "51350"],
    ["sftp", "2222", "sftp", "2222"],
    ["ftp", "2121", "ftp", "2121"],
    ["ftps", "51350", "sftp", "22"],
    ["sftp", "2222", "ftp", "21"],
  ];
  for (const [shown, typed, chosen, port] of rechoices) {
    test(`${shown} on port ${typed}, ${chosen} chosen: port ${port}`, async () => {
      const page = await loadPage();
      page.app.setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", shown);
      await page.type("ftp-port", typed);
      await page.click("#ftp-protocol-trigger");
      await page.click(`#ftp-protocol-options [data-value="${chosen}"]`);
      assert.equal(page.byId("ftp-port").value, port);
      assert.equal(page.byId("ftp-protocol").value, chosen);
      page.close();
    });
  }

  test("setting a value directly leaves the port alone; an unknown key keeps the trigger text", async () => {
    const page = await loadPage();
    await page.type("ftp-port", "2121");
    page.app.setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", "sftp");
    assert.equal(page.byId("ftp-port").value, "2121");
    assert.equal(page.text("#ftp-protocol-trigger .custom-select-value"), "SFTP");
    // An unknown key changes nothing: the trigger never shows one value while another is sent.
    page.app.setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", "gopher");
    assert.equal(page.text("#ftp-protocol-trigger .custom-select-value"), "SFTP");
    assert.equal(page.byId("ftp-protocol").value, "sftp");
    assert.deepEqual(page.$$("#ftp-protocol-options .selected").map((o) => o.dataset.value), ["sftp"]);
    page.close();
  });

  test("a trigger toggles its list, closes the other one, and a click elsewhere closes all", async () => {
    const page = await loadPage();
    const proto = page.byId("ftp-protocol-wrapper");
    const prof = page.byId("profile-select-wrapper");
    await page.click("#ftp-protocol-trigger");
    assert.equal(proto.classList.contains("open"), true);
    await page.click("#profile-select-trigger");
    assert.equal(proto.classList.contains("open"), false);
    assert.equal(prof.classList.contains("open"), true);
    await page.click(".panel-desc");
    assert.equal(prof.classList.contains("open"), false);
    await page.click("#ftp-protocol-trigger");
    await page.click("#ftp-protocol-trigger");
    assert.equal(proto.classList.contains("open"), false);
    page.close();
  });

  test("rendered option texts and keys never become mark-up", async () => {
    const page = await loadPage();
    const text = '<img src=x onerror="window.hacked=1">';
    const key = '"><b>k</b>';
    page.app.renderCustomSelectOptions("profile-select-wrapper", [
      { value: "", text: "first", selected: false },
      { value: key, text, selected: true },
    ]);
    const options = page.$$("#profile-select-options .custom-select-option");
    assert.equal(options[1].textContent, text);
    assert.equal(options[1].getAttribute("data-value"), key);
    assert.equal(page.$$("#profile-select-wrapper img, #profile-select-wrapper b").length, 0);
    assert.equal(page.text("#profile-select-trigger .custom-select-value"), text);
    assert.equal(page.byId("profile-select").value, key);
    assert.equal(page.window.hacked, undefined);
    page.close();
  });
});

describe("step 2: products", () => {
  const cards = [
    ["morvale", "/"],
    ["tallix", "/_tallix/"],
    ["penwick", "/_penwick/"],
    ["rendral", "/_penwick/rendral/"],
    ["oskarn", "/_oskarn/"],
    ["custom", ""],
  ];
  test("each card sets its key and sub-path; only the custom card shows the path field", async () => {
    const page = await loadPage();
    assert.deepEqual(page.$$('input[name="product"]').map((r) => r.value), cards.map((c) => c[0]));
    await page.type("custom-path", "/old/");
    for (const [key, sub] of cards) {
      await page.click(`input[name="product"][value="${key}"]`);
      assert.equal(page.state.config.product, key);
      assert.equal(page.state.config.remotePath, sub);
      assert.equal(page.shown(".custom-path-group"), key === "custom", key);
    }
    page.close();
  });

  test("the custom path is taken untrimmed; choosing custom again empties it until typed", async () => {
    const page = await loadPage();
    page.state.currentStep = 2;
    await page.click('input[name="product"][value="custom"]');
    await page.type("custom-path", " /mine/ ");
    assert.equal(page.state.config.remotePath, " /mine/ ");
    await page.click('input[name="product"][value="tallix"]');
    await page.click('input[name="product"][value="custom"]');
    assert.equal(page.byId("custom-path").value, " /mine/ ");
    assert.equal(page.state.config.remotePath, "");
    assert.equal(await page.app.validateStep(2), false);
    assert.deepEqual(page.messageTexts(), ["Inserisci il percorso personalizzato"]);
    page.close();
  });

  test("no product chosen is refused", async () => {
    const page = await loadPage();
    assert.equal(await page.app.validateProductSelection(), false);
    assert.deepEqual(page.messageTexts(), ["Seleziona un prodotto"]);
    page.close();
  });
});

describe("navigation", () => {
  test("steps move forward with their checks and back one at a time", async () => {
    const page = await loadPage();
    await walkToStep3(page);
    assert.equal(page.state.currentStep, 3);
    assert.deepEqual(page.$$(".step.completed").map((s) => s.dataset.step), ["1", "2"]);
    assert.deepEqual(page.$$(".panel.active").map((p) => p.dataset.panel), ["3"]);
    assert.equal(page.byId("btn-prev").disabled, false);
    assert.equal(page.text("#btn-next span"), "Inizia Upload");
    assert.equal(page.$("#btn-next span").hasAttribute("data-i18n"), false);
    assert.ok(page.$("#btn-next svg"));
    await page.click("#btn-prev");
    assert.equal(page.state.currentStep, 2);
    assert.equal(page.$("#btn-next span").getAttribute("data-i18n"), "btnNext");
    await page.click("#btn-prev");
    await page.click("#btn-prev");
    assert.equal(page.state.currentStep, 1);
    assert.equal(page.byId("btn-prev").disabled, true);
    page.close();
  });

  test("the language button works on step 1 only", async () => {
    const page = await loadPage();
    const lang = page.byId("btn-lang");
    for (const step of [2, 3, 4]) {
      page.state.currentStep = step;
      page.app.updateNavigation();
      assert.equal(lang.style.opacity, "0.4");
      assert.equal(lang.style.pointerEvents, "none");
      await page.click("#btn-lang");
      assert.equal(page.state.currentLang, "it", `step ${step}`);
    }
    assert.equal(lang.getAttribute("aria-disabled"), "true");
    await page.key("Enter", { target: lang });
    assert.equal(page.state.currentLang, "it");
    page.state.currentStep = 1;
    page.app.updateNavigation();
    assert.equal(lang.style.opacity, "1");
    assert.equal(lang.getAttribute("aria-disabled"), "false");
    await page.click("#btn-lang");
    assert.equal(page.state.currentLang, "en");
    page.close();
  });

  test("step 3 without a folder is refused", async () => {
    const page = await loadPage();
    assert.equal(await page.app.validateStep(3), false);
    assert.deepEqual(page.messageTexts(), ["Seleziona la cartella da caricare"]);
    assert.equal(await page.app.validateStep(4), true);
    page.close();
  });
});

describe("step 3: folder", () => {
  test("the folder dialog asks for one folder and the listing fills the preview", async () => {
    const bridge = createBridge({ open: "/srv/<b>site</b>", list_folder_contents: ["a.html", "<i>b</i>.css"] });
    const page = await loadPage({ bridge });
    await page.click("#select-folder");
    assert.deepEqual(bridge.dialogs, [{ kind: "open", options: { directory: true, multiple: false, title: "Seleziona la cartella da caricare" } }]);
    assert.deepEqual(bridge.callsOf("list_folder_contents"), [{ command: "list_folder_contents", args: { path: "/srv/<b>site</b>", withUnreadable: true } }]);
    assert.equal(page.state.config.localFolder, "/srv/<b>site</b>");
    const line = page.byId("selected-folder");
    assert.equal(line.textContent, "/srv/<b>site</b>");
    assert.ok(line.classList.contains("has-folder"));
    assert.deepEqual(page.$$("#file-list .file-row").map((r) => r.textContent), ["a.html", "<i>b</i>.css"]);
    assert.equal(page.$$("#file-list i, #selected-folder b").length, 0);
    page.close();
  });

  test("cancelling or a failing call keeps the earlier folder", async () => {
    const bridge = createBridge({ open: "/first", list_folder_contents: ["x"] });
    const page = await loadPage({ bridge });
    await page.click("#select-folder");
    bridge.answers.open = null;
    await page.click("#select-folder");
    assert.equal(page.state.config.localFolder, "/first");
    bridge.answers.open = () => {
      throw "dialog broke";
    };
    await page.click("#select-folder");
    assert.equal(page.state.config.localFolder, "/first");
    assert.equal(page.text("#selected-folder"), "/first");
    assert.ok(page.console.error.some((l) => l.includes("Error selecting folder:") && l.includes("dialog broke")));
    page.close();
  });

  test("a language switch keeps the chosen folder in the folder line", async () => {
    const page = await loadPage();
    await walkToStep3(page, { folder: "/home/me/dist" });
    page.state.currentStep = 1;
    page.app.updateNavigation();
    await page.click("#btn-lang");
    assert.equal(page.text("#selected-folder"), "/home/me/dist");
    page.close();
  });

  const previews = [
    // [entries, rows, "more" line, total line]
    [0, 0, null, "Totale: 0 file"],
    [1, 1, null, "Totale: 1 file"],
    [20, 20, null, "Totale: 20 file"],
    [21, 20, "... e 1 altro file", "Totale: 21 file"],
    [25, 20, "... e altri 5 file", "Totale: 25 file"],
  ];
  for (const [count, rows, more, total] of previews) {
    test(`a folder of ${count} entries shows ${rows} rows`, async () => {
      const page = await loadPage();
      const names = Array.from({ length: count }, (_, i) => `file-${i}.txt`);
      page.app.showFolderPreview(names);
      assert.equal(page.shown("#folder-preview"), true);
      const fileRows = page.$$("#file-list .file-row:not(.file-more)");
      assert.deepEqual(fileRows.map((r) => r.textContent), names.slice(0, 20));
      assert.ok(fileRows.every((r) => r.querySelector("svg")));
      const moreRows = page.$$("#file-list .file-more").map((r) => r.textContent);
      assert.deepEqual(moreRows, more ? [more] : []);
      assert.equal(page.text("#file-count"), total);
      page.close();
    });
  }
});

describe("ports at step 1", () => {
  for (const text of ["70000", "65536", "-1"]) {
    test(`"Avanti" with port ${text} warns and stays on step 1`, async () => {
      const page = await loadPage();
      await page.type("ftp-host", "h");
      await page.type("ftp-user", "u");
      await page.type("ftp-pass", "p");
      await page.type("ftp-port", text);
      await page.click("#btn-next");
      assert.equal(page.state.currentStep, 1);
      assert.deepEqual(page.bridge.messages, [{ text: "La porta deve essere un numero intero tra 1 e 65535", title: "Orvane", kind: "warning" }]);
      page.close();
    });
  }
});

describe("drop-downs from the keyboard", () => {
  const state = (page, id) => {
    const trigger = page.byId(`${id}-trigger`);
    const active = trigger.getAttribute("aria-activedescendant");
    return {
      expanded: trigger.getAttribute("aria-expanded"),
      active: active ? page.byId(active).dataset.value : null,
      value: page.byId(id).value,
      shown: page.text(`#${id}-trigger .custom-select-value`),
    };
  };

  test("the protocol opens with Enter, Space and Alt+Down; arrows, Home and End move; Enter chooses", async () => {
    const page = await loadPage();
    const trigger = page.byId("ftp-protocol-trigger");
    assert.equal(trigger.getAttribute("role"), "combobox");
    assert.equal(page.byId("ftp-protocol-options").getAttribute("role"), "listbox");
    assert.deepEqual(page.$$("#ftp-protocol-options [role=option]").map((o) => o.getAttribute("aria-selected")), ["true", "false", "false"]);
    // The visible label names the trigger, which takes the focus.
    const label = page.byId(trigger.getAttribute("aria-labelledby"));
    assert.equal(label.textContent, "Protocollo");
    await page.click(label);
    assert.equal(page.focused(), trigger);

    for (const opener of [["Enter"], [" "], ["ArrowDown", { altKey: true }]]) {
      await page.key(...opener);
      assert.deepEqual(state(page, "ftp-protocol"), { expanded: "true", active: "ftps", value: "ftps", shown: "FTPS (TLS)" }, opener[0]);
      await page.key("Escape");
      assert.deepEqual(state(page, "ftp-protocol"), { expanded: "false", active: null, value: "ftps", shown: "FTPS (TLS)" });
    }
    await page.key("Enter");
    await page.key("End");
    assert.equal(state(page, "ftp-protocol").active, "sftp");
    await page.key("Home");
    assert.equal(state(page, "ftp-protocol").active, "ftps");
    await page.key("ArrowDown");
    await page.key("ArrowDown");
    await page.key("ArrowDown");
    assert.equal(state(page, "ftp-protocol").active, "sftp");
    await page.key("ArrowUp");
    assert.equal(state(page, "ftp-protocol").active, "ftp");
    await page.key("End");
    await page.key("Enter");
    assert.deepEqual(state(page, "ftp-protocol"), { expanded: "false", active: null, value: "sftp", shown: "SFTP" });
    // A choice made from the keyboard runs the same port rule as a click.
    assert.equal(page.byId("ftp-port").value, "22");
    assert.deepEqual(page.$$("#ftp-protocol-options [role=option]").map((o) => o.getAttribute("aria-selected")), ["false", "false", "true"]);
    assert.equal(page.focused(), trigger);
    page.close();
  });

  test("a saved profile can be chosen from the keyboard", async () => {
    const saved = { id: "p1", name: "Shop", host: "ftp.shop.it", username: "me", password: "pw", port: 2222, protocol: "sftp", basePath: "/", product: "", customPath: "" };
    const page = await loadPage({ bridge: createBridge({ load_profiles: [saved] }) });
    page.byId("profile-select-trigger").focus();
    await page.key(" ");
    await page.key("ArrowDown");
    assert.equal(state(page, "profile-select").active, "p1");
    await page.key("Enter");
    assert.equal(page.state.currentProfileId, "p1");
    assert.equal(page.byId("ftp-host").value, "ftp.shop.it");
    assert.equal(state(page, "ftp-protocol").shown, "SFTP");
    page.close();
  });
});

describe("the preview names what cannot be read", () => {
  test("files, folders and broken links under a warning; totals follow the language", async () => {
    const bridge = createBridge({
      list_folder_contents: {
        files: Array.from({ length: 22 }, (_, i) => `f${i}.html`),
        unreadable: [
          { name: "secret.php", kind: "file", reason: "Permission denied (os error 13)" },
          { name: "", kind: "folder", reason: "Permission denied (os error 13)" },
          { name: "css/old.css", kind: "link", reason: "No such file or directory (os error 2)" },
        ],
      },
    });
    const page = await loadPage({ bridge });
    await walkToStep3(page);
    assert.equal(page.text("#file-count"), "Totale: 22 file");
    assert.equal(page.text("#file-list .file-more"), "... e altri 2 file");
    assert.equal(page.shown("#folder-unreadable"), true);
    assert.equal(page.byId("folder-unreadable").getAttribute("role"), "alert");
    assert.equal(page.text("#folder-unreadable .unreadable-title"), "Non leggibili (3)");
    assert.deepEqual(page.$$("#folder-unreadable li").map((li) => li.textContent), [
      "secret.php — file non leggibile: Permission denied (os error 13)",
      "(la cartella scelta) — cartella non leggibile: Permission denied (os error 13)",
      "css/old.css — collegamento interrotto: No such file or directory (os error 2)",
    ]);
    // Back on step 1 the language switches, and every count written by the script follows.
    await page.click("#btn-prev");
    await page.click("#btn-prev");
    await page.click("#btn-lang");
    assert.equal(page.text("#file-count"), "Total: 22 files");
    assert.equal(page.text("#file-list .file-more"), "... and 2 more files");
    assert.equal(page.text("#folder-unreadable .unreadable-title"), "Cannot be read (3)");
    assert.equal(page.$$("#folder-unreadable li")[2].textContent, "css/old.css — broken link: No such file or directory (os error 2)");
    page.close();
  });

  test("a folder where everything reads shows no warning; a plain list still works", async () => {
    for (const answer of [{ files: ["a.html"], unreadable: [] }, ["a.html"]]) {
      const page = await loadPage({ bridge: createBridge({ list_folder_contents: answer }) });
      await walkToStep3(page);
      assert.equal(page.text("#file-count"), "Totale: 1 file");
      assert.equal(page.shown("#folder-unreadable"), false);
      page.close();
    }
  });
});

describe("fitting the window", () => {
  // jsdom has no layout: the boxes a real window would give are set by hand.
  const place = (el, top, height) => {
    el.getBoundingClientRect = () => ({ top, bottom: top + height, left: 0, right: 600, width: 600, height });
  };

  test("a drop-down with no room below opens upwards; with room it opens downwards", async () => {
    const page = await loadPage();
    const wrapper = page.byId("ftp-protocol-wrapper");
    const list = page.byId("ftp-protocol-options");
    Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => 120 });
    place(page.$(".footer"), 630, 70);
    for (const [triggerTop, up] of [[560, true], [200, false]]) {
      place(page.byId("ftp-protocol-trigger"), triggerTop, 42);
      await page.click("#ftp-protocol-trigger");
      assert.equal(wrapper.classList.contains("open"), true);
      assert.equal(wrapper.classList.contains("open-up"), up, `trigger at ${triggerTop}`);
      await page.click("#ftp-protocol-trigger");
    }
    page.close();
  });

  test("a field that takes focus under the footer is scrolled up above it", async () => {
    const page = await loadPage();
    const content = page.$(".content");
    place(content, 120, 580);
    place(page.$(".footer"), 630, 70);
    const field = page.byId("ftp-basepath");
    place(field, 610, 42); // partly under the footer
    content.scrollTop = 0;
    field.focus();
    assert.equal(content.scrollTop, 610 + 42 + 12 - 630);
    place(field, 300, 42); // in view: nothing moves
    page.byId("ftp-host").focus();
    content.scrollTop = 5;
    field.focus();
    assert.equal(content.scrollTop, 5);
    page.close();
  });
});
