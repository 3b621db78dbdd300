// Full installations from the page over FTPS and SFTP against the real vsftpd
// and sshd: validation messages of every step, product and path, folder
// preview, progress, result, the product recorded in the profile, and the
// files on the server.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { assertSameFiles, listFiles, makeFolder, serverContext, siteFiles } from "../lib/fixtures.mjs";
import { App, TEXT, pngSize, withHome } from "../lib/page.mjs";

// Steps 1 to 3 with every validation message on the way; leaves the page on step 3.
async function walkToFolderStep(app, { server, product, customPath, profileName }) {
    assert.equal(await app.currentPanel(), 1);
    assert.equal(await app.find("#btn-prev").isEnabled(), false);
    await app.expectMessage(() => app.click("#btn-next"), TEXT.alertHost);
    await app.fillServer({ host: `  ${server.host}  ` });
    await app.expectMessage(() => app.click("#btn-next"), TEXT.alertUser);
    await app.fillServer({ user: server.user });
    await app.expectMessage(() => app.click("#btn-next"), TEXT.alertPass);
    await app.fillServer({
        password: server.password,
        protocol: server.protocol,
        port: server.port,
        basePath: server.basePath,
        name: profileName,
    });
    await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertProfileSaved, "info");
    await app.screenshot("01-server-filled");

    // "Avanti" logs in first; an SFTP server met for the first time asks about its key.
    await app.click("#btn-next");
    await app.checked();
    if (server.hostKey) await trustNewHostKey(app, server);
    assert.equal(await app.currentPanel(), 2);
    assert.equal(await app.text("#btn-prev"), "Indietro");
    await app.expectMessage(() => app.click("#btn-next"), TEXT.alertProduct);
    await app.chooseProduct("custom");
    assert.ok(await app.shown(".custom-path-group"));
    await app.expectMessage(() => app.click("#btn-next"), TEXT.alertCustomPath);
    await app.chooseProduct(product);
    if (product === "custom") await app.type("#custom-path", customPath);
    else assert.equal(await app.shown(".custom-path-group"), false);
    await app.screenshot("02-product");

    await app.click("#btn-next");
    assert.equal(await app.currentPanel(), 3);
    assert.equal(await app.text("#btn-next"), "Inizia Upload");
    await app.expectMessage(() => app.click("#btn-next"), TEXT.alertFolder);
}

// The first contact with an SSH server: its key type and OpenSSH fingerprint
// are shown, nothing is written until the user trusts the key.
async function trustNewHostKey(app, server) {
    const knownHosts = path.join(app.home.dir, ".ssh/known_hosts");
    await app.waitShown("#modal-host-key");
    assert.equal(await app.currentPanel(), 1);
    assert.equal(fs.existsSync(knownHosts), false, "nothing recorded before the user decides");
    assert.equal(await app.text("#modal-host-key-title"), "Nuovo server SSH");
    assert.match(await app.text("#host-key-intro"), new RegExp(`prima connessione a 127\\.0\\.0\\.1:${server.port}\\.`));
    const fingerprint = execFileSync("ssh-keygen", ["-l", "-E", "sha256", "-f", server.hostKey], { encoding: "utf8" }).split(" ")[1];
    const details = await app.driver.executeScript(
        "return [...document.querySelectorAll('#host-key-details dd')].map((dd) => dd.textContent)",
    );
    assert.deepEqual(details, ["ssh-ed25519", fingerprint]);
    assert.equal(await app.driver.executeScript("return document.activeElement.id"), "btn-cancel-host-key");
    await app.screenshot("01b-host-key");
    await app.click("#btn-trust-host-key");
    await app.checked();
    assert.equal(await app.shown("#modal-host-key"), false);
    const hostKey = fs.readFileSync(server.hostKey, "utf8").split(" ").slice(0, 2).join(" ");
    assert.equal(fs.readFileSync(knownHosts, "utf8"), `[127.0.0.1]:${server.port} ${hostKey}\n`);
}

