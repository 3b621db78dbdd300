import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { loadPage, readUi } from "./harness.mjs";
import { LANGS, PLURAL_COUNTS, translate } from "../../ui/lang.mjs";

describe("language table", () => {

  test("both languages hold the same keys (the 94 of the table and the page's own), none empty", () => {
    const it = Object.keys(LANGS.it).sort();
    const en = Object.keys(LANGS.en).sort();
    // the table, the page's own, the connection check's, cancel and byte progress, update runs', this computer's file
    // failures, the keyboard's and the form's, where passwords are kept and the secret store's failures (less the
    // failed-files summary the result's list replaced), the forms for 1, the run's phases, destination, lost server
    // and list of files
    assert.equal(it.length, 94 + 39 + 36 + 7 + 6 + 2 + 19 + 6 + 3 - 1 + 25 + 32);
    assert.deepEqual(en, it);
    for (const lang of ["it", "en"]) {
      for (const key of it) assert.ok(LANGS[lang][key].length > 0, `${lang}.${key} is empty`);
    }
  });

  const texts = [
    ["profileNew", "— Nuovo —", "— New —"],
    ["folderBrowse", "Sfoglia ...", "Browse ..."],
    ["folderMore", "... e altri {n} file", "... and {n} more files"],
    ["uploadErrorUpload", "Errore durante l'upload", "Upload error"],
    ["folderExistsMsg", "La cartella {path} esiste già sul server.", "The folder {path} already exists on the server."],
    ["btnUpdateApp", "Aggiorna l'app", "Update app"],
    ["uploadLogErrors", "Completato con {errors} errori su {total} file.", "Completed with {errors} errors on {total} files."],
    ["alertHost", "Inserisci l'indirizzo del server", "Enter the server address"],
    ["profileCopySuffix", " (copia)", " (copy)"],
    ["uploadInProgress", "Upload in corso...", "Uploading..."],
    ["confirmDeleteMsg", "Sei sicuro di voler eliminare il profilo", "Are you sure you want to delete the profile"],
    ["tipManageProfiles", "Gestione profili", "Manage profiles"],
    ["manageProfilesTitle", "Gestione Profili", "Profile Management"],
    ["customPathPlaceholder", "/nome-cartella/", "/folder-name/"],
  ];
  for (const [key, it, en] of texts) {
    test(`${key} reads exactly as agreed in both languages`, () => {
      assert.equal(LANGS.it[key], it);
      assert.equal(LANGS.en[key], en);
    });
  }

  test("the example host names start with ftp. and end in a country domain", () => {
    assert.match(LANGS.it.hostPlaceholder, /^ftp\.tuosito\.it$/);
    assert.match(LANGS.en.hostPlaceholder, /^ftp\.yoursite\.[a-z.]+$/);
  });

  test("every placeholder a text uses appears once, with the same names in both languages", () => {
    const names = (s) => (s.match(/\{[a-z]+\}/g) || []).sort();
    for (const key of Object.keys(LANGS.it)) {
      const found = names(LANGS.it[key]);
      assert.deepEqual(names(LANGS.en[key]), found, key);
      assert.equal(new Set(found).size, found.length, key);
      const known = ["{n}", "{path}", "{ok}", "{errors}", "{total}", "{protocol}", "{file}", "{error}", "{names}", "{name}", "{current}", "{server}", "{text}", "{skipped}", "{done}", "{rate}", "{time}", "{port}"];
      for (const p of found) assert.ok(known.includes(p), p);
    }
  });

  test("the mark-up's own texts are the Italian texts of their keys", () => {
    const { document } = new JSDOM(readUi("index.html")).window;
    const bound = [...document.querySelectorAll("[data-i18n]")];
    assert.ok(bound.length > 50);
    for (const el of bound) {
      const key = el.getAttribute("data-i18n");
      const params = JSON.parse(el.getAttribute("data-i18n-params") || "{}");
      let text = LANGS.it[key];
      for (const [name, value] of Object.entries(params)) text = text.replace(`{${name}}`, String(value));
      assert.equal(el.textContent.trim(), text, key);
    }
    for (const el of document.querySelectorAll("[data-i18n-placeholder]")) {
      assert.equal(el.getAttribute("placeholder"), LANGS.it[el.getAttribute("data-i18n-placeholder")]);
    }
    for (const el of document.querySelectorAll("[data-i18n-title]")) {
      assert.equal(el.getAttribute("title"), LANGS.it[el.getAttribute("data-i18n-title")]);
    }
  });
});

