import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { loadPage, createBridge, walkToStep3, settle, deferred } from "./harness.mjs";
import { errorSentence } from "../../ui/core/errors.mjs";

// A row's text without its folded detail, and the detail (the back end's own text) apart.
const rowText = (row) => {
  const detail = row.querySelector("details");
  return detail ? row.textContent.slice(0, row.textContent.length - detail.textContent.length) : row.textContent;
};
const rowDetail = (row) => row.querySelector("details .log-detail-text")?.textContent ?? null;
const logLines = (page) => page.$$("#upload-log .log-row").map((r) => [r.className, rowText(r)]);

// Reaches step 4 with the given answers for the existence check and the upload.
async function startedPage({ exists = false, upload = null, folder = "/home/me/site", basePath = "/public_html", product = "tallix", profiles = [], storedLang } = {}) {
  const bridge = createBridge({ load_profiles: profiles, check_remote_dir: exists, upload_folder: upload });
  const page = await loadPage({ bridge, storedLang });
  await walkToStep3(page, { folder, basePath, product });
  await page.click("#btn-next");
  return page;
}

function progress(page, list) {
  list.forEach(([file, status], i) =>
    page.bridge.emit("upload-progress", { current: i + 1, total: list.length, filename: file, status })
  );
}

describe("starting an upload", () => {
  test("checks the destination with the full request, then uploads it", async () => {
    const page = await startedPage();
    const request = {
      host: "ftp.example.it", username: "mario", password: "secret", port: 21, protocol: "ftps",
      remote_path: "/public_html/_tallix/", local_path: "/home/me/site",
    };
    // After the start's set_language, load_profiles and secret_store_status:
    assert.deepEqual(page.bridge.calls.slice(3), [
      // Step 1 is left after a login to the base path.
      { command: "test_connection", args: { config: { ...request, remote_path: "/public_html", local_path: "" } } },
      { command: "list_folder_contents", args: { path: "/home/me/site", withUnreadable: true } },
      { command: "check_remote_dir", args: { config: request } },
      { command: "upload_folder", args: { config: request } },
    ]);
    assert.equal(page.state.currentStep, 4);
    assert.equal(page.byId("btn-next").style.getPropertyValue("display"), "none");
    assert.equal(page.byId("btn-next").style.getPropertyPriority("display"), "important");
    assert.deepEqual(logLines(page), [
      ["log-info log-row", "Avvio connessione FTPS..."],
      ["log-info log-row", "Percorso destinazione: /public_html/_tallix/"],
      ["log-info log-row", "Upload in corso..."],
    ]);
    assert.equal(page.text("#upload-status"), "Connessione al server...");
    assert.equal(page.text("#upload-folder-name"), "site");
    assert.equal(page.byId("upload-folder-badge").style.display, "inline-flex");
    page.close();
  });

  const badges = [
    // [local folder, badge text or null when hidden]
    ["/home/me/site/", "site"],
    ["C:\\Users\\me\\dist\\\\", "dist"],
    ["/mixed\\path/to\\build", "build"],
    ["/", null],
    ["", null],
  ];
  test("the folder badge shows the last piece of the local path", async () => {
    const page = await loadPage();
    for (const [folder, name] of badges) {
      page.state.config.localFolder = folder;
      await page.app.startUpload();
      assert.equal(page.shown("#upload-folder-badge"), name !== null, folder);
      if (name) assert.equal(page.text("#upload-folder-name"), name);
    }
    page.close();
  });

  test("a rejected check logs the text, shows the connection error and uploads nothing", async () => {
    const page = await startedPage({ exists: () => { throw "Login fallito: 530 <denied>"; } });
    assert.deepEqual(page.bridge.callsOf("upload_folder"), []);
    assert.deepEqual(logLines(page).at(-1), ["log-error log-row", "Error: Login fallito: 530 <denied>"]);
    assert.equal(page.text("#upload-status"), "Errore durante la connessione");
    assert.equal(page.shown("#upload-complete"), false);
    assert.equal(page.text("#btn-prev span"), "Indietro");
    page.close();
  });

  test("a rejected upload logs the text and shows the upload error", async () => {
    const page = await startedPage({ upload: () => { throw "Connessione fallita: timeout"; } });
    assert.deepEqual(logLines(page).at(-1), ["log-error log-row", "Error: Connessione fallita: timeout"]);
    assert.equal(page.text("#upload-status"), "Errore durante l'upload");
    assert.equal(page.shown("#btn-retry-upload"), false);
    page.close();
  });
});

