// Where the files go and what became of each: the destination on the upload
// and result screens, a server lost for good, the result's list of files
// (filtered, copied as text), retry and update summaries, in both languages.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { loadPage, createBridge, walkToStep3, settle, deferred } from "./harness.mjs";

// Step 4 with the upload call held open until the test settles it.
async function uploadingPage({ storedLang, host, basePath = "/public_html" } = {}) {
  const upload = deferred();
  const bridge = createBridge({ load_profiles: [], check_remote_dir: false, upload_folder: () => upload.promise });
  const page = await loadPage({ bridge, storedLang });
  await walkToStep3(page, { basePath });
  if (host) {
    page.state.config.ftp.host = host;
    page.state.config.ftp.port = 2121;
  }
  await page.click("#btn-next");
  return { page, bridge, upload };
}

function emitFiles(bridge, total, list) {
  list.forEach(([filename, status, extra], i) =>
    bridge.emit("upload-progress", { current: i + 1, total, filename, status, ...extra }),
  );
}

const destination = (page, id) => page.$$(`#${id} span`).map((s) => s.textContent);
const listRows = (page) => page.$$("#result-files .result-files-list li").map((li) => li.textContent);
const chips = (page) => page.$$("#result-files .filter-chip").map((c) => [c.textContent, c.getAttribute("aria-pressed")]);

describe("the destination", () => {
  const cases = [
    // [language, host, label, server]
    ["it", undefined, "Destinazione", "ftp.example.it:21"],
    ["en", "2001:db8::7", "Destination", "[2001:db8::7]:2121"],
  ];
  for (const [lang, host, label, server] of cases) {
    test(`is in view while sending and on the result: protocol, server, full path (${lang})`, async () => {
      const { page, bridge, upload } = await uploadingPage({ storedLang: lang, host });
      assert.equal(page.byId("upload-destination").hidden, false);
      assert.deepEqual(destination(page, "upload-destination"), [label, "FTPS", server, "/public_html/_tallix/"]);
      emitFiles(bridge, 1, [["a", "success"]]);
      bridge.emit("upload-complete", { total_files: 1, remote_path: "/public_html/_tallix/" });
      upload.resolve(null);
      await settle();
      assert.deepEqual(destination(page, "result-destination"), [label, "FTPS", server, "/public_html/_tallix/"]);
      assert.equal(page.byId("upload-destination").hidden, false, "still in view above the result");
      await page.click("#btn-prev");
      assert.equal(page.byId("upload-destination").hidden, true);
      assert.equal(page.byId("result-destination").hidden, true);
      page.close();
    });
  }
});

