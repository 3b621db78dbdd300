// Updating an installation from the page against the real vsftpd over FTPS:
// the three choices of the overwrite dialog (only what changed, everything,
// nothing), and a cancel in the middle of a run with "Riprendi" after it.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { assertSameFiles, listFiles, makeFolder, serverContext } from "../lib/fixtures.mjs";
import { App, startAgain, walkToUpload, withHome } from "../lib/page.mjs";
import { slowLink } from "../lib/slow_link.mjs";

// The run's counts as the page kept them, and its result line.
async function outcome(app) {
    return app.driver.executeScript(
        "const counts = document.body.dataset;" +
            " return { sent: Number(counts.uploadSuccess), unchanged: Number(counts.uploadUnchanged), errors: Number(counts.uploadErrors)," +
            " message: document.getElementById('complete-message').textContent };",
    );
}

// Gives the file new contents of another size, so every rule sees the change.
function change(folder, rel, text) {
    fs.writeFileSync(path.join(folder, rel), text);
}

test("the overwrite dialog: only what changed, everything, or nothing is sent", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "update-dialog" };
    const { servers } = ctx;
    const home = withHome(t, "orvane-e2e-update-");
    const folder = makeFolder(path.join(home.dir, "site"), {
        "index.html": "<p>one</p>\n",
        "css/site.css": "body { margin: 0 }\n",
        "js/app.js": "console.log(1);\n",
    });
    const base = ctx.unique("update");
    const remote = path.join(servers.ORVANE_TEST_HOME, base);
    const app = await App.start({ ...ctx, home });
    try {
        await walkToUpload(app, servers, base, folder);
        await app.click("#btn-next");
        await app.waitShown("#upload-complete", 60000);
        assert.deepEqual(await outcome(app), { sent: 3, unchanged: 0, errors: 0, message: `3 file caricati in /${base}/` });
        assertSameFiles(folder, remote);

        // Cancel: the dialog closes and nothing is sent.
        change(folder, "index.html", "<p>two, longer</p>\n");
        await startAgain(app);
        assert.equal(await app.text("#btn-update-changed"), "Aggiorna solo i file modificati");
        await app.screenshot("01-three-choices");
        await app.click("#btn-cancel-upload");
        await app.handled();
        assert.equal(await app.shown("#modal-folder-exists"), false);
        assert.equal(await app.currentPanel(), 3);
        assert.equal((await app.logLines()).at(-1).text, "Upload annullato.");
        assert.equal(fs.readFileSync(path.join(remote, "index.html"), "utf8"), "<p>one</p>\n", "the cancel sent something");

        // Only what changed: one file sent, the other two reported unchanged.
        await app.click("#btn-next");
        await app.handled();
        await app.waitShown("#modal-folder-exists");
        await app.click("#btn-update-changed");
        await app.waitShown("#upload-complete", 60000);
        assert.deepEqual(await outcome(app), { sent: 1, unchanged: 2, errors: 0, message: "1 inviato, 2 invariati" });
        const log = await app.logLines();
        assert.deepEqual(log.filter((l) => l.type === "log-success").map((l) => l.text), ["index.html", "Completato! 1 file caricato."]);
        assert.deepEqual(log.filter((l) => l.type === "log-unchanged").map((l) => l.text).sort(), ["css/site.css", "js/app.js"]);
        assertSameFiles(folder, remote);

        // Nothing changed: the result says so plainly.
        await startAgain(app);
        await app.click("#btn-update-changed");
        await app.waitShown("#upload-complete", 60000);
        assert.deepEqual(await outcome(app), {
            sent: 0, unchanged: 3, errors: 0, message: `Tutto era già aggiornato in /${base}/: nessun file inviato`,
        });

        // Everything: every file is sent again, changed or not.
        await startAgain(app);
        await app.click("#btn-confirm-upload");
        await app.waitShown("#upload-complete", 60000);
        assert.deepEqual(await outcome(app), { sent: 3, unchanged: 0, errors: 0, message: `3 file caricati in /${base}/` });
        assertSameFiles(folder, remote);
    } finally {
        await app.stop();
    }
});

test("a cancel in the middle of a run shows the counts and Riprendi, which sends only the rest", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "update-cancel-resume" };
    const { servers } = ctx;
    const home = withHome(t, "orvane-e2e-resume-");
    // Each server reply 10 ms late: 400 files take a few seconds on any
    // machine, so the run is still going when the click lands.
    const link = await slowLink(servers.ORVANE_TEST_FTPS_PORT, 10);
    t.after(() => link.close());
    const TOTAL = 400;
    const files = {};
    for (let i = 0; i < TOTAL; i++) files[`d${Math.floor(i / 50)}/f${String(i).padStart(3, "0")}.txt`] = `file ${i}\n`;
    const folder = makeFolder(path.join(home.dir, "site"), files);
    const base = ctx.unique("resume");
    const remote = path.join(servers.ORVANE_TEST_HOME, base);
    const app = await App.start({ ...ctx, home });
    try {
        await walkToUpload(app, servers, base, folder, link.port);
        await app.click("#btn-next");
        await app.waitShown("#btn-stop-upload");
        assert.equal(await app.text("#btn-stop-upload"), "Annulla");
        // Cancel once a few files are on the server.
        await app.waitUntil(
            async () => (await app.driver.executeScript("return Number(document.body.dataset.uploadSuccess)")) >= 5,
            30000,
            "no file was reported sent",
        );
        await app.click("#btn-stop-upload");
        await app.waitShown("#btn-resume-upload", 30000);
        const cancelled = await outcome(app);
        assert.ok(cancelled.sent < TOTAL, `the run ended before the cancel (${cancelled.sent} sent)`);
        assert.equal(await app.text("#result-title"), "Upload annullato.");
        assert.equal(cancelled.message, `${cancelled.sent} file su ${TOTAL} caricati prima dell'annullamento.`);
        assert.equal(await app.text("#btn-resume-upload"), "Riprendi");
        await app.screenshot("01-cancelled");
        // Exactly the files reported sent are on the server, each whole: no partial file.
        const onServer = listFiles(remote);
        assert.equal(onServer.length, cancelled.sent);
        for (const rel of onServer) {
            assert.ok(fs.readFileSync(path.join(remote, rel)).equals(fs.readFileSync(path.join(folder, rel))), `${rel} is partial`);
        }

        await app.click("#btn-resume-upload");
        await app.waitShown("#upload-complete", 60000);
        await app.waitUntil(async () => !(await app.shown("#btn-resume-upload")), 5000, "Riprendi still shown");
        const resumed = await outcome(app);
        assert.deepEqual(resumed, {
            sent: TOTAL - cancelled.sent, unchanged: cancelled.sent, errors: 0,
            message: `${TOTAL - cancelled.sent} inviati, ${cancelled.sent} invariati`,
        });
        assertSameFiles(folder, remote);
    } finally {
        await app.stop();
    }
});