// Chooses the folder through the native dialog (a cancel first) and checks the preview.
async function chooseFolder(app, folder, fileCount) {
    const cancelled = await app.dialogsDuring(async () => {
        app.home.queueDialogAnswers(null);
        await app.click("#select-folder");
    });
    assert.deepEqual(cancelled, [
        {
            dialog: "open",
            directory: true,
            multiple: false,
            title: "Seleziona la cartella da caricare",
            filters: [],
        },
    ]);
    assert.equal(await app.text("#selected-folder"), "Nessuna cartella selezionata");
    assert.equal(await app.shown("#folder-preview"), false);

    app.home.queueDialogAnswers(folder);
    await app.click("#select-folder");
    await app.waitShown("#folder-preview");
    assert.equal(await app.text("#selected-folder"), folder);
    const rows = await app.driver.executeScript(
        "return [...document.querySelectorAll('#file-list .file-row:not(.file-more)')]" +
            ".map(r => ({ text: r.textContent, elements: r.querySelectorAll('*:not(svg):not(svg *)').length }));",
    );
    const local = listFiles(folder);
    assert.equal(rows.length, Math.min(fileCount, 20));
    for (const row of rows) {
        assert.ok(local.includes(row.text), `preview row ${row.text} is a file of the folder`);
        assert.equal(row.elements, 1, `preview row ${row.text} holds only its text`);
    }
    const more = await app.findAll("#file-list .file-more");
    if (fileCount > 20) {
        assert.equal(await app.elementText(more[0]), `... e altri ${fileCount - 20} file`);
    } else {
        assert.equal(more.length, 0);
    }
    assert.equal(await app.text("#file-count"), `Totale: ${fileCount} file`);
    await app.screenshot("03-folder");
}

// Starts the upload and waits for the result block; returns the log lines.
async function uploadAndWait(app) {
    await app.watchProgress();
    await app.click("#btn-next");
    assert.equal(await app.currentPanel(), 4);
    assert.equal(await app.shown("#btn-next"), false);
    await app.waitShown("#upload-complete", 60000);
    return app.logLines();
}

async function assertSuccess(app, { protocol, remotePath, folder, fileCount }) {
    const log = await uploadAndWait(app);
    const shot = await app.screenshot("04-upload-complete");
    assert.deepEqual(pngSize(shot).width, 600);

    assert.equal(await app.text("#upload-status"), "Upload completato!");
    assert.equal(await app.text("#result-title"), "Installazione completata!");
    assert.equal(await app.text("#complete-message"), `${fileCount} file caricati in ${remotePath}`);
    assert.equal(await app.shown("#btn-retry-upload"), false);
    assert.equal(await app.find("#result-icon").getAttribute("class"), "result-icon");
    assert.equal(await app.text("#progress-percent"), "100%");
    assert.equal(await app.text("#progress-files"), `${fileCount} / ${fileCount} file`);
    assert.ok(await app.shown("#upload-folder-badge"));
    assert.equal(await app.content("#upload-folder-name"), path.basename(folder));
    assert.equal(await app.find('.step[data-step="4"]').getAttribute("class"), "step completed");

    // The screen shows the latest progress once per frame: every value seen
    // belongs to one file, the files only move forward, and the last is the end.
    const seen = await app.progressSeen();
    let previous = 0;
    for (const [percent, files] of seen) {
        const current = Number(files.split(" / ")[0]);
        assert.deepEqual([percent, files], [`${Math.round((current / fileCount) * 100)}%`, `${current} / ${fileCount} file`]);
        assert.ok(current > previous, `progress went from ${previous} to ${current}`);
        previous = current;
    }
    assert.deepEqual(seen.at(-1), ["100%", `${fileCount} / ${fileCount} file`]);

    assert.deepEqual(log.slice(0, 3), [
        { type: "log-info", text: `Avvio connessione ${protocol}...` },
        { type: "log-info", text: `Percorso destinazione: ${remotePath}` },
        { type: "log-info", text: "Upload in corso..." },
    ]);
    const fileLines = log.slice(3, -1);
    assert.ok(fileLines.every((l) => l.type === "log-success"));
    assert.deepEqual(fileLines.map((l) => l.text).sort(), listFiles(folder));
    assert.deepEqual(log.at(-1), { type: "log-success", text: `Completato! ${fileCount} file caricati.` });

    const back = await app.find("#btn-prev");
    assert.equal(await app.text("#btn-prev"), "Nuova installazione");
    assert.equal(await back.isEnabled(), true);
    return seen;
}

