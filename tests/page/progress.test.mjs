// What the upload screen says while files go out: the time left for folders
// of many small files, of one large file and of both, the bytes of an update
// run, and the status line through the phases of a run.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { loadPage, createBridge, walkToStep3, settle } from "./harness.mjs";

const KB = 1000;
const MB = 1000 * KB;

// Step 4 with the upload call held open and the page's clock in the test's hands.
async function uploadingPage({ storedLang } = {}) {
  let settleUpload;
  const upload = new Promise((resolve) => (settleUpload = resolve));
  const bridge = createBridge({ load_profiles: [], check_remote_dir: false, upload_folder: () => upload });
  const page = await loadPage({ bridge, storedLang });
  const clock = { now: 0 };
  page.clock.now = () => clock.now;
  await walkToStep3(page);
  await page.click("#btn-next");
  return { page, bridge, clock, settleUpload };
}

// The events of a run as the back end sends them, with their clock times:
// each file costs `perFileMs` (half before its bytes, half after: commands,
// data connection, size check) and its bytes at `bytesPerMs`; a file read in
// more than one 64 KiB chunk also tells its bytes ("upload-bytes") at most
// every 100 ms; its outcome comes with the bytes of the run so far.
function runEvents(sizes, { perFileMs, bytesPerMs, status = () => "success" }) {
  const events = [];
  const total = sizes.reduce((a, b) => a + b, 0);
  let now = 0;
  let done = 0;
  let lastBytesEvent = -Infinity;
  sizes.forEach((size, i) => {
    now += perFileMs / 2;
    const outcome = status(i);
    if (outcome !== "unchanged") {
      const chunks = Math.ceil(size / 65536);
      for (let c = 1; c <= chunks; c++) {
        const bytes = Math.min(65536, size - (c - 1) * 65536);
        now += bytes / bytesPerMs;
        if (c >= 2 && now - lastBytesEvent >= 100) {
          lastBytesEvent = now;
          events.push([now, "upload-bytes", { bytes_done: done + Math.min(size, c * 65536), bytes_total: total }]);
        }
      }
    }
    now += perFileMs / 2;
    done += size;
    events.push([now, "upload-progress", {
      current: i + 1, total: sizes.length, filename: `f${i}`, status: outcome, bytes_done: done, bytes_total: total,
    }]);
  });
  return { events, endsAt: now };
}

// "1:02" or "1:02:03" in seconds.
function seconds(text) {
  return text.split(":").reduce((acc, part) => acc * 60 + Number(part), 0);
}

// The time left the line tells, in seconds, or null when it tells none.
function shownTimeLeft(page) {
  const found = page.text("#progress-bytes").match(/circa ([\d:]+) rimanenti/);
  return found ? seconds(found[1]) : null;
}

// Plays `events` to the page, catching up at each tenth of the run, and
// returns [elapsed share, true seconds left, shown seconds left or null].
async function play(page, clock, { events, endsAt }) {
  const seen = [];
  let next = 1;
  for (const [at, name, payload] of events) {
    clock.now = at;
    page.bridge.emit(name, payload);
    if (at >= (next * endsAt) / 10 && next < 10) {
      await page.nextFrame();
      seen.push([next / 10, (endsAt - at) / 1000, shownTimeLeft(page)]);
      next = Math.floor((at * 10) / endsAt) + 1;
    }
  }
  return seen;
}

const repeat = (n, size) => Array.from({ length: n }, () => size);
// Sizes that vary, as in a real folder: 0.5 to 20 KB.
const varied = (n) => Array.from({ length: n }, (_, i) => 500 + ((i * 7919) % 19500));