describe("progress events", () => {
  const percentages = [
    // [total, percentages shown after each file]
    [3, ["33%", "67%", "100%"]],
    [8, ["13%", "25%", "38%", "50%", "63%", "75%", "88%", "100%"]],
    [1, ["100%"]],
  ];
  for (const [total, shown] of percentages) {
    test(`with ${total} files the bar reads ${shown.join(" ")}`, async () => {
      const page = await startedPage();
      const seen = [];
      for (let i = 1; i <= total; i++) {
        page.bridge.emit("upload-progress", { current: i, total, filename: `f${i}`, status: "success" });
        await page.nextFrame();
        seen.push([page.text("#progress-percent"), page.byId("progress-fill").style.width, page.text("#progress-files")]);
      }
      assert.deepEqual(seen, shown.map((p, i) => [p, p, `${i + 1} / ${total} file`]));
      assert.equal(page.text("#upload-status"), `Upload: f${total}`);
      page.close();
    });
  }

  test("file names are logged literally with the symbol of their status", async () => {
    const page = await startedPage();
    const name = '<img src=x onerror="window.hacked=1">&amp;$&.txt';
    progress(page, [["ok.html", "success"], [name, "error"]]);
    await page.nextFrame();
    const rows = page.$$("#upload-log .log-row").slice(-2);
    assert.deepEqual(rows.map((r) => [r.className, r.textContent]), [
      ["log-success log-row", "ok.html"],
      ["log-error log-row", `${name} — Invio non riuscito.`],
    ]);
    assert.ok(rows.every((r) => r.querySelector("svg")));
    assert.equal(page.$$("#upload-log img").length, 0);
    assert.equal(page.window.hacked, undefined);
    assert.deepEqual([page.state.uploadSuccess, page.state.uploadErrors], [1, 1]);
    page.close();
  });
});

