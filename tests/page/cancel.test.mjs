// Cancelling a running upload, resuming it, and the size / throughput / time
// left line fed by "upload-progress" and "upload-bytes".
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { loadPage, createBridge, walkToStep3, settle, deferred } from "./harness.mjs";
import { formatDuration } from "../../ui/upload/bytes.mjs";

// Step 4 with the upload call held open; `clock` drives the page's clock.
async function uploadingPage({ storedLang } = {}) {
  const upload = deferred();
  const bridge = createBridge({ load_profiles: [], check_remote_dir: false, upload_folder: () => upload.promise });
  const page = await loadPage({ bridge, storedLang });
  const clock = { now: 0 };
  page.clock.now = () => clock.now;
  await walkToStep3(page);
  await page.click("#btn-next");
  return { page, bridge, upload, clock };
}

const MB = 1000 * 1000;

describe("cancel", () => {
  test("the button shows only while the upload runs, asks the back end, and the result offers resume", async () => {
    const { page, bridge, upload } = await uploadingPage();
    const stop = page.byId("btn-stop-upload");
    assert.ok(page.shown(stop), "the cancel button shows during the upload");
    assert.equal(stop.textContent, "Annulla");
    assert.equal(stop.tagName, "BUTTON");
    assert.notEqual(stop.tabIndex, -1, "the cancel button is reachable by keyboard");

    bridge.emit("upload-progress", { current: 1, total: 4, filename: "a.txt", status: "success", bytes_done: 10, bytes_total: 40 });
    stop.focus();
    await page.key("Enter");
    assert.deepEqual(bridge.callsOf("cancel_upload"), [{ command: "cancel_upload", args: {} }]);
    assert.equal(stop.disabled, true, "a second press sends nothing more");
    await page.click(stop);
    assert.equal(bridge.callsOf("cancel_upload").length, 1);
    assert.equal(page.text("#upload-status"), "Annullamento in corso...");

    bridge.emit("upload-cancelled", { done: 1, total: 4, remote_path: "/_tallix/" });
    upload.reject({ message: "Upload annullato.", kind: "cancelled" });
    await settle();
    assert.ok(!page.shown(stop));
    assert.equal(page.text("#upload-status"), "Upload annullato.");
    assert.equal(page.text("#result-title"), "Upload annullato.");
    assert.equal(page.text("#complete-message"), "1 file su 4 caricato prima dell'annullamento.");
    assert.ok(page.shown("#btn-resume-upload"));
    assert.equal(page.text("#btn-resume-upload"), "Riprendi");
    assert.ok(!page.shown("#btn-retry-upload"));
    const rows = page.$$("#upload-log .log-row").map((r) => r.textContent);
    assert.equal(rows.filter((r) => r === "Upload annullato.").length, 1, "told once, not once per signal");
    assert.ok(!rows.some((r) => r.startsWith("Error: ")), "a cancel is no error");
    assert.equal(page.byId("btn-prev").disabled, false);
    page.close();
  });

  test("a cancel before any file (no event, only the answer) still shows the result", async () => {
    const { page, upload } = await uploadingPage({ storedLang: "en" });
    await page.click("#btn-stop-upload");
    upload.reject({ message: "Upload annullato.", kind: "cancelled" });
    await settle();
    assert.equal(page.text("#result-title"), "Upload cancelled.");
    assert.equal(page.text("#complete-message"), "");
    assert.equal(page.text("#btn-resume-upload"), "Resume");
    assert.equal(page.text("#btn-stop-upload"), "Cancel");
    page.close();
  });

  test("resume sends the same upload again in update mode, without a new existence check", async () => {
    const { page, bridge, upload } = await uploadingPage();
    await page.click("#btn-stop-upload");
    bridge.emit("upload-cancelled", { done: 0, total: 2, remote_path: "/_tallix/" });
    upload.reject({ message: "Upload annullato.", kind: "cancelled" });
    await settle();
    bridge.answers.upload_folder = null;
    await page.click("#btn-resume-upload");
    const sent = bridge.callsOf("upload_folder");
    assert.equal(sent.length, 2);
    assert.deepEqual(sent[1].args.config, { ...sent[0].args.config, update: "changed" });
    assert.equal(bridge.callsOf("check_remote_dir").length, 1);
    assert.ok(!page.shown("#btn-resume-upload"));
    bridge.emit("upload-progress", { current: 1, total: 1, filename: "a", status: "success", bytes_done: 5, bytes_total: 5 });
    bridge.emit("upload-complete", { total_files: 1, remote_path: "/_tallix/" });
    await settle();
    assert.equal(page.text("#result-title"), "Installazione completata!");
    assert.ok(!page.shown("#btn-resume-upload"));
    page.close();
  });
});