describe("t()", () => {
  const cases = [
    // [language, key, params, expected]
    ["it", "folderMore", { n: 5 }, "... e altri 5 file"],
    ["en", "folderMore", { n: 5 }, "... and 5 more files"],
    ["it", "uploadFilesIn", { n: 3, path: "/a$&b/$1" }, "3 file caricati in /a$&b/$1"],
    ["it", "uploadFile", { file: "$'x$`y$$" }, "Upload: $'x$`y$$"],
    ["it", "uploadFilesErrors", { errors: 2 }, "{ok} file caricati, 2 errori"],
    ["en", "uploadFilesErrors", { ok: 9, errors: 1 }, "9 files uploaded, 1 error"],
    ["it", "folderTotal", undefined, "Totale: {n} file"],
    ["it", "folderTotal", { other: 1 }, "Totale: {n} file"],
    ["it", "uploadStarting", { protocol: "<b>SFTP</b>" }, "Avvio connessione <b>SFTP</b>..."],
    ["it", "noSuchKey", undefined, "noSuchKey"],
    ["en", "noSuchKey", { n: 1 }, "noSuchKey"],
    ["it", "toString", undefined, "toString"],
    ["en", "__proto__", undefined, "__proto__"],
  ];
  for (const [lang, key, params, expected] of cases) {
    test(`${lang} ${key} ${JSON.stringify(params)} -> ${expected}`, async () => {
      const page = await loadPage({ storedLang: lang });
      assert.equal(page.app.t(key, params), expected);
      page.close();
    });
  }

  // The table itself is the page's; a copy with texts taken away shows the fallbacks.
  test("an empty or missing English text falls back to Italian, then to the key", () => {
    const table = structuredClone(LANGS);
    table.en.btnBack = "";
    delete table.en.btnNext;
    table.en.onlyEnglish = "E";
    assert.equal(translate(table, "en", "btnBack"), "Indietro");
    assert.equal(translate(table, "en", "btnNext"), "Avanti");
    assert.equal(translate(table, "en", "onlyEnglish"), "E");
    table.it.btnBack = "";
    assert.equal(translate(table, "en", "btnBack"), "btnBack");
  });

  // Texts that count things take the form for 1 where a count is 1; the
  // specified text is the form of every other number.
  const plurals = [
    // [language, key, params, expected]
    ["it", "uploadFilesErrors", { ok: 9, errors: 1 }, "9 file caricati, 1 errore"],
    ["it", "uploadFilesErrors", { ok: 1, errors: 1 }, "1 file caricato, 1 errore"],
    ["it", "uploadFilesErrors", { ok: 1, errors: 0 }, "1 file caricato, 0 errori"],
    ["it", "uploadFilesErrors", { ok: 0, errors: 2 }, "0 file caricati, 2 errori"],
    ["en", "uploadFilesErrors", { ok: 1, errors: 3 }, "1 file uploaded, 3 errors"],
    ["en", "uploadFilesErrors", { ok: 0, errors: 0 }, "0 files uploaded, 0 errors"],
    ["it", "uploadLogErrors", { errors: 1, total: 10 }, "Completato con 1 errore su 10 file."],
    ["en", "uploadLogErrors", { errors: 1, total: 1 }, "Completed with 1 error on 1 file."],
    ["en", "uploadLogErrors", { errors: 2, total: 2 }, "Completed with 2 errors on 2 files."],
    ["it", "uploadFilesIn", { n: 1, path: "/x/" }, "1 file caricato in /x/"],
    ["en", "uploadFilesIn", { n: 1, path: "/x/" }, "1 file uploaded to /x/"],
    ["en", "alertImportedN", { n: 1 }, "Imported 1 profile!"],
    ["it", "alertImportedN", { n: 1 }, "Importato 1 profilo!"],
    ["it", "alertImportedN", { n: 2 }, "Importati 2 profili!"],
    ["en", "folderTotal", { n: 1 }, "Total: 1 file"],
    ["en", "progressFiles", { current: 0, total: 1 }, "0 / 1 file"],
    ["en", "uploadCancelledFiles", { done: 0, total: 1 }, "0 of 1 file uploaded before the cancel."],
    ["it", "countSent", { n: 1 }, "1 inviato"],
    ["it", "countUnchanged", { n: 388 }, "388 invariati"],
    // Numbers as the page holds them: text, millions (Italian's "many"), fractions.
    ["it", "uploadLogComplete", { n: "1" }, "Completato! 1 file caricato."],
    ["it", "uploadLogComplete", { n: 1000000 }, "Completato! 1000000 file caricati."],
    ["en", "uploadLogComplete", { n: 1.5 }, "Complete! 1.5 files uploaded."],
    ["en", "uploadLogComplete", { n: "many" }, "Complete! many files uploaded."],
    // A count that is not given keeps the ordinary form.
    ["it", "uploadFilesErrors", { errors: 1 }, "{ok} file caricati, 1 errore"],
  ];
  for (const [lang, key, params, expected] of plurals) {
    test(`plural: ${lang} ${key} ${JSON.stringify(params)} -> ${expected}`, () => {
      assert.equal(translate(LANGS, lang, key, params), expected);
    });
  }

  test("every form for 1 belongs to a counting text, with its placeholders, in both languages", () => {
    const names = (text) => (text.match(/\{[a-z]+\}/gi) || []).sort();
    const forms = new Set();
    for (const [key, counts] of Object.entries(PLURAL_COUNTS)) {
      assert.ok(Object.hasOwn(LANGS.it, key), key);
      const combos = counts.reduce((all) => all.flatMap((c) => [c + "One", c + "Other"]), [""]);
      for (const combo of combos) {
        const form = key + combo;
        if (!Object.hasOwn(LANGS.it, form)) continue;
        forms.add(form);
        for (const lang of ["it", "en"]) assert.deepEqual(names(LANGS[lang][form]), names(LANGS[lang][key]), `${lang}.${form}`);
      }
    }
    // No form outside those: a misspelt one would never be used.
    const stray = Object.keys(LANGS.it).filter((key) => /One(One|Other)*$/.test(key) && !forms.has(key));
    assert.deepEqual(stray, []);
  });

  test("only the first occurrence of a placeholder is replaced", () => {
    const table = structuredClone(LANGS);
    table.it.twice = "{n} and {n}";
    assert.equal(translate(table, "it", "twice", { n: 7 }), "7 and {n}");
  });
});