describe("a flood of progress events", () => {
  const files = (count, failEvery = 0) =>
    Array.from({ length: count }, (_, i) => [`dir/file-${i + 1}.txt`, failEvery && (i + 1) % failEvery === 0 ? "error" : "success"]);

  test("the events of one frame write the counters once, with the latest values", async () => {
    const page = await startedPage();
    await page.nextFrame();
    const writes = [];
    new page.window.MutationObserver((changes) => writes.push(changes.length)).observe(
      page.byId("progress-files"), { childList: true, characterData: true, subtree: true });
    progress(page, files(1000));
    assert.equal(page.text("#progress-files"), "0 / 0 file", "nothing is shown before the frame");
    await page.nextFrame();
    assert.deepEqual(writes, [1]);
    assert.equal(page.text("#progress-files"), "1000 / 1000 file");
    assert.equal(page.text("#progress-percent"), "100%");
    assert.equal(page.text("#upload-status"), "Upload: dir/file-1000.txt");
    page.close();
  });

  test("the log keeps its last 500 rows in order under a count of the earlier lines", async () => {
    for (const [lang, earlier] of [["it", "… 203 righe precedenti"], ["en", "… 203 earlier lines"]]) {
      const bridge = createBridge({ load_profiles: [], check_remote_dir: false, upload_folder: null });
      const page = await loadPage({ bridge, storedLang: lang });
      await walkToStep3(page, {});
      await page.click("#btn-next");
      // Seven frames of 100 files after the three start lines.
      const all = files(700);
      for (let at = 0; at < all.length; at += 100) {
        page.bridge.emit("upload-progress", { current: at + 1, total: 700, filename: all[at][0], status: "success" });
        for (let i = at + 1; i < at + 100; i++) {
          page.bridge.emit("upload-progress", { current: i + 1, total: 700, filename: all[i][0], status: "success" });
        }
        await page.nextFrame();
      }
      const log = page.byId("upload-log");
      assert.equal(log.firstElementChild.textContent, earlier, lang);
      const rows = logLines(page);
      assert.equal(rows.length, 500);
      assert.deepEqual(rows.map((r) => r[1]), all.slice(200).map(([name]) => name));
      assert.equal(log.children.length, 501, "rows and the one count line, nothing else");
      page.close();
    }
  });

  test("a row reused for a later file looks as a new row for that file would", async () => {
    const page = await startedPage();
    await page.nextFrame();
    // Every kind of row, with and without a reason; a row's name tells its kind.
    const kinds = [
      { status: "success" },
      { status: "error", message: "553 Could not create file." },
      { status: "unchanged" },
      { status: "error", message: "552 Disk full", kind: "disk_full" },
      { status: "error" },
    ];
    // 500 rows, starting at kind `shift`: the second frame's rows each reuse
    // a row of another kind.
    const frame = (from, shift) => {
      for (let i = 0; i < 500; i++) {
        const k = (i + shift) % kinds.length;
        page.bridge.emit("upload-progress", { current: from + i, total: 1000, filename: `kind-${k}`, ...kinds[k] });
      }
    };
    frame(1, 0);
    await page.nextFrame();
    const fresh = page.$$("#upload-log .log-row").slice(0, kinds.length).map((row) => row.outerHTML);
    frame(501, 2);
    await page.nextFrame();
    const rows = page.$$("#upload-log .log-row");
    assert.equal(rows.length, 500);
    rows.forEach((row, i) => assert.equal(row.outerHTML, fresh[(i + 2) % kinds.length], `row ${i}`));
    assert.equal(page.byId("upload-log").firstElementChild.textContent, "… 503 righe precedenti");
    page.close();
  });

  test("a frame reads the log's height once, however many rows it adds", async () => {
    const page = await startedPage();
    await page.nextFrame();
    const log = page.byId("upload-log");
    let reads = 0;
    Object.defineProperty(log, "scrollHeight", { configurable: true, get: () => (reads += 1, 12345) });
    progress(page, files(800));
    await page.nextFrame();
    assert.equal(reads, 1);
    assert.equal(log.scrollTop, 12345);
    page.close();
  });

  test("a fast upload's rows wait for the log's next catch-up, its counters do not; the end takes every row", async () => {
    const page = await startedPage();
    await page.nextFrame();
    // The page's clock stands still unless the test moves it.
    let clock = 1e6;
    page.clock.now = () => clock;
    const emit = (from, to, total) => {
      for (let i = from; i <= to; i++) {
        page.bridge.emit("upload-progress", { current: i, total, filename: `dir/file-${i}.txt`, status: "success" });
      }
    };
    const lastRow = () => logLines(page).at(-1)[1];
    const counterWritten = () => new Promise((resolve) => {
      const observer = new page.window.MutationObserver(() => {
        observer.disconnect();
        resolve();
      });
      observer.observe(page.byId("progress-files"), { childList: true, characterData: true, subtree: true });
    });

    emit(1, 600, 1000);
    await page.nextFrame();
    assert.equal(lastRow(), "dir/file-600.txt", "the first catch-up takes its rows at once");

    emit(601, 900, 1000);
    await counterWritten();
    assert.equal(page.text("#progress-files"), "900 / 1000 file");
    assert.equal(lastRow(), "dir/file-600.txt", "300 rows are not due within a second of the last 500");
    assert.equal(page.app.uploadFramePending(), true, "a frame waits for them without further events");
    clock += 1000;
    await page.nextFrame();
    assert.equal(lastRow(), "dir/file-900.txt");
    assert.equal(page.byId("upload-log").firstElementChild.textContent, "… 403 righe precedenti");

    // A few rows are due in any frame, the clock standing still.
    emit(901, 950, 1000);
    await page.nextFrame();
    assert.equal(lastRow(), "dir/file-950.txt");

    // Not yet due when the upload ends: the result takes them, before its own line.
    emit(951, 1000, 1000);
    await counterWritten();
    const log = page.byId("upload-log");
    let reads = 0;
    Object.defineProperty(log, "scrollHeight", { configurable: true, get: () => (reads += 1, 54321) });
    page.bridge.emit("upload-complete", { total_files: 1000, remote_path: "/public_html/_tallix/" });
    assert.deepEqual(logLines(page).slice(-2).map((row) => row[1]), ["dir/file-1000.txt", "Completato! 1000 file caricati."]);
    assert.equal(reads, 0, "the result lays nothing out before it paints");
    await new Promise((resolve) => page.window.requestAnimationFrame(() => resolve()));
    assert.equal(reads, 1, "one scroll to the end, in the next frame");
    assert.equal(log.scrollTop, 54321);
    page.close();
  });

  test("the result lists every failed file, also those gone from the log", async () => {
    const page = await startedPage();
    const all = files(1200, 100);
    progress(page, all);
    page.bridge.emit("upload-complete", { total_files: 1200, remote_path: "/public_html/_tallix/" });
    assert.equal(page.text("#complete-message"), "1188 file caricati, 12 errori");
    // The list opens on the failed files, every one of them, with the reason.
    const list = page.byId("result-files");
    assert.ok(page.shown(list));
    assert.equal(page.$('#result-files .filter-chip[aria-pressed="true"]').textContent, "Non riusciti (12)");
    assert.deepEqual(page.$$("#result-files .result-files-list li").map((li) => li.textContent),
      all.filter(([, status]) => status === "error").map(([name]) => `${name} — Invio non riuscito.`));
    // Every file row came before the final line, in order, up to the limit.
    const rows = logLines(page);
    assert.equal(rows.length, 500);
    assert.deepEqual(rows.at(-2), ["log-error log-row", "dir/file-1200.txt — Invio non riuscito."]);
    assert.deepEqual(rows.at(-1), ["log-error log-row", "Completato con 12 errori su 1200 file."]);
    assert.equal(page.byId("upload-log").firstElementChild.textContent, "… 704 righe precedenti");
    assert.equal(page.text("#progress-files"), "1200 / 1200 file");

    // A new installation starts without the old list, log or pending rows.
    await page.click("#btn-prev");
    assert.equal(page.byId("upload-log").children.length, 0);
    assert.equal(page.shown(list), false);
    assert.equal(page.$$("#result-files li").length, 0);
    page.close();
  });

  test("rows still waiting for a frame are dropped by a reset", async () => {
    const page = await startedPage();
    progress(page, files(50, 10));
    page.app.resetUploadUI();
    await page.nextFrame();
    assert.equal(page.byId("upload-log").children.length, 0);
    assert.equal(page.text("#progress-files"), "0 / 0 file");
    assert.equal(page.text("#progress-percent"), "0%");
    assert.deepEqual([page.state.uploadSuccess, page.state.uploadErrors, page.state.uploadFiles.length], [0, 0, 0]);
    page.close();
  });
});

