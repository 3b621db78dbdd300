// Installations that go wrong, over FTPS against the real vsftpd: a wrong
// password (caught at step 1), an existing destination (overwrite dialog: cancel, confirm), one
// file the server refuses (result "with errors"), and the retry.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { makeFolder, serverContext } from "../lib/fixtures.mjs";
import { App, TEXT, withHome } from "../lib/page.mjs";

// A destination that already exists and holds a root-owned read-only file the
// upload must overwrite: the server refuses that one file.
function prepareTrap(servers, base) {
    const dir = path.join(servers.ORVANE_TEST_HOME, base, "_oskarn");
    fs.mkdirSync(dir, { recursive: true });
    const user = servers.ORVANE_TEST_USER;
    execFileSync("chown", ["-R", `${user}:${user}`, path.join(servers.ORVANE_TEST_HOME, base)]);
    const locked = path.join(dir, "locked.txt");
    fs.writeFileSync(locked, "kept by root\n");
    fs.chmodSync(locked, 0o444); // owned by root (the test runs as root)
    return dir;
}

async function storedProfiles(app) {
    return app.driver.executeAsyncScript(
        "const done = arguments[arguments.length - 1];" +
            "window.__ORVANE__.invoke('load_profiles', {}).then(done, (e) => done({ error: String(e) }));",
    );
}

async function startAndMeetOverwriteDialog(app, remotePath) {
    await app.click("#btn-next");
    await app.waitShown("#modal-folder-exists");
    assert.equal(await app.text("#upload-status"), "Verifica cartella remota...");
    assert.equal(await app.text("#modal-folder-exists .modal-header"), "Cartella esistente");
    assert.equal(await app.text("#folder-exists-msg"), `La cartella ${remotePath} esiste già sul server.`);
    assert.equal(await app.content("#folder-exists-msg strong"), remotePath);
    assert.equal(await app.text("#btn-confirm-upload"), "Aggiorna l'app");
}

// Both runs here fail one file; `message` is the result's summary.
async function assertWithErrors(app, { ok, errors, total, message }) {
    await app.waitShown("#upload-complete", 60000);
    assert.equal(errors, 1);
    assert.equal(await app.text("#upload-status"), "Upload completato con errori");
    assert.equal(await app.text("#result-title"), "Completato con errori");
    assert.equal(await app.text("#complete-message"), message);
    assert.ok(await app.shown("#btn-retry-upload"));
    assert.equal(await app.text("#btn-retry-upload"), "Ripeti upload");
    assert.match(await app.find("#result-icon").getAttribute("class"), /\bwarning\b/);
    assert.equal(await app.text("#progress-percent"), "100%");
    const log = await app.logLines();
    assert.deepEqual(log.at(-1), { type: "log-error", text: `Completato con 1 errore su ${total} file.` });
    assert.deepEqual(
        log.filter((l) => l.type === "log-error"),
        // A refused file's line carries the plain reason after its name, the server's own folded below.
        [
            {
                type: "log-error",
                text: "locked.txt — Permesso negato: l'utente non può leggere o scrivere questo percorso.",
                detail: "Invalid response: [553] 553 Could not create file.",
            },
            { type: "log-error", text: `Completato con 1 errore su ${total} file.` },
        ],
    );
    assert.equal(log.filter((l) => l.type === "log-success").length, ok);
    assert.equal(await app.text("#btn-prev"), "Nuova installazione");
}