describe("bytes, throughput and time left", () => {
  test("the rate is smoothed over the last seconds and the time left follows from it", async () => {
    const { page, bridge, clock } = await uploadingPage();
    const line = () => page.text("#progress-bytes");
    bridge.emit("upload-bytes", { bytes_done: 0, bytes_total: 100 * MB });
    await page.nextFrame();
    assert.equal(line(), "0 B di 100 MB", "no rate before there is enough to tell");

    // 2 MB/s for 5 s.
    for (let s = 1; s <= 5; s++) {
      clock.now = s * 1000;
      bridge.emit("upload-bytes", { bytes_done: s * 2 * MB, bytes_total: 100 * MB });
    }
    await page.nextFrame();
    assert.equal(line(), "10,0 MB di 100 MB · 2,0 MB/s · circa 0:45 rimanenti");

    // One burst does not swing the estimate much: the window still holds the slow seconds.
    clock.now = 5500;
    bridge.emit("upload-bytes", { bytes_done: 14 * MB, bytes_total: 100 * MB });
    await page.nextFrame();
    assert.match(line(), /^14,0 MB di 100 MB · 2,\d MB\/s · circa 0:3\d rimanenti$/);

    // Seconds later only the recent speed counts: 10 MB/s.
    for (let s = 6; s <= 12; s++) {
      clock.now = s * 1000;
      bridge.emit("upload-bytes", { bytes_done: 14 * MB + (s - 5) * 10 * MB, bytes_total: 100 * MB });
    }
    await page.nextFrame();
    assert.equal(line(), "84,0 MB di 100 MB · 10,0 MB/s · circa 0:02 rimanenti");
    page.close();
  });

  test("upload-progress carries the bytes too; at the end only the sizes stay", async () => {
    const { page, bridge, upload, clock } = await uploadingPage({ storedLang: "en" });
    clock.now = 0;
    bridge.emit("upload-progress", { current: 1, total: 2, filename: "a", status: "success", bytes_done: 1500, bytes_total: 3_000_000_000 });
    clock.now = 1000;
    bridge.emit("upload-progress", { current: 2, total: 2, filename: "b", status: "success", bytes_done: 3_000_000_000, bytes_total: 3_000_000_000 });
    bridge.emit("upload-complete", { total_files: 2, remote_path: "/_tallix/" });
    upload.resolve(null);
    await settle();
    await page.nextFrame();
    assert.equal(page.text("#progress-bytes"), "3.0 GB of 3.0 GB");
    assert.ok(!page.shown("#btn-stop-upload"));
    page.close();
  });

  test("a payload without byte fields leaves the line hidden", async () => {
    const { page, bridge } = await uploadingPage();
    bridge.emit("upload-progress", { current: 1, total: 1, filename: "a", status: "success" });
    await page.nextFrame();
    assert.ok(!page.shown("#progress-bytes"));
    page.close();
  });

  const durations = [
    [0, "0:00"],
    [59.4, "0:59"],
    [61, "1:01"],
    [3600 + 62, "1:01:02"],
  ];
  test("durations read as minutes and seconds, hours when needed", async () => {
    const page = await loadPage();
    for (const [seconds, text] of durations) assert.equal(formatDuration(seconds), text, `${seconds}s`);
    page.close();
  });
});
