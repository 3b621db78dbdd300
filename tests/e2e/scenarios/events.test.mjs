// A flood of events through the real bridge into the page: the host's
// test-only command `e2e_stream_events` emits them from a worker thread as
// fast as it can, the bridge batches them, and every listener must still see
// each event once, in order, and the page's counters must come out right.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Display } from "../lib/harness.mjs";
import { App, withHome } from "../lib/page.mjs";

const COUNT = 20000;
// The host's stream: every seventh file fails.
const failed = (current) => current % 7 === 0;

test(`${COUNT} events reach every listener once, in order, and the page counts them right`, async (t) => {
    const display = await Display.start();
    t.after(() => display.stop());
    const home = withHome(t, "orvane-e2e-events-");
    const app = await App.start({ display, home, scenario: "events" });
    try {
        await app.driver.manage().setTimeouts({ script: 600000 });
        const seen = await app.driver.executeAsyncScript(
            `const done = arguments[arguments.length - 1];
             const count = arguments[0];
             const seen = { progress: 0, outOfOrder: [], badPayloads: [], complete: [], calls: 0 };
             const bridge = window.__ORVANE__;
             Promise.all([
                 bridge.listen("upload-progress", (event) => {
                     seen.calls += 1;
                     const p = event.payload;
                     const expected = seen.progress + 1;
                     if (p.current !== expected && seen.outOfOrder.length < 5) seen.outOfOrder.push([expected, p.current]);
                     seen.progress = p.current;
                     const status = p.current % 7 === 0 ? "error" : "success";
                     if ((event.event !== "upload-progress" || p.total !== count || p.status !== status ||
                          p.filename !== "dir/file-" + p.current + ".txt") && seen.badPayloads.length < 5) {
                         seen.badPayloads.push(event);
                     }
                 }),
                 bridge.listen("upload-complete", (event) => seen.complete.push([seen.progress, event.payload])),
             ])
                 .then(() => bridge.invoke("e2e_stream_events", { count }))
                 .then((answer) => done({ answer, ...seen }), (error) => done({ error: String(error) }));`,
            COUNT,
        );
        assert.equal(seen.error, undefined);
        assert.equal(seen.answer, null);
        assert.deepEqual(seen.outOfOrder, [], "progress events out of order: [expected, got]");
        assert.deepEqual(seen.badPayloads, []);
        assert.equal(seen.calls, COUNT, "one listener call per event");
        assert.equal(seen.progress, COUNT);
        assert.deepEqual(seen.complete, [[COUNT, { total_files: COUNT, remote_path: "/e2e" }]],
            "one completion, after the last progress event");

        // The page's own listeners counted the same stream.
        const errors = Math.floor(COUNT / 7);
        const page = await app.driver.executeScript(`
            const log = document.getElementById('upload-log');
            const list = [...document.querySelectorAll('#result-files .result-files-list li')].map((li) => li.textContent);
            const chip = document.querySelector('#result-files .filter-chip[aria-pressed="true"]');
            const counts = document.body.dataset;
            return { success: Number(counts.uploadSuccess), errors: Number(counts.uploadErrors),
                     files: document.getElementById('progress-files').textContent,
                     percent: document.getElementById('progress-percent').textContent,
                     message: document.getElementById('complete-message').textContent,
                     earlier: log.firstElementChild.textContent,
                     rows: log.querySelectorAll('.log-row').length,
                     lastRows: [...log.querySelectorAll('.log-row')].slice(-2).map(r => r.textContent),
                     chip: chip ? chip.textContent : null, list };`);
        assert.equal(page.success, COUNT - errors);
        assert.equal(page.errors, errors);
        assert.equal(page.files, `${COUNT} / ${COUNT} file`);
        assert.equal(page.percent, "100%");
        assert.equal(page.message, `${COUNT - errors} file caricati, ${errors} errori`);
        assert.equal(page.rows, 500);
        assert.equal(page.earlier, `… ${COUNT + 1 - 500} righe precedenti`);
        assert.deepEqual(page.lastRows, [`dir/file-${COUNT}.txt`, `Completato con ${errors} errori su ${COUNT} file.`]);
        // The result's list opens on the failed files: every one counted, the first 300 built.
        const expectedFailed = [];
        for (let current = 1; current <= COUNT; current++) if (failed(current)) expectedFailed.push(`dir/file-${current}.txt — Invio non riuscito.`);
        assert.equal(page.chip, `Non riusciti (${errors})`);
        assert.deepEqual(page.list, [...expectedFailed.slice(0, 300), `… e altri ${errors - 300}`]);
    } finally {
        await app.stop();
    }
});