// After a restart, loading the profile brings back the product of the last installation.
async function assertProductRecorded(ctx, home, { profileName, product, customPath }) {
    const app = await App.start({ ...ctx, home, scenario: ctx.scenario });
    try {
        await app.chooseProfile(profileName);
        await app.click("#btn-next");
        await app.checked(); // the connection check
        assert.equal(await app.currentPanel(), 2);
        const checked = await app.driver.executeScript(
            "return [...document.querySelectorAll('input[name=product]')].filter(r => r.checked).map(r => r.value)",
        );
        assert.deepEqual(checked, [product]);
        if (product === "custom") {
            assert.equal(await app.value("#custom-path"), customPath);
            await app.waitShown(".custom-path-group", 2000); // once the panel has faded in
        }
        await app.screenshot("05-profile-product-after-restart");
    } finally {
        await app.stop();
    }
}

test("a full installation over FTPS", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "install-ftps" };
    const { servers } = ctx;
    const home = withHome(t, "orvane-e2e-ftps-");
    const folder = makeFolder(path.join(home.dir, "kelpra-tallix"), siteFiles(23));
    const base = ctx.unique("ftps");
    const remotePath = `/${base}/_tallix/`;

    const app = await App.start({ ...ctx, home });
    try {
        await app.screenshot("00-start");
        await walkToFolderStep(app, {
            profileName: "Cliente FTPS",
            product: "tallix",
            server: {
                host: "127.0.0.1",
                user: servers.ORVANE_TEST_USER,
                password: servers.ORVANE_TEST_PASSWORD,
                protocol: "ftps",
                port: servers.ORVANE_TEST_FTPS_PORT,
                // No leading slash, a trailing one: the page composes "/<base>/_tallix/".
                basePath: `${base}/`,
            },
        });
        await chooseFolder(app, folder, 23);
        await assertSuccess(app, { protocol: "FTPS", remotePath, folder, fileCount: 23 });
        assertSameFiles(folder, path.join(servers.ORVANE_TEST_HOME, base, "_tallix"));

        await app.click("#btn-prev");
        assert.equal(await app.currentPanel(), 1);
        assert.equal(await app.text("#btn-prev"), "Indietro");
        assert.equal(await app.find("#btn-prev").isEnabled(), false);
        assert.equal(await app.value("#ftp-port"), servers.ORVANE_TEST_FTPS_PORT);
        assert.equal(await app.value("#ftp-host"), "  127.0.0.1  ");
    } finally {
        await app.stop();
    }
    await assertProductRecorded(ctx, home, { profileName: "Cliente FTPS", product: "tallix" });
});

test("a full installation over SFTP with a custom path", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "install-sftp" };
    const { servers } = ctx;
    const home = withHome(t, "orvane-e2e-sftp-");
    const folder = makeFolder(path.join(home.dir, "blog"), {
        "index.php": "<?php echo 'ok';\n",
        "theme/style.css": "a { color: red }\n",
        "uploads/photo.jpg": Buffer.alloc(200 * 1024, 7),
    });
    const customPath = `/${ctx.unique("sftp")}/deploy/`;
    const remotePath = `${servers.ORVANE_TEST_HOME}${customPath}`;

    const app = await App.start({ ...ctx, home });
    try {
        await app.chooseProtocol("sftp");
        assert.equal(await app.value("#ftp-port"), "22");
        await walkToFolderStep(app, {
            profileName: "Cliente SFTP",
            product: "custom",
            customPath,
            server: {
                host: "127.0.0.1",
                user: servers.ORVANE_TEST_USER,
                password: servers.ORVANE_TEST_PASSWORD,
                port: servers.ORVANE_TEST_SFTP_PORT,
                basePath: servers.ORVANE_TEST_HOME,
                hostKey: servers.ORVANE_TEST_SSH_HOST_KEY_PUB,
            },
        });
        await chooseFolder(app, folder, 3);
        await assertSuccess(app, { protocol: "SFTP", remotePath, folder, fileCount: 3 });
        assertSameFiles(folder, remotePath);
    } finally {
        await app.stop();
    }
    await assertProductRecorded(ctx, home, { profileName: "Cliente SFTP", product: "custom", customPath });
});