describe("a server lost for good", () => {
  const texts = {
    it: { title: "Connessione persa", counts: "3 inviati, 1 non riuscito, 6 non inviati", resume: "Riprendi", more: "… e altri 4" },
    en: { title: "Connection lost", counts: "3 sent, 1 failed, 6 not sent", resume: "Resume", more: "… and 4 more" },
  };
  for (const [lang, expected] of Object.entries(texts)) {
    test(`ends the run as lost: counts, the host in the detail, Riprendi for the rest (${lang})`, async () => {
      const { page, bridge, upload } = await uploadingPage({ storedLang: lang });
      emitFiles(bridge, 10, [
        ["a.html", "success"], ["b.css", "success"], ["c.js", "success"],
        ["d.png", "error", { message: "426 Connection closed; transfer aborted.", kind: "connection_lost" }],
        ["e.png", "not_sent"], ["f.png", "not_sent"],
      ]);
      const text = "Connessione persa con ftp.example.it:21: il server non risponde più (3 tentativi)";
      upload.reject({ message: text, kind: "connection_lost" });
      await settle();
      assert.equal(page.text("#result-title"), expected.title);
      assert.equal(page.text("#upload-title"), expected.title);
      assert.equal(page.text("#complete-message"), expected.counts);
      assert.equal(page.text("#result-detail .result-detail-text"), text);
      assert.ok(page.shown("#result-detail"));
      assert.ok(page.shown("#btn-resume-upload"));
      assert.equal(page.text("#btn-resume-upload"), expected.resume);
      assert.ok(!page.shown("#btn-retry-upload"));
      assert.ok(!page.shown("#btn-stop-upload"));
      assert.equal(page.focused().id, "btn-resume-upload");
      // Files never sent are no errors of their own.
      assert.deepEqual([page.state.uploadSuccess, page.state.uploadErrors, page.state.uploadNotSent], [3, 1, 2]);
      // The list opens on the failed file; the not-sent ones are named where the run named them.
      assert.equal(chips(page).find(([, pressed]) => pressed === "true")[0], lang === "it" ? "Non riusciti (1)" : "Failed (1)");
      await page.click('#result-files .filter-chip[data-filter="not-sent"]');
      assert.deepEqual(listRows(page), ["e.png", "f.png", expected.more]);
      const rows = page.$$("#upload-log .log-row").map((r) => r.className);
      assert.equal(rows.filter((c) => c === "log-not-sent log-row").length, 2);

      // Riprendi sends the rest: the same request in update mode, no new check.
      bridge.answers.upload_folder = null;
      await page.click("#btn-resume-upload");
      const [first, again, ...more] = bridge.callsOf("upload_folder").map((c) => c.args.config);
      assert.deepEqual([again, more], [{ ...first, update: "changed" }, []]);
      assert.equal(bridge.callsOf("check_remote_dir").length, 1, "no new check");
      assert.ok(!page.shown("#result-detail"));
      page.close();
    });
  }

  test("lost before any file: the plain sentence, and the server's text in the log", async () => {
    const { page, upload } = await uploadingPage();
    upload.reject({ message: "Connessione persa con ftp.example.it:21", kind: "connection_lost" });
    await settle();
    assert.equal(page.text("#complete-message"), "La connessione con il server si è interrotta e non è stato possibile riaprirla.");
    const log = page.$$("#upload-log .log-row").map((r) => r.textContent);
    assert.deepEqual(log.slice(-2), [
      "La connessione con il server si è interrotta e non è stato possibile riaprirla.",
      "Error: Connessione persa con ftp.example.it:21",
    ]);
    assert.ok(page.shown("#btn-resume-upload"));
    page.close();
  });

  test("the remote check lost for good is explained in plain words", async () => {
    const bridge = createBridge({ load_profiles: [], check_remote_dir: () => { throw { message: "Connessione persa con h:21", kind: "connection_lost" }; } });
    const page = await loadPage({ bridge, storedLang: "en" });
    await walkToStep3(page);
    await page.click("#btn-next");
    const log = page.$$("#upload-log .log-row").map((r) => r.textContent);
    assert.deepEqual(log.slice(-2), ["The connection to the server broke off and could not be opened again.", "Error: Connessione persa con h:21"]);
    assert.equal(page.text("#upload-status"), "Connection error");
    page.close();
  });
});

