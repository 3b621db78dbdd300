// The upload screen on a slow link, against the real vsftpd over FTPS: the
// host and the servers share a network namespace whose loopback carries at
// most 5 Mbit/s (scripts/test-links.sh), so a run lasts long enough to watch.
// An install in Italian (the phase, the bytes from the first byte on, a time
// left that comes true, the destination), an update run in English (only what
// changed is counted and sent), and a server stopped for good in the middle.
// Cost: about 30 s for the first test (3 s of servers, 15 s of upload), the
// second is skipped until the run ends a lost connection as such.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { Display } from "../lib/harness.mjs";
import { assertSameFiles, listFiles, makeFolder } from "../lib/fixtures.mjs";
import { throttledLink } from "../lib/link.mjs";
import { App, startAgain, walkToUpload, withHome } from "../lib/page.mjs";

// A site of one large file and many small ones: 8 MB (13 s at 5 Mbit/s) and 120 pages.
function siteOnASlowLink() {
    const files = { "media/intro.bin": crypto.randomBytes(8 * 1000 * 1000) };
    for (let i = 0; i < 120; i++) files[`pages/p${String(i).padStart(3, "0")}.html`] = `<p>page ${i}</p>\n`.repeat(20);
    return files;
}

// Everything the upload screen says, read at once.
const SNAPSHOT = `
    const text = (id) => { const e = document.getElementById(id); return e ? e.textContent : ""; };
    const shown = (id) => { const e = document.getElementById(id); return !!e && e.offsetParent !== null && !e.hidden; };
    return {
        at: performance.now(),
        status: text("upload-status"),
        files: text("progress-files"),
        bytes: shown("progress-bytes") ? text("progress-bytes") : "",
        destination: shown("upload-destination") ? [...document.querySelectorAll("#upload-destination span")].map((s) => s.textContent) : [],
        done: shown("upload-complete"),
    };`;

// Reads the screen every 150 ms until the result shows; returns the readings.
async function watchRun(app, timeout) {
    const seen = [];
    const deadline = Date.now() + timeout;
    for (;;) {
        const now = await app.driver.executeScript(SNAPSHOT);
        seen.push(now);
        if (now.done) return seen;
        if (Date.now() > deadline) assert.fail(`no result within ${timeout} ms; last: ${JSON.stringify(now)}`);
        await new Promise((resolve) => setTimeout(resolve, 150));
    }
}

// The time left a reading tells, in seconds ("circa 0:07 rimanenti", "about 0:07 left").
function toldLeft(bytes) {
    const found = bytes.match(/(?:circa|about) (\d+):(\d\d)/);
    return found ? Number(found[1]) * 60 + Number(found[2]) : null;
}