describe("time left", () => {
  // 5 Mbit/s = 625 bytes per ms; each file costs 40 ms of round trips.
  const link = { perFileMs: 40, bytesPerMs: 625 };
  const runs = [
    // [name, file sizes, from which share of the run the time left must be told]
    ["2,000 small files", repeat(2000, 2 * KB), 0.2],
    ["one large file", [40 * MB], 0.2],
    ["13 large files, then 379 small ones", [...repeat(13, 1.9 * MB), ...repeat(379, 1 * KB)], 0.2],
    ["300 small files, then a large one", [...varied(300), 30 * MB], 0.6],
  ];
  for (const [name, sizes, toldFrom] of runs) {
    test(`${name}: told once stable, within a quarter (or 2 s) of the truth`, async () => {
      const { page, clock } = await uploadingPage();
      const seen = await play(page, clock, runEvents(sizes, link));
      for (const [share, truth, shown] of seen) {
        if (share < toldFrom && shown === null) continue;
        assert.notEqual(shown, null, `nothing told at ${share * 100}% (${truth.toFixed(1)} s left)`);
        const error = Math.abs(shown - truth);
        assert.ok(error <= Math.max(2, truth / 4), `at ${share * 100}%: ${shown} s told, ${truth.toFixed(1)} s left`);
      }
      page.close();
    });
  }

  // Runs recorded with orvane-cli on a 5 Mbit/s test link (scripts/test-links.sh
  // throttled) to vsftpd over FTPS: one 4 MB file and 120 small ones, as
  // [ms since the start, event, payload]. Over three connections the small
  // files wait behind the large one and then go at 6 ms each; over one, the
  // large file's bytes are counted when read, 1.3 s before they have left.
  for (const recording of ["slow-link-3-connections", "slow-link-1-connection"]) {
    test(`recorded on a slow link (${recording}): told while bytes go out, never far short of the truth`, async () => {
      const events = readFileSync(new URL(`fixtures/${recording}.jsonl`, import.meta.url), "utf8")
        .trim().split("\n").map((line) => JSON.parse(line));
      const { page, clock } = await uploadingPage();
      const endsAt = events.at(-1)[0];
      const told = [];
      let next = 0;
      for (const [at, name, payload] of events) {
        clock.now = at;
        page.bridge.emit(name, payload);
        if (at < next) continue;
        next = at + 250;
        await page.nextFrame();
        const shown = shownTimeLeft(page);
        if (shown !== null) told.push([shown, (endsAt - at) / 1000]);
      }
      assert.ok(told.length >= 2, `told ${told.length} times`);
      // Short of the truth by at most half and 3 s (the page cannot know the
      // files it has not heard of yet); over it by a factor of 3 and 5 s at most.
      for (const [shown, truth] of told) {
        assert.ok(shown >= truth / 2 - 3 && shown <= 3 * truth + 5, `${shown} s told with ${truth.toFixed(1)} s left`);
      }
      page.close();
    });
  }

  test("the line shows from the first byte; the time left waits for a stable rate", async () => {
    const { page, bridge, clock } = await uploadingPage({ storedLang: "en" });
    const line = () => page.text("#progress-bytes");
    clock.now = 100;
    bridge.emit("upload-bytes", { bytes_done: 131072, bytes_total: 10 * MB });
    await page.nextFrame();
    assert.equal(line(), "131 KB of 10.0 MB");
    assert.equal(page.text("#upload-status"), "Sending files...", "the status says files are going out");
    // The link stalls and bursts: 1 s at 1 MB/s, 1 s at nothing, 1 s at 3 MB/s.
    const steps = [[1100, 1.131], [1600, 1.131], [2100, 1.131], [2600, 2.6], [3100, 4.131], [3600, 4.5]];
    for (const [at, mb] of steps) {
      clock.now = at;
      bridge.emit("upload-bytes", { bytes_done: mb * MB, bytes_total: 10 * MB });
    }
    await page.nextFrame();
    assert.match(line(), /^4\.5 MB of 10\.0 MB · [\d.]+ MB\/s$/, "a speed, but no time left while the rate swings");
    // Steady at 1 MB/s from then on: the time left appears, and it is right.
    for (let at = 3850, mb = 4.75; at <= 9600; at += 250, mb += 0.25) {
      clock.now = at;
      bridge.emit("upload-bytes", { bytes_done: mb * MB, bytes_total: 20 * MB });
    }
    await page.nextFrame();
    assert.match(line(), /^10\.5 MB of 20\.0 MB · 1\.0 MB\/s · about 0:(09|10) left$/);
    page.close();
  });

  test("an update run counts only what it sends; the unchanged files are counted apart", async () => {
    const { page, bridge, clock } = await uploadingPage();
    // 388 files of 50 KB left as they were, 3 of 2 MB sent, interleaved as folders come.
    const sizes = [...repeat(200, 50 * KB), 2 * MB, ...repeat(188, 50 * KB), 2 * MB, 2 * MB];
    const { events } = runEvents(sizes, {
      perFileMs: 20, bytesPerMs: 625, status: (i) => (sizes[i] === 2 * MB ? "success" : "unchanged"),
    });
    const half = events.findIndex(([, name, p]) => name === "upload-progress" && p.current === 390);
    for (const [at, name, payload] of events.slice(0, half + 1)) {
      clock.now = at;
      bridge.emit(name, payload);
    }
    await page.nextFrame();
    // Two of the three sent files are done; the 19.4 MB left as they were count on neither side.
    // (5 Mbit/s: 625 KB/s less the time per file.)
    assert.match(page.text("#progress-bytes"), /^4,0 MB di 6,0 MB · 6\d\d KB\/s( · circa 0:0\d rimanenti)? · 388 invariati$/);
    for (const [at, name, payload] of events.slice(half + 1)) {
      clock.now = at;
      bridge.emit(name, payload);
    }
    bridge.emit("upload-complete", { total_files: 391, remote_path: "/_tallix/" });
    await settle();
    await page.nextFrame();
    assert.equal(page.text("#progress-bytes"), "6,0 MB di 6,0 MB · 388 invariati");
    assert.equal(page.text("#complete-message"), "3 inviati, 388 invariati");
    // The specified counter stays files done of files.
    assert.equal(page.text("#progress-files"), "391 / 391 file");
    page.close();
  });
});