test("wrong password, overwrite dialog, one refused file and the retry over FTPS", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "failures-ftps" };
    const { servers } = ctx;
    const home = withHome(t, "orvane-e2e-failures-");
    const folder = makeFolder(path.join(home.dir, "oskarn-site"), {
        "index.html": "<p>blog</p>\n",
        "a.txt": "a\n",
        "locked.txt": "new content the server refuses\n",
        "sub/b.txt": "b\n",
        "c.txt": "c\n",
    });
    const base = ctx.unique("failures");
    const remoteDir = prepareTrap(servers, base);
    const remotePath = `/${base}/_oskarn/`;

    const app = await App.start({ ...ctx, home });
    try {
        await app.fillServer({
            name: "Con errori",
            host: "127.0.0.1",
            user: servers.ORVANE_TEST_USER,
            password: "not-the-password",
            port: servers.ORVANE_TEST_FTPS_PORT,
            basePath: `/${base}`,
        });
        await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertProfileSaved, "info");

        // Wrong password: the check at step 1 fails under the form, naming the
        // server tried; the wizard stays on step 1 and nothing is uploaded.
        await app.click("#btn-next");
        await app.checked();
        assert.equal(await app.currentPanel(), 1);
        const refused = await app.connectionResult();
        assert.equal(refused.kind, "error");
        assert.equal(refused.lines[0], `Connessione a 127.0.0.1:${servers.ORVANE_TEST_FTPS_PORT} non riuscita`);
        assert.equal(refused.lines[1], "Il server ha rifiutato nome utente o password. Controllali e riprova.");
        assert.match(refused.lines[2], /^Dettaglio: Login fallito: .+/);
        assert.ok(!refused.lines.join().includes("not-the-password"), "the password is never shown");
        assert.equal(await app.shown("#modal-certificate"), false);
        await app.screenshot("01-wrong-password");

        // The correct password: the test button says so, then "Avanti" goes on.
        await app.type("#ftp-pass", servers.ORVANE_TEST_PASSWORD);
        assert.equal((await app.connectionResult()).kind, "", "editing the form clears the old result");
        await app.click("#btn-test-connection");
        await app.checked();
        assert.deepEqual(await app.connectionResult(), {
            kind: "ok",
            lines: [`Connesso a 127.0.0.1:${servers.ORVANE_TEST_FTPS_PORT}: accesso riuscito.`],
        });
        assert.equal(await app.currentPanel(), 1);
        await app.click("#btn-next");
        await app.checked();
        await app.chooseProduct("oskarn");
        await app.click("#btn-next");
        app.home.queueDialogAnswers(folder);
        await app.click("#select-folder");
        await app.waitShown("#folder-preview");
        assert.equal(await app.currentPanel(), 3);

        // The destination exists: cancelling returns to step 3.
        await startAndMeetOverwriteDialog(app, remotePath);
        await app.screenshot("02-overwrite-dialog");
        await app.click("#btn-cancel-upload");
        assert.equal(await app.shown("#modal-folder-exists"), false);
        assert.equal(await app.currentPanel(), 3);
        assert.ok(await app.shown("#btn-next"));
        assert.equal(await app.text("#btn-next"), "Inizia Upload");
        assert.deepEqual((await app.logLines()).at(-1), { type: "log-info", text: "Upload annullato." });
        assert.equal(fs.readdirSync(remoteDir).join(), "locked.txt", "nothing uploaded after a cancel");

        // Confirming uploads; the read-only file fails, the others arrive.
        await startAndMeetOverwriteDialog(app, remotePath);
        assert.equal((await app.logLines()).length, 2, "the next start cleared the log");
        await app.click("#btn-confirm-upload");
        await assertWithErrors(app, { ok: 4, errors: 1, total: 5, message: "4 file caricati, 1 errore" });
        await app.screenshot("03-completed-with-errors");
        for (const rel of ["index.html", "a.txt", "sub/b.txt", "c.txt"]) {
            assert.ok(fs.readFileSync(path.join(remoteDir, rel)).equals(fs.readFileSync(path.join(folder, rel))));
        }
        assert.equal(fs.readFileSync(path.join(remoteDir, "locked.txt"), "utf8"), "kept by root\n");

        // An upload with errors does not record the product in the profile.
        const afterErrors = await storedProfiles(app);
        assert.equal(afterErrors.length, 1);
        assert.equal(afterErrors[0].product, "");

        // Retry: an update run without a question. The four files already on
        // the server are left out ("unchanged"); the refused one is tried again.
        await app.click("#btn-retry-upload");
        // The summary of an update run: what it sent, left as it was, and could not send.
        await assertWithErrors(app, { ok: 0, errors: 1, total: 5, message: "0 inviati, 4 invariati, 1 non riuscito" });
        assert.equal(await app.shown("#modal-folder-exists"), false);
        assert.deepEqual(
            (await app.logLines()).filter((l) => l.type === "log-unchanged").map((l) => l.text).sort(),
            ["a.txt", "c.txt", "index.html", "sub/b.txt"],
        );
    } finally {
        await app.stop();
    }
});