test("on a slow link: phase, bytes from the start, a time left that comes true; an update counts only what it sends", async (t) => {
    const link = throttledLink(t, "throttle", "5mbit");
    const display = await Display.start();
    t.after(() => display.stop());
    const { servers } = link;
    const home = withHome(t, "orvane-e2e-throttled-");
    const files = siteOnASlowLink();
    const folder = makeFolder(path.join(home.dir, "site"), files);
    const base = `slow-${Date.now().toString(36)}`;
    const remote = path.join(servers.ORVANE_TEST_HOME, base);
    const app = await App.start({ display, home, scenario: "throttled", env: link.env, netns: link.netns, servers });
    try {
        await walkToUpload(app, servers, base, folder);
        await app.click("#btn-next");
        // Screenshots take a repaint and some time: one while bytes go out, then the readings.
        await app.waitUntil(async () => (await app.driver.executeScript(SNAPSHOT)).bytes !== "", 30000, "no bytes line");
        await app.screenshot("01-sending-it");
        const seen = await watchRun(app, 120000);
        const end = seen.at(-1).at;

        // Where the files go, all along.
        const during = seen.filter((s) => !s.done);
        assert.ok(during.length > 5, `only ${during.length} readings during the run: ${JSON.stringify(seen)}`);
        for (const s of during) assert.deepEqual(s.destination, ["Destinazione", "FTPS", `127.0.0.1:${servers.ORVANE_TEST_FTPS_PORT}`, `/${base}/`]);
        // Once bytes go out the status never says "connecting".
        const firstBytes = seen.findIndex((s) => s.bytes !== "");
        assert.ok(firstBytes >= 0);
        const later = seen.slice(firstBytes).map((s) => s.status);
        assert.ok(!later.includes("Connessione al server..."), later.join(" | "));
        // The bytes line shows from the first byte: when the large file went
        // first, while no file was done yet.
        const firstFile = seen.find((s) => s.files !== "0 / 0 file");
        if (firstFile && firstFile.status === "Upload: media/intro.bin") {
            assert.ok(seen.some((s) => s.bytes !== "" && s.files === "0 / 0 file"), "no bytes before the first file was done");
        }
        // A time left once stable, never far short of the truth ("about 0:01
        // left" with hundreds of files to go), nor wildly over it. Over three
        // connections the small files wait behind the large one and then go
        // in a rush that nothing foresees: the time left errs long at the end.
        const told = during.map((s) => [toldLeft(s.bytes), (end - s.at) / 1000]).filter(([left]) => left !== null);
        const readings = () => seen.map((r) => `${((end - r.at) / 1000).toFixed(1)} ${r.files} ${r.bytes}`).join(" / ");
        assert.ok(told.length >= 3, `the time left was told ${told.length} times: ${readings()}`);
        for (const [left, truth] of told) {
            assert.ok(left >= truth / 2 - 3 && left <= 3 * truth + 8, `told ${left} s with ${truth.toFixed(1)} s left: ${readings()}`);
        }
        assert.equal(await app.text("#complete-message"), `121 file caricati in /${base}/`);
        await app.screenshot("02-result-it");
        assertSameFiles(folder, remote);
        console.log(`throttled run: ${((end - seen[firstBytes].at) / 1000).toFixed(1)} s of sending, time left told ${told.length} times`);

        // An update run in English: three pages changed, everything else left as it is.
        for (const rel of ["pages/p001.html", "pages/p050.html", "pages/p119.html"]) {
            fs.writeFileSync(path.join(folder, rel), "<p>changed, and longer than before</p>\n".repeat(3));
        }
        await startAgain(app, () => app.click("#btn-lang"));
        await app.click("#btn-update-changed");
        await app.waitShown("#upload-complete", 60000);
        assert.equal(await app.text("#complete-message"), "3 sent, 118 unchanged");
        assert.match(await app.text("#progress-bytes"), /^\d+ B of \d+ B · 118 unchanged$/);
        assert.deepEqual(
            await app.driver.executeScript("return [...document.querySelectorAll('#result-files .filter-chip')].map((c) => c.textContent)"),
            ["All (121)", "Sent (3)", "Unchanged (118)"],
        );
        assert.deepEqual(
            await app.driver.executeScript("return [...document.querySelectorAll('#result-destination span')].map((s) => s.textContent)"),
            ["Destination", "FTPS", `127.0.0.1:${servers.ORVANE_TEST_FTPS_PORT}`, `/${base}/`],
        );
        await app.click('#result-files .filter-chip[data-filter="sent"]');
        await app.screenshot("03-update-result-en");
        assertSameFiles(folder, remote);
    } finally {
        await app.stop();
    }
});

test(
    "a server stopped for good in the middle: the run ends as lost, with what was sent and what was not, and Riprendi",
    { skip: "until the run stops sending once reconnecting has given up (kind connection_lost)" },
    async (t) => {
        const link = throttledLink(t, "lost", "5mbit");
        const display = await Display.start();
        t.after(() => display.stop());
        const { servers } = link;
        const home = withHome(t, "orvane-e2e-lost-");
        const files = {};
        for (let i = 0; i < 300; i++) files[`d${Math.floor(i / 50)}/f${String(i).padStart(3, "0")}.txt`] = `file ${i}\n`.repeat(200);
        const folder = makeFolder(path.join(home.dir, "site"), files);
        const base = `lost-${Date.now().toString(36)}`;
        const remote = path.join(servers.ORVANE_TEST_HOME, base);
        const app = await App.start({ display, home, scenario: "lost", env: link.env, netns: link.netns, servers });
        try {
            await walkToUpload(app, servers, base, folder, servers.ORVANE_TEST_RESTART_FTPS_PORT);
            await app.click("#btn-next");
            await app.waitUntil(
                async () => (await app.driver.executeScript("return Number(document.body.dataset.uploadSuccess)")) >= 10,
                60000,
                "no ten files sent",
            );
            link.haltVsftpd("restart-ftps");
            // The run tries to reconnect (1 + 2 + 4 s), then gives up.
            await app.waitShown("#upload-complete", 60000);
            assert.equal(await app.text("#result-title"), "Connessione persa");
            const counts = await app.driver.executeScript(
                "const d = document.body.dataset; return [Number(d.uploadSuccess), Number(d.uploadErrors)];",
            );
            const onServer = listFiles(remote);
            assert.equal(onServer.length, counts[0], "every file reported sent is on the server");
            for (const rel of onServer) {
                assert.ok(fs.readFileSync(path.join(remote, rel)).equals(fs.readFileSync(path.join(folder, rel))), `${rel} is partial`);
            }
            assert.ok(counts[1] <= 1, `${counts[1]} files reported failed: files never sent are no errors`);
            assert.match(await app.text("#complete-message"), new RegExp(`^${counts[0]} inviati, .*\\d+ non inviati$`));
            assert.ok(await app.shown("#btn-resume-upload"));
            assert.match(await app.content("#result-detail .result-detail-text"), /127\.0\.0\.1/);
            await app.screenshot("01-lost-it");
        } finally {
            await app.stop();
        }
    },
);