describe("the result's list of files", () => {
  async function finishedRun(lang) {
    const { page, bridge, upload } = await uploadingPage({ storedLang: lang });
    emitFiles(bridge, 5, [
      ["index.html", "success"],
      ["css/site.css", "unchanged"],
      ["img/big.bin", "error", { message: "552 Disk full", kind: "disk_full" }],
      ["js/app.js", "error", { message: "Connection error: the server closed the connection" }],
      ["readme.txt", "success"],
    ]);
    bridge.emit("upload-complete", {
      total_files: 5, remote_path: "/public_html/_tallix/",
      unreadable: [{ name: "secret.key", kind: "file", reason: "Permission denied (os error 13)" }],
    });
    upload.resolve(null);
    await settle();
    return { page, bridge };
  }

  test("filters by what became of each file, failed first, with the reason and the server's reply", async () => {
    const { page } = await finishedRun("it");
    assert.deepEqual(chips(page), [
      ["Tutti (6)", "false"], ["Inviati (2)", "false"], ["Invariati (1)", "false"],
      ["Non riusciti (2)", "true"], ["Esclusi (1)", "false"],
    ]);
    assert.deepEqual(listRows(page), [
      "img/big.bin — Il server ha esaurito lo spazio disponibile.Dettagli552 Disk full",
      "js/app.js — Invio non riuscito.DettagliConnection error: the server closed the connection",
    ]);
    await page.click('#result-files .filter-chip[data-filter="sent"]');
    assert.deepEqual(listRows(page), ["index.html", "readme.txt"]);
    assert.equal(page.$('#result-files .filter-chip[data-filter="sent"]').getAttribute("aria-pressed"), "true");
    assert.equal(page.focused().dataset.filter, "sent", "the focus stays on the chosen filter");
    await page.click('#result-files .filter-chip[data-filter="left-out"]');
    assert.deepEqual(listRows(page), ["secret.key — file non leggibileDettagliPermission denied (os error 13)"]);
    await page.click('#result-files .filter-chip[data-filter="all"]');
    assert.equal(listRows(page).length, 6);
    page.close();
  });

  test("copies the shown list as text, every file under its heading when all are shown (en)", async () => {
    const { page } = await finishedRun("en");
    const copied = [];
    Object.defineProperty(page.window.navigator, "clipboard", { configurable: true, value: { writeText: async (text) => copied.push(text) } });
    await page.click("#btn-copy-files");
    assert.deepEqual(copied, [
      "img/big.bin — The server has run out of space. (552 Disk full)\n" +
        "js/app.js — Could not be sent. (Connection error: the server closed the connection)",
    ]);
    assert.equal(page.text("#result-files .result-files-note"), "List copied.");
    await page.click('#result-files .filter-chip[data-filter="all"]');
    await page.click("#btn-copy-files");
    assert.equal(copied[1], [
      "Sent (2)\n  index.html\n  readme.txt",
      "Unchanged (1)\n  css/site.css",
      "Failed (2)\n  img/big.bin — The server has run out of space. (552 Disk full)\n" +
        "  js/app.js — Could not be sent. (Connection error: the server closed the connection)",
      "Left out (1)\n  secret.key — unreadable file (Permission denied (os error 13))",
    ].join("\n\n"));
    page.close();
  });

  test("without the clipboard the copy command is used; when both fail the user is told", async () => {
    const { page } = await finishedRun("it");
    Object.defineProperty(page.window.navigator, "clipboard", { configurable: true, value: undefined });
    let selected = null;
    page.document.execCommand = (command) => {
      selected = command === "copy" ? page.document.activeElement.value : null;
      return true;
    };
    await page.click("#btn-copy-files");
    assert.match(selected, /^img\/big\.bin — /);
    assert.equal(page.$$("textarea.copy-source").length, 0, "the helper is gone");
    assert.equal(page.text("#result-files .result-files-note"), "Elenco copiato.");
    page.document.execCommand = () => false;
    await page.click("#btn-copy-files");
    assert.equal(page.text("#result-files .result-files-note"), "Copia non riuscita: seleziona l'elenco e copialo a mano.");
    page.close();
  });

  test("a long list builds its first rows and counts the rest; the copy has them all", async () => {
    const { page, bridge, upload } = await uploadingPage();
    emitFiles(bridge, 1000, Array.from({ length: 1000 }, (_, i) => [`f${i}`, "error"]));
    bridge.emit("upload-complete", { total_files: 1000, remote_path: "/x/" });
    upload.resolve(null);
    await settle();
    const rows = listRows(page);
    assert.equal(rows.length, 301);
    assert.equal(rows.at(-1), "… e altri 700");
    const copied = [];
    Object.defineProperty(page.window.navigator, "clipboard", { configurable: true, value: { writeText: async (text) => copied.push(text) } });
    await page.click("#btn-copy-files");
    assert.equal(copied[0].split("\n").length, 1000);
    page.close();
  });
});

describe("retry and update summaries", () => {
  test("Ripeti upload says it sends only what is missing or changed", async () => {
    const { page, bridge, upload } = await uploadingPage();
    emitFiles(bridge, 2, [["a", "success"], ["b", "error"]]);
    bridge.emit("upload-complete", { total_files: 2, remote_path: "/x/" });
    upload.resolve(null);
    await settle();
    assert.ok(page.shown("#btn-retry-upload"));
    assert.ok(page.shown("#retry-mode"));
    assert.equal(page.text("#retry-mode"), "Invia solo i file che mancano sul server o sono cambiati.");
    assert.equal(page.byId("btn-retry-upload").getAttribute("aria-describedby"), "retry-mode");
    bridge.answers.check_remote_dir = true;
    await page.click("#btn-retry-upload");
    assert.equal(bridge.callsOf("upload_folder").at(-1).args.config.update, "changed");
    assert.ok(!page.shown("#retry-mode"));
    page.close();
  });

  const summaries = [
    // [language, statuses, message]
    ["it", ["success", "unchanged", "unchanged", "error"], "1 inviato, 2 invariati, 1 non riuscito"],
    ["en", ["success", "success", "success", "unchanged"], "3 sent, 1 unchanged"],
    ["en", ["success", "unchanged", "error"], "1 sent, 1 unchanged, 1 failed"],
  ];
  for (const [lang, statuses, message] of summaries) {
    test(`an update run's summary: ${message}`, async () => {
      const { page, bridge, upload } = await uploadingPage({ storedLang: lang });
      emitFiles(bridge, statuses.length, statuses.map((status, i) => [`f${i}`, status]));
      bridge.emit("upload-complete", { total_files: statuses.length, remote_path: "/x/" });
      upload.resolve(null);
      await settle();
      assert.equal(page.text("#complete-message"), message);
      page.close();
    });
  }
});