describe("completion", () => {
  test("without errors: success result, new-installation button, product kept in the profile", async () => {
    const profile = { id: "p1", name: "Shop", host: "h", username: "u", password: "x", port: 21, protocol: "ftps", basePath: "", product: "", customPath: "" };
    const page = await startedPage({ profiles: [profile] });
    page.state.currentProfileId = "p1";
    progress(page, [["a", "success"], ["b", "success"]]);
    page.bridge.emit("upload-complete", { total_files: 2, remote_path: "/public_html/_tallix/" });
    assert.equal(page.text("#upload-status"), "Upload completato!");
    assert.equal(page.text("#result-title"), "Installazione completata!");
    assert.equal(page.text("#complete-message"), "2 file caricati in /public_html/_tallix/");
    assert.equal(page.text("#progress-percent"), "100%");
    assert.equal(page.byId("result-icon").classList.contains("warning"), false);
    assert.equal(page.shown("#upload-complete"), true);
    assert.equal(page.shown("#btn-retry-upload"), false);
    assert.deepEqual(logLines(page).at(-1), ["log-success log-row", "Completato! 2 file caricati."]);
    assert.ok(page.$('.step[data-step="4"]').classList.contains("completed"));
    assert.equal(page.$('.step[data-step="4"]').classList.contains("active"), false);
    const saved = page.bridge.callsOf("save_profiles");
    assert.equal(saved.length, 1);
    assert.equal(saved[0].args.profiles[0].product, "tallix");
    assert.equal(page.text("#btn-prev span"), "Nuova installazione");
    assert.equal(page.byId("btn-prev").disabled, false);
    await settle();  // the profile save's answer
    page.close();
  });

  test("with errors: warning result, retry button, error summary in the log, profile untouched", async () => {
    const profile = { id: "p1", name: "Shop", host: "h", username: "u", password: "x", port: 21, protocol: "ftps", basePath: "", product: "", customPath: "" };
    const page = await startedPage({ profiles: [profile] });
    page.state.currentProfileId = "p1";
    const files = Array.from({ length: 10 }, (_, i) => [`f${i}`, i === 4 ? "error" : "success"]);
    progress(page, files);
    page.bridge.emit("upload-complete", { total_files: 10, remote_path: "/x/" });
    assert.equal(page.text("#upload-status"), "Upload completato con errori");
    assert.equal(page.text("#result-title"), "Completato con errori");
    assert.equal(page.text("#complete-message"), "9 file caricati, 1 errore");
    assert.ok(page.byId("result-icon").classList.contains("warning"));
    assert.equal(page.shown("#btn-retry-upload"), true);
    assert.deepEqual(logLines(page).at(-1), ["log-error log-row", "Completato con 1 errore su 10 file."]);
    assert.deepEqual(page.bridge.callsOf("save_profiles"), []);
    page.close();
  });

  test("an empty folder still completes at 100% with zero files", async () => {
    const page = await startedPage({ basePath: "" });
    page.bridge.emit("upload-complete", { total_files: 0, remote_path: "/_tallix/" });
    assert.equal(page.text("#progress-percent"), "100%");
    assert.equal(page.byId("progress-fill").style.width, "100%");
    assert.equal(page.text("#complete-message"), "0 file caricati in /_tallix/");
    page.close();
  });

  test("new installation returns to step 1 with a resting upload panel and the data kept", async () => {
    const page = await startedPage();
    progress(page, [["a", "error"]]);
    page.bridge.emit("upload-complete", { total_files: 1, remote_path: "/x/" });
    await page.click("#btn-prev");
    assert.equal(page.state.currentStep, 1);
    assert.equal(page.byId("btn-prev").disabled, true);
    assert.equal(page.$("#btn-prev span").getAttribute("data-i18n"), "btnBack");
    assert.equal(page.text("#btn-prev span"), "Indietro");
    assert.equal(page.text("#progress-percent"), "0%");
    assert.equal(page.byId("progress-fill").style.width, "0%");
    assert.equal(page.text("#progress-files"), "0 / 0 file");
    assert.equal(page.byId("upload-log").children.length, 0);
    assert.equal(page.byId("result-icon").classList.contains("warning"), false);
    for (const hidden of ["#upload-complete", "#btn-retry-upload", "#upload-folder-badge"]) assert.equal(page.shown(hidden), false, hidden);
    assert.equal(page.shown("#btn-next"), true);
    assert.equal(page.byId("ftp-host").value, "ftp.example.it");
    assert.equal(page.state.config.localFolder, "/home/me/site");
    // Back to its ordinary role: one step back per click.
    page.state.currentStep = 3;
    page.app.updateNavigation();
    await page.click("#btn-prev");
    assert.equal(page.state.currentStep, 2);
    page.close();
  });

  test("retry resets the panel and sends only what is not yet on the server", async () => {
    const page = await startedPage();
    progress(page, [["a", "error"]]);
    page.bridge.emit("upload-complete", { total_files: 1, remote_path: "/x/" });
    page.bridge.answers.check_remote_dir = true;
    await page.click("#btn-retry-upload");
    assert.equal(page.bridge.callsOf("check_remote_dir").length, 2);
    // The destination exists now: no question, an update run.
    assert.equal(page.shown("#modal-folder-exists"), false);
    const uploads = page.bridge.callsOf("upload_folder");
    assert.equal(uploads.length, 2);
    assert.equal(uploads[0].args.config.update, undefined);
    assert.deepEqual(uploads[1].args.config, { ...uploads[0].args.config, update: "changed" });
    assert.equal(page.shown("#upload-complete"), false);
    assert.equal(page.state.uploadErrors, 0);
    assert.deepEqual(logLines(page).map((l) => l[1]), ["Avvio connessione FTPS...", "Percorso destinazione: /public_html/_tallix/", "Upload in corso..."]);
    assert.equal(page.text("#btn-prev span"), "Indietro");
    page.close();
  });
});