describe("language choice", () => {
  const starts = [
    // [stored value, language in use, language button, a bound text]
    [undefined, "it", "EN", "Configurazione Server"],
    ["it", "it", "EN", "Configurazione Server"],
    ["en", "en", "IT", "Server Configuration"],
    ["fr", "it", "EN", "Configurazione Server"],
    ["EN", "it", "EN", "Configurazione Server"],
    ["__proto__", "it", "EN", "Configurazione Server"],
  ];
  for (const [stored, lang, button, title] of starts) {
    test(`stored ${stored} starts in ${lang}`, async () => {
      const page = await loadPage({ storedLang: stored });
      assert.equal(page.state.currentLang, lang);
      assert.equal(page.text("#btn-lang"), button);
      assert.equal(page.text('[data-i18n="serverTitle"]'), title);
      page.close();
    });
  }

  test("the language button switches texts, placeholders and tooltips and remembers the choice", async () => {
    const page = await loadPage();
    await page.click("#btn-lang");
    assert.equal(page.state.currentLang, "en");
    assert.equal(page.window.localStorage.getItem("orvane-lang"), "en");
    assert.equal(page.text("#btn-lang"), "IT");
    assert.equal(page.text('[data-i18n="stepProduct"]'), "Product");
    assert.equal(page.byId("ftp-host").placeholder, "ftp.yoursite.co.uk");
    assert.equal(page.byId("btn-manage-profiles").title, "Manage profiles");
    assert.equal(page.text("#btn-next span"), "Next");
    assert.equal(page.document.documentElement.lang, "it");
    await page.click("#btn-lang");
    assert.equal(page.state.currentLang, "it");
    assert.equal(page.window.localStorage.getItem("orvane-lang"), "it");
    assert.equal(page.text("#btn-next span"), "Avanti");
    // The shell (its menus) hears of every change, and of the language at start.
    assert.deepEqual(page.bridge.callsOf("set_language").map((c) => c.args.language), ["it", "en", "it"]);
    page.close();
  });

  test("a stored English choice reaches the shell at start", async () => {
    const page = await loadPage({ storedLang: "en" });
    assert.deepEqual(page.bridge.callsOf("set_language").map((c) => c.args.language), ["en"]);
    page.close();
  });

  test("without usable storage the page starts in Italian and still switches", async () => {
    const page = await loadPage({ storageBroken: true });
    assert.equal(page.state.currentLang, "it");
    await page.click("#btn-lang");
    assert.equal(page.state.currentLang, "en");
    assert.equal(page.text('[data-i18n="serverTitle"]'), "Server Configuration");
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test("toggleLang turns any language other than Italian into Italian", async () => {
    const page = await loadPage();
    page.state.currentLang = "de";
    page.app.toggleLang();
    assert.equal(page.state.currentLang, "it");
    page.close();
  });
});
