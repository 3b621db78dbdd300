// Passwords with and without the system keyring, from the page against the
// real vsftpd: with a keyring the password is saved there and profiles.dat
// holds none, the field says so, and after a restart the installation logs in
// with the password from the keyring; without one the page says once that the
// password goes into a file anyone with Orvane can read, and it does.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { assertSameFiles, makeFolder, serverContext } from "../lib/fixtures.mjs";
import { App, TEXT, withHome } from "../lib/page.mjs";
import { SecretService } from "../lib/secret_service.mjs";

const INDEPENDENT_ENVELOPE = path.resolve(
    path.dirname(new URL(import.meta.url).pathname),
    "../../profiles/fixtures/independent_envelope.py",
);

// What profiles.dat holds, read without any of Orvane's code.
function profilesFile(home) {
    const file = path.join(home.dir, ".config/Orvane/profiles.dat");
    return JSON.parse(execFileSync("python3", [INDEPENDENT_ENVELOPE, "open", file], { encoding: "utf8" }));
}

function ftpsServer(ctx, base) {
    const { servers } = ctx;
    return {
        name: "Cliente portachiavi",
        host: "127.0.0.1",
        user: servers.ORVANE_TEST_USER,
        password: servers.ORVANE_TEST_PASSWORD,
        protocol: "ftps",
        port: servers.ORVANE_TEST_FTPS_PORT,
        basePath: `/${base}`,
    };
}

async function placeholder(app) {
    return (await app.find("#ftp-pass")).getAttribute("placeholder");
}

test("with the system keyring: saved there, never in the file, used after a restart", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "passwords-keyring" };
    const keyring = SecretService.start(t);
    const env = { ...ctx.env, DBUS_SESSION_BUS_ADDRESS: keyring.bus };
    const home = withHome(t, "orvane-e2e-keyring-");
    const base = ctx.unique("keyring");
    const server = ftpsServer(ctx, base);
    const folder = makeFolder(path.join(home.dir, "site"), { "index.html": "<p>keyring</p>\n" });

    let app = await App.start({ display: ctx.display, home, scenario: ctx.scenario, env });
    try {
        await app.fillServer(server);
        assert.equal(await app.shown("#password-notice"), false, "a keyring is there: nothing to warn about");
        await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertProfileSaved, "info");
        assert.equal(await app.value("#ftp-pass"), "");
        assert.equal(await placeholder(app), "Salvata nel portachiavi del sistema");
        await app.screenshot("01-password-in-keyring");
        const [saved] = profilesFile(home);
        assert.equal(saved.password, "");
        assert.equal(saved.passwordKept, "store");
        assert.ok(!fs.readFileSync(path.join(home.dir, ".config/Orvane/profiles.dat"), "utf8").includes(server.password));
    } finally {
        await app.stop();
    }

    // Started again: the profile's password comes from the keyring, the page never sees it.
    app = await App.start({ display: ctx.display, home, scenario: ctx.scenario, env });
    try {
        await app.chooseProfile(server.name);
        assert.equal(await app.value("#ftp-pass"), "");
        assert.equal(await placeholder(app), "Salvata nel portachiavi del sistema");
        await app.screenshot("02-after-restart");
        await app.click("#btn-next");
        await app.checked();
        assert.equal(await app.currentPanel(), 2, JSON.stringify(await app.connectionResult()));
        await app.chooseProduct("custom");
        await app.type("#custom-path", "/site/");
        await app.click("#btn-next");
        home.queueDialogAnswers(folder);
        await app.click("#select-folder");
        await app.waitShown("#folder-preview");
        await app.click("#btn-next");
        await app.waitShown("#upload-complete", 60000);
        assert.equal(await app.text("#result-title"), "Installazione completata!");
        await app.screenshot("03-installed-with-keyring-password");
        assertSameFiles(folder, path.join(ctx.servers.ORVANE_TEST_HOME, base, "site"));
    } finally {
        await app.stop();
    }

    // The keyring locked: the connection says so and asks for the password.
    keyring.lock();
    app = await App.start({ display: ctx.display, home, scenario: ctx.scenario, env });
    try {
        await app.chooseProfile(server.name);
        await app.click("#btn-test-connection");
        await app.checked();
        const result = await app.connectionResult();
        assert.equal(result.kind, "error");
        assert.ok(
            result.lines.includes("Il portachiavi del sistema è bloccato: sbloccalo, oppure scrivi la password nel campo Password."),
            JSON.stringify(result),
        );
        assert.equal(await placeholder(app), "••••••••");
        await app.screenshot("04-keyring-locked");
        await app.type("#ftp-pass", server.password);
        await app.click("#btn-test-connection");
        await app.checked();
        assert.equal((await app.connectionResult()).kind, "ok");
    } finally {
        await app.stop();
    }
});

test("without a system keyring: the page says once where the password goes", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "passwords-no-keyring" };
    const home = withHome(t, "orvane-e2e-no-keyring-");
    const server = ftpsServer(ctx, ctx.unique("no-keyring"));

    let app = await App.start({ display: ctx.display, home, scenario: ctx.scenario, env: ctx.env });
    try {
        await app.fillServer({ ...server, password: "" });
        assert.equal(await app.shown("#password-notice"), false);
        await app.fillServer({ password: server.password });
        await app.waitShown("#password-notice");
        assert.equal(
            await app.text("#password-notice-text"),
            "Su questo computer non c'è un portachiavi di sistema: le password dei profili restano nel file " +
                "profiles.dat, che chiunque abbia Orvane può leggere. Per tenerne fuori una, scegli «Non salvare la password».",
        );
        await app.screenshot("01-no-keyring-notice");
        await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertProfileSaved, "info");
        const [saved] = profilesFile(home);
        assert.equal(saved.password, server.password);
        assert.equal("passwordKept" in saved, false, "the record earlier versions write");
        await app.click("#btn-password-notice");
        assert.equal(await app.shown("#password-notice"), false);
    } finally {
        await app.stop();
    }

    // Said once: a later start with a password in the field says nothing.
    app = await App.start({ display: ctx.display, home, scenario: ctx.scenario, env: ctx.env });
    try {
        await app.chooseProfile(server.name);
        assert.equal(await app.value("#ftp-pass"), server.password);
        assert.equal(await app.shown("#password-notice"), false);
        // "Don't save the password": the file keeps none, the form keeps it for the session.
        await app.click("#ftp-pass-nosave");
        await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertProfileSaved, "info");
        const [asked] = profilesFile(home);
        assert.equal(asked.password, "");
        assert.equal(asked.passwordKept, "ask");
        assert.equal(await placeholder(app), "Chiesta a ogni connessione");
        await app.click("#btn-test-connection");
        await app.checked();
        assert.equal((await app.connectionResult()).kind, "ok");
        await app.screenshot("02-not-saved");
    } finally {
        await app.stop();
    }
});