describe("overwrite dialog", () => {
  const markupFolder = async () => {
    const bridge = createBridge({ check_remote_dir: true });
    const page = await loadPage({ bridge });
    await walkToStep3(page, { product: "custom" });
    page.state.currentStep = 2;
    page.app.updateNavigation();
    await page.type("custom-path", "/<b>new</b>$&/");
    await page.click("#btn-next");
    await page.click("#btn-next");
    return page;
  };

  test("shows the destination literally in bold and keeps the request pending", async () => {
    const page = await markupFolder();
    assert.equal(page.shown("#modal-folder-exists"), true);
    assert.equal(page.byId("modal-folder-exists").style.display, "flex");
    const msg = page.byId("folder-exists-msg");
    assert.equal(msg.textContent, "La cartella /<b>new</b>$&/ esiste già sul server.");
    assert.deepEqual([...msg.querySelectorAll("*")].map((e) => [e.tagName, e.textContent]), [["STRONG", "/<b>new</b>$&/"]]);
    assert.equal(page.state.pendingUploadConfig.remote_path, "/<b>new</b>$&/");
    assert.deepEqual(page.bridge.callsOf("upload_folder"), []);
    assert.equal(page.text("#upload-status"), "Verifica cartella remota...");
    page.close();
  });

  test("offers updating changed files first, with the focus, then overwriting, then cancel", async () => {
    const page = await markupFolder();
    const buttons = page.$$("#modal-folder-exists .modal-footer button").map((b) => [b.id, b.textContent]);
    assert.deepEqual(buttons, [
      ["btn-update-changed", "Aggiorna solo i file modificati"],
      ["btn-confirm-upload", "Aggiorna l'app"],
      ["btn-cancel-upload", "Annulla"],
    ]);
    assert.equal(page.focused().id, "btn-update-changed");
    // Each way on is told in plain words, under the name of its button; no tool is named.
    const notes = page.$$("#modal-folder-exists .folder-exists-note").map((p) => p.textContent);
    assert.deepEqual(notes.map((note) => note.split(":")[0]), ["Aggiorna solo i file modificati", "Aggiorna l'app"]);
    assert.doesNotMatch(page.text("#modal-folder-exists"), /lftp|rsync|rclone/i);
    page.close();
  });

  test("updating changed files sends the pending request in update mode", async () => {
    const page = await markupFolder();
    const pending = JSON.parse(JSON.stringify(page.state.pendingUploadConfig));
    await page.click("#btn-update-changed");
    assert.equal(page.shown("#modal-folder-exists"), false);
    assert.deepEqual(page.bridge.callsOf("upload_folder"), [
      { command: "upload_folder", args: { config: { ...pending, update: "changed" } } },
    ]);
    assert.equal(page.state.pendingUploadConfig, null);
    page.close();
  });

  test("Enter right after the dialog opens takes the safe choice", async () => {
    const page = await markupFolder();
    await page.key("Enter");
    assert.equal(page.shown("#modal-folder-exists"), false);
    assert.deepEqual(page.bridge.callsOf("upload_folder").map((c) => c.args.config.update), ["changed"]);
    page.close();
  });

  test("confirming uploads the pending request and clears it", async () => {
    const page = await markupFolder();
    const pending = JSON.parse(JSON.stringify(page.state.pendingUploadConfig));
    await page.click("#btn-confirm-upload");
    assert.equal(page.shown("#modal-folder-exists"), false);
    assert.deepEqual(page.bridge.callsOf("upload_folder"), [{ command: "upload_folder", args: { config: pending } }]);
    assert.equal(page.state.pendingUploadConfig, null);
    page.close();
  });

  test("cancelling returns to step 3 with the step button and logs the cancellation", async () => {
    const page = await markupFolder();
    await page.click("#btn-cancel-upload");
    assert.equal(page.shown("#modal-folder-exists"), false);
    assert.equal(page.state.pendingUploadConfig, null);
    assert.equal(page.state.currentStep, 3);
    assert.equal(page.byId("btn-next").style.display, "inline-flex");
    assert.equal(page.byId("btn-next").style.getPropertyPriority("display"), "");
    assert.equal(page.text("#btn-next span"), "Inizia Upload");
    assert.deepEqual(logLines(page).at(-1), ["log-info log-row", "Upload annullato."]);
    assert.deepEqual(page.bridge.callsOf("upload_folder"), []);
    page.close();
  });

  for (const [how, act] of [
    ["a click on the dimmed background", (page) => page.click("#modal-folder-exists")],
    ["Escape", (page) => page.key("Escape")],
  ]) {
    test(`${how} takes the cancel path and drops the pending request`, async () => {
      const page = await markupFolder();
      await page.click(".modal-small #folder-exists-msg");
      assert.equal(page.shown("#modal-folder-exists"), true);
      await act(page);
      assert.equal(page.shown("#modal-folder-exists"), false);
      assert.equal(page.state.pendingUploadConfig, null);
      assert.equal(page.state.currentStep, 3);
      assert.equal(page.text("#btn-next span"), "Inizia Upload");
      assert.deepEqual(logLines(page).at(-1), ["log-info log-row", "Upload annullato."]);
      assert.deepEqual(page.bridge.callsOf("upload_folder"), []);
      // Nothing is left running: the wizard can start again.
      assert.equal(page.byId("btn-prev").disabled, false);
      page.close();
    });
  }
});