describe("the status line follows the phase", () => {
  // [what happens, status after it (Italian), the spinner line shown]
  const phases = [
    ["the upload call starts", () => {}, "Connessione al server...", true],
    ["the run compares with the server", (b) => b.emit("upload-phase", { phase: "checking" }), "Confronto con i file sul server...", false],
    ["the first bytes of a large file", (b) => b.emit("upload-bytes", { bytes_done: 131072, bytes_total: 9 * MB }), "Invio dei file...", false],
    ["a file is done", (b) => b.emit("upload-progress", { current: 1, total: 2, filename: "a.bin", status: "success", bytes_done: 3 * MB, bytes_total: 9 * MB }), "Upload: a.bin", false],
    ["a phase the page does not know", (b) => b.emit("upload-phase", { phase: "dancing" }), "Upload: a.bin", false],
    ["the last file", (b) => b.emit("upload-progress", { current: 2, total: 2, filename: "b.bin", status: "success", bytes_done: 9 * MB, bytes_total: 9 * MB }), "Upload: b.bin", false],
    ["publishing", (b) => b.emit("upload-phase", { phase: "publishing" }), "Pubblicazione dei file...", false],
    ["cleaning up", (b) => b.emit("upload-phase", { phase: "cleaning" }), "Pulizia sul server...", false],
    ["the end", (b) => b.emit("upload-complete", { total_files: 2, remote_path: "/_tallix/" }), "Upload completato!", false],
  ];
  test(`${phases.map(([what]) => what).join(", ")}`, async () => {
    const { page, bridge } = await uploadingPage();
    for (const [what, act, status, spinner] of phases) {
      act(bridge);
      await page.nextFrame();
      assert.equal(page.text("#upload-status"), status, what);
      assert.equal(page.byId("upload-connecting").hidden, !spinner, `spinner ${what}`);
    }
    page.close();
  });

  test("once files go out, bytes and files never bring back \"connecting\"", async () => {
    const { page, bridge, clock } = await uploadingPage({ storedLang: "en" });
    const statuses = new Set();
    for (let i = 1; i <= 30; i++) {
      clock.now = i * 300;
      if (i % 3 === 0) bridge.emit("upload-progress", { current: i / 3, total: 10, filename: `f${i}`, status: "success", bytes_done: i * MB, bytes_total: 40 * MB });
      else bridge.emit("upload-bytes", { bytes_done: i * MB, bytes_total: 40 * MB });
      await page.nextFrame();
      statuses.add(page.text("#upload-status"));
    }
    assert.ok(![...statuses].some((s) => s.startsWith("Connecting")), [...statuses].join(" | "));
    // Only the run itself says when it connects anew (a reconnect).
    bridge.emit("upload-phase", { phase: "connecting" });
    await page.nextFrame();
    assert.equal(page.text("#upload-status"), "Connecting to server...");
    page.close();
  });
});