describe("update runs", () => {
  test("unchanged files count neither as sent nor as errors; files beyond the package are listed", async () => {
    const page = await startedPage();
    progress(page, [["a.txt", "unchanged"], ["b.txt", "success"], ["c.txt", "unchanged"]]);
    page.bridge.emit("upload-complete", {
      total_files: 3, remote_path: "/public_html/_tallix/",
      not_in_package_count: 2, not_in_package: ["old.txt", "uploads/"],
    });
    await settle();
    assert.equal(page.state.uploadErrors, 0);
    assert.equal(page.state.uploadSuccess, 1);
    assert.equal(page.shown("#btn-retry-upload"), false);
    const rows = logLines(page);
    assert.deepEqual(rows.filter((r) => r[0].startsWith("log-unchanged")).map((r) => r[1]), ["a.txt", "c.txt"]);
    assert.deepEqual(rows.slice(-3).map((r) => r[1]), [
      "2 file invariati, non inviati", "2 file sul server non sono nel pacchetto", "Completato! 1 file caricato.",
    ]);
    // The summary counts what was sent and what was left as it was.
    assert.equal(page.text("#complete-message"), "1 inviato, 2 invariati");
    assert.equal(page.text("#not-in-package summary"), "2 file sul server non sono nel pacchetto");
    assert.equal(page.text("#not-in-package pre"), "old.txt\nuploads/");
    page.close();
  });

  for (const [lang, message, logLine] of [
    ["it", "Tutto era già aggiornato in /site/: nessun file inviato", "Completato! Tutti i file erano già aggiornati."],
    ["en", "Everything in /site/ was already up to date: no files sent", "Complete! Every file was already up to date."],
  ]) {
    test(`nothing changed: the result says everything was up to date (${lang})`, async () => {
      const page = await startedPage({ storedLang: lang });
      // The shell's notification at the end speaks the same language.
      assert.deepEqual(page.bridge.callsOf("set_language").map((c) => c.args), [{ language: lang }]);
      progress(page, [["a.txt", "unchanged"], ["b.txt", "unchanged"]]);
      page.bridge.emit("upload-complete", { total_files: 2, remote_path: "/site/" });
      await settle();
      assert.equal(page.text("#complete-message"), message);
      assert.equal(logLines(page).at(-1)[1], logLine);
      assert.equal(page.state.uploadSuccess, 0);
      assert.equal(page.shown("#btn-retry-upload"), false);
      page.close();
    });
  }

  test("a longer list than the names sent ends in an ellipsis; a new start clears it", async () => {
    const page = await startedPage();
    page.bridge.emit("upload-complete", { total_files: 0, remote_path: "/x/", not_in_package_count: 150, not_in_package: ["a"] });
    await settle();
    assert.equal(page.text("#not-in-package pre"), "a\n…");
    page.app.resetUploadUI();
    assert.equal(page.shown("#not-in-package"), false);
    page.close();
  });
});

describe("while a job runs", () => {
  for (const phase of ["check", "upload"]) {
    test(`during the ${phase}, back, the step button and retry start nothing`, async () => {
      const check = deferred();
      const upload = deferred();
      const bridge = createBridge({
        load_profiles: [],
        check_remote_dir: () => (phase === "check" ? check.promise : false),
        upload_folder: () => upload.promise,
      });
      const page = await loadPage({ bridge });
      await walkToStep3(page);
      await page.click("#btn-next");
      assert.equal(page.state.currentStep, 4);
      assert.equal(page.byId("btn-prev").disabled, true);
      await page.click("#btn-prev");
      await page.app.nextStep();
      await page.app.retryUpload();
      await page.app.startUpload();
      assert.equal(page.state.currentStep, 4);
      assert.equal(bridge.callsOf("check_remote_dir").length, 1);
      assert.equal(bridge.callsOf("upload_folder").length, phase === "check" ? 0 : 1);

      if (phase === "check") check.resolve(false);
      await page.settle?.();
      for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
      // The upload events come before the call settles: still nothing may start.
      bridge.emit("upload-progress", { current: 1, total: 1, filename: "a", status: "success" });
      bridge.emit("upload-complete", { total_files: 1, remote_path: "/x/" });
      assert.equal(page.byId("btn-prev").disabled, true);
      upload.resolve(null);
      for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
      assert.equal(page.byId("btn-prev").disabled, false);
      assert.equal(bridge.callsOf("upload_folder").length, 1);
      page.close();
    });
  }

  test("a rejected check frees the back button again", async () => {
    const page = await startedPage({ exists: () => { throw "Login fallito: Invalid response: [530] 530 Login incorrect."; } });
    assert.equal(page.byId("btn-prev").disabled, false);
    await page.click("#btn-prev");
    assert.equal(page.state.currentStep, 3);
    page.close();
  });
});

describe("a check that cannot tell", () => {
  const text = "Verifica cartella remota fallita: Connection error: Connection reset by peer (os error 104)";
  const cases = [
    ["it", `Error: ${text}`, "Errore durante la connessione"],
    ["en", `Error: ${text}`, "Connection error"],
  ];
  for (const [lang, line, status] of cases) {
    test(`is shown like a connection error and uploads nothing (${lang})`, async () => {
      const bridge = createBridge({ load_profiles: [], check_remote_dir: () => { throw text; } });
      const page = await loadPage({ bridge, storedLang: lang });
      await walkToStep3(page);
      await page.click("#btn-next");
      assert.deepEqual(logLines(page).at(-1), ["log-error log-row", line]);
      assert.equal(page.text("#upload-status"), status);
      assert.deepEqual(bridge.callsOf("upload_folder"), []);
      assert.equal(page.shown("#modal-folder-exists"), false);
      page.close();
    });
  }
});

describe("progress for assistive technology", () => {
  test("the bar is a progressbar with its value", async () => {
    const page = await startedPage();
    const bar = page.byId("progress-bar");
    assert.equal(bar.getAttribute("role"), "progressbar");
    assert.deepEqual(["aria-valuemin", "aria-valuemax", "aria-valuenow"].map((a) => bar.getAttribute(a)), ["0", "100", "0"]);
    progress(page, [["a", "success"], ["b", "success"], ["c", "error"]]);
    await page.nextFrame();
    assert.equal(bar.getAttribute("aria-valuenow"), "100");
    assert.equal(bar.getAttribute("aria-valuetext"), "100%");
    assert.equal(bar.getAttribute("aria-label"), "Avanzamento upload");
    page.close();
  });

  test("per-file results reach the polite live region at most once a second, the latest winning", async () => {
    const page = await startedPage();
    const region = page.byId("upload-announcer");
    assert.equal(region.getAttribute("aria-live"), "polite");
    const changes = [];
    new page.window.MutationObserver(() => changes.push([Date.now(), region.textContent])).observe(region, { childList: true, characterData: true, subtree: true });
    // 30 files, one every 50 ms: about 1.5 s of events.
    for (let i = 1; i <= 30; i++) {
      page.bridge.emit("upload-progress", { current: i, total: 30, filename: `f${i}`, status: i === 4 ? "error" : "success" });
      await new Promise((r) => setTimeout(r, 50));
    }
    const last = "29 file caricati, 1 errore, 30 su 30";
    const deadline = Date.now() + 5000;
    while (region.textContent !== last) {
      assert.ok(Date.now() < deadline, `the live region never read "${last}" (it reads "${region.textContent}")`);
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.ok(changes.length >= 2 && changes.length <= 4, JSON.stringify(changes));
    assert.match(changes[0][1], /^1 file caricato, 0 errori, 1 su 30$/);
    for (let i = 1; i < changes.length; i++) assert.ok(changes[i][0] - changes[i - 1][0] >= 990, JSON.stringify(changes));
    page.close();
  });
});

describe("what a user is told about failures", () => {
  test("a failed file says what went wrong in the page's words, the server's reply folded below", async () => {
    const page = await startedPage();
    page.bridge.emit("upload-progress", { current: 1, total: 2, filename: "index.html", status: "success" });
    page.bridge.emit("upload-progress", {
      current: 2, total: 2, filename: "css/style.css", status: "error", message: "553 Could not create file.",
    });
    await page.nextFrame();
    assert.deepEqual(logLines(page).slice(-2), [
      ["log-success log-row", "index.html"],
      ["log-error log-row", "css/style.css — Invio non riuscito."],
    ]);
    const row = page.$$("#upload-log .log-row").at(-1);
    assert.equal(rowDetail(row), "553 Could not create file.");
    assert.equal(row.querySelector("details").open, false);
    assert.equal(row.querySelector("details summary").textContent, "Dettagli");
    page.close();
  });

  const fileLines = [
    // [what the event carries, line in Italian, line in English, folded detail]
    [{ message: "552 Disk full", kind: "disk_full" },
      "big.bin — Il server ha esaurito lo spazio disponibile.", "big.bin — The server has run out of space.", "552 Disk full"],
    [{ message: "Permission denied", kind: "permission_denied" },
      "big.bin — Permesso negato: l'utente non può leggere o scrivere questo percorso.",
      "big.bin — Permission denied: the user may not read or write this path.", "Permission denied"],
    [{ kind: "disk_full" },
      "big.bin — Il server ha esaurito lo spazio disponibile.", "big.bin — The server has run out of space.", null],
    // A kind the page does not know, or none: our plain words, the back end's text as the detail.
    [{ message: "Connection error: the server closed the connection", kind: "unknown" },
      "big.bin — Invio non riuscito.", "big.bin — Could not be sent.", "Connection error: the server closed the connection"],
    [{ message: "451 Local error", kind: "toString" }, "big.bin — Invio non riuscito.", "big.bin — Could not be sent.", "451 Local error"],
    [{ message: 7, kind: 7 }, "big.bin — Invio non riuscito.", "big.bin — Could not be sent.", null],
  ];
  for (const [fields, it, en, detail] of fileLines) {
    test(`a failed file's line with ${JSON.stringify(fields)} in both languages`, async () => {
      for (const [language, expected] of [["it", it], ["en", en]]) {
        const page = await startedPage({ storedLang: language });
        page.bridge.emit("upload-progress", { current: 1, total: 1, filename: "big.bin", status: "error", ...fields });
        await page.nextFrame();
        assert.deepEqual(logLines(page).slice(-1), [["log-error log-row", expected]]);
        assert.equal(rowDetail(page.$$("#upload-log .log-row").at(-1)), detail);
        page.close();
      }
    });
  }

  const headings = [
    // [what happens, heading it, heading en, status class]
    ["clean run", (page) => {
      page.bridge.emit("upload-progress", { current: 1, total: 1, filename: "a", status: "success" });
      page.bridge.emit("upload-complete", { total_files: 1, remote_path: "/x/" });
    }, "Upload completato", "Upload complete", "status-success"],
    ["a file fails", (page) => {
      page.bridge.emit("upload-progress", { current: 1, total: 1, filename: "a", status: "error" });
      page.bridge.emit("upload-complete", { total_files: 1, remote_path: "/x/" });
    }, "Upload completato con errori", "Upload complete with errors", "status-error"],
  ];
  for (const [what, run, it, en, statusClass] of headings) {
    test(`the heading follows the state: ${what}`, async () => {
      const page = await startedPage();
      assert.equal(page.text("#upload-title"), "Upload in corso");
      run(page);
      await settle();
      assert.equal(page.text("#upload-title"), it);
      assert.ok(page.byId("upload-status").classList.contains(statusClass));
      // Back on step 1 the heading is the resting one again, in either language.
      await page.click("#btn-prev");
      assert.equal(page.text("#upload-title"), "Upload in corso");
      assert.equal(page.text("#progress-files"), "0 / 0 file");
      await page.click("#btn-lang");
      assert.equal(page.text("#progress-files"), "0 / 0 files");
      assert.equal(page.text("#upload-title"), "Upload in progress");
      assert.ok(en.length > 0);
      page.close();
    });
  }

  // The kind the back end names travels beside the text; the page explains it
  // and keeps the text as the detail.
  const kinds = [
    ["wrong_password", "Login fallito: Invalid response: [530] 530 Login incorrect.", "Il server ha rifiutato nome utente o password. Controllali e riprova."],
    ["connection_refused", "Connessione fallita: Connection refused (os error 111)", "Il server non accetta connessioni su questa porta. Controlla porta e protocollo."],
    ["timed_out", "Connessione fallita: Connection timed out (os error 110)", "Il server non ha risposto in tempo. Controlla host, porta e la connessione."],
    ["certificate", "Upgrade TLS fallito: certificate verify failed", "Il certificato del server non è affidabile: la connessione sicura non è stata stabilita."],
    ["host_key", "Host key mismatch", "La chiave del server non corrisponde a quella conosciuta: potrebbe non essere il server atteso."],
    ["permission_denied", "Errore: Permission denied", "Permesso negato: l'utente non può leggere o scrivere questo percorso."],
    ["disk_full", "Invalid response: [552] 552 Disk full", "Il server ha esaurito lo spazio disponibile."],
    ["name_not_found", "Connessione fallita: failed to lookup address information: Name or service not known", "Il nome del server non esiste. Controlla l'host."],
  ];
  for (const [kind, text, sentence] of kinds) {
    test(`a failed check of kind ${kind} is explained, with the text as detail`, async () => {
      const page = await startedPage({ exists: () => { throw { message: text, kind }; } });
      assert.deepEqual(page.bridge.calls.find((c) => c.command === "check_remote_dir") !== undefined, true);
      assert.deepEqual(logLines(page).slice(-2), [
        ["log-error log-row", sentence],
        ["log-error log-row", `Error: ${text}`],
      ]);
      assert.equal(page.text("#upload-title"), "Upload fallito");
      assert.ok(page.byId("upload-title").classList.contains("title-error"));
      assert.ok(page.byId("upload-status").classList.contains("status-error"));
      page.close();
    });
  }

  test("a failure without a kind shows its text only; an unknown kind adds nothing", async () => {
    for (const rejection of ["Protocollo non supportato.", { message: "Strano", kind: "nobody-knows" }]) {
      const page = await startedPage({ upload: () => { throw rejection; } });
      assert.deepEqual(logLines(page).slice(-1), [["log-error log-row", `Error: ${typeof rejection === "string" ? rejection : rejection.message}`]]);
      assert.equal(logLines(page).filter(([type]) => type.startsWith("log-error")).length, 1);
      assert.equal(page.text("#upload-title"), "Upload fallito");
      page.close();
    }
  });

  test("the sentences exist in English too", async () => {
    const page = await loadPage({ storedLang: "en" });
    assert.equal(errorSentence(page.app.t, { message: "x", kind: "disk_full" }), "The server has run out of space.");
    assert.equal(errorSentence(page.app.t, "plain text"), "");
    page.close();
  });

  test("the result repeats what could not be read", async () => {
    const page = await startedPage();
    page.bridge.emit("upload-progress", { current: 1, total: 2, filename: "index.html", status: "success" });
    page.bridge.emit("upload-progress", { current: 2, total: 2, filename: "secret.php", status: "error", message: "Permission denied (os error 13)" });
    page.bridge.emit("upload-complete", {
      total_files: 2, remote_path: "/x/",
      unreadable: [
        { name: "secret.php", kind: "file", reason: "Permission denied (os error 13)" },
        { name: "private", kind: "folder", reason: "Permission denied (os error 13)" },
        { name: "old.css", kind: "link", reason: "No such file or directory (os error 2)" },
      ],
    });
    await settle();
    assert.equal(page.shown("#result-unreadable"), true);
    assert.equal(page.text("#result-unreadable .unreadable-title"), "Non leggibili (3)");
    assert.deepEqual(page.$$("#result-unreadable li").map((li) => li.textContent), [
      "secret.php — file non leggibile: Permission denied (os error 13)",
      "private — cartella non leggibile: Permission denied (os error 13)",
      "old.css — collegamento interrotto: No such file or directory (os error 2)",
    ]);
    assert.equal(page.text("#complete-message"), "1 file caricato, 1 errore");
    await page.click("#btn-prev");
    assert.equal(page.shown("#result-unreadable"), false);
    page.close();
  });
});
