// Profile management from the page with the real profile store: save with its
// validation, the port rule, load, clear, duplicate, delete, export and import,
// and names with mark-up shown as text.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { Display } from "../lib/harness.mjs";
import { App, TEXT, withHome } from "../lib/page.mjs";

const MARKUP_NAME = '<b>Shop</b><img src="x" onerror="document.title=\'pwned\'">';

async function profileList(app) {
    return app.driver.executeScript(
        "return [...document.querySelectorAll('#profile-list .profile-item')].map(i => ({" +
            " id: i.getAttribute('data-id')," +
            " name: i.querySelector('.profile-item-name').textContent," +
            " host: i.querySelector('.profile-item-host').textContent," +
            " elements: i.querySelector('.profile-item-name').children.length }));",
    );
}

async function listButton(app, name, kind) {
    for (const item of await app.findAll("#profile-list .profile-item")) {
        const shown = await app.driver.executeScript(
            "return arguments[0].querySelector('.profile-item-name').textContent",
            item,
        );
        if (shown === name) return item.findElement({ css: `.btn-${kind}` });
    }
    assert.fail(`no profile ${name} in the list`);
}

async function saveProfile(app, fields) {
    await app.chooseProfile(app.newLabel ?? TEXT.profileNew);
    await app.fillServer(fields);
    await app.expectMessage(() => app.click("#btn-save-profile"), app.savedText ?? TEXT.alertProfileSaved, "info");
}

test("profiles: save, load, clear, duplicate, delete, export and import", async (t) => {
    const display = await Display.start();
    t.after(() => display.stop());
    const home = withHome(t, "orvane-e2e-profiles-");
    const app = await App.start({ display, home, scenario: "profiles" });
    try {
        // Nothing to export yet: a warning and no save dialog.
        await app.click("#btn-manage-profiles");
        await app.waitShown("#modal-profiles");
        assert.ok(await app.shown("#profile-empty"));
        assert.equal(await app.text("#profile-empty p"), "Nessun profilo salvato");
        await app.screenshot("01-empty-profile-window");
        await app.expectMessage(() => app.click("#btn-export"), TEXT.alertNoProfiles);
        await app.click("#btn-close-modal");
        assert.equal(await app.shown("#modal-profiles"), false);

        // Validation: a name first, then host and username; an empty password is fine.
        await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertProfileName);
        await app.fillServer({ name: "Senza host" });
        await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertHostUser);
        await app.fillServer({ host: "ftp.example.test" });
        await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertHostUser);

        // Port rule: an empty field stores 22, whatever the protocol; 0 is
        // outside 1-65535 and is refused.
        await app.fillServer({ user: "anna", port: "" });
        await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertProfileSaved, "info");
        assert.equal(await app.text("#profile-select-trigger"), "Senza host");
        await app.chooseProfile(app.newLabel ?? TEXT.profileNew);
        await app.fillServer({ name: "Porta zero", host: "zero.test", user: "zed", protocol: "ftp", port: "0" });
        await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertPortRange);
        await app.fillServer({ port: "" });
        await app.expectMessage(() => app.click("#btn-save-profile"), TEXT.alertProfileSaved, "info");
        await saveProfile(app, {
            name: "Shop",
            host: "shop.test",
            user: "shopper",
            password: "s3cret",
            protocol: "ftps",
            port: "2121",
            basePath: "/public_html",
        });
        await saveProfile(app, { name: MARKUP_NAME, host: "<i>host</i>", user: "u", protocol: "sftp" });

        for (const [name, port, protocol] of [
            ["Senza host", "22", "FTPS (TLS)"],
            ["Porta zero", "22", "FTP"],
            ["Shop", "2121", "FTPS (TLS)"],
            [MARKUP_NAME, "22", "SFTP"],
        ]) {
            await app.chooseProfile(name);
            const form = await app.form();
            assert.equal(form.name, name);
            assert.equal(form.port, port, `${name}: stored port`);
            assert.equal(form.protocol, protocol, `${name}: protocol`);
        }
        await app.chooseProfile("Shop");
        assert.deepEqual(await app.form(), {
            name: "Shop",
            host: "shop.test",
            user: "shopper",
            password: "s3cret",
            port: "2121",
            protocol: "FTPS (TLS)",
            basePath: "/public_html",
        });
        await app.screenshot("02-profile-loaded");

        // "— Nuovo —" clears the form to a fresh FTPS form on port 21.
        await app.chooseProfile(TEXT.profileNew);
        assert.deepEqual(await app.form(), {
            name: "",
            host: "",
            user: "",
            password: "",
            port: "21",
            protocol: "FTPS (TLS)",
            basePath: "",
        });

        // Mark-up in a name stays text in the drop-down and in the list.
        const options = await app.profileOptions();
        assert.deepEqual(
            options.map((o) => [o.text, o.children]),
            [
                [TEXT.profileNew, 0],
                ["Senza host", 0],
                ["Porta zero", 0],
                ["Shop", 0],
                [MARKUP_NAME, 0],
            ],
        );
        await app.click("#profile-select-trigger");
        await app.screenshot("03-profile-dropdown");
        await app.click("#profile-select-trigger");
        assert.equal(await app.driver.getTitle(), "Orvane - Kelpra Suite Installer");

        await app.chooseProfile("Shop");
        await app.click("#btn-manage-profiles");
        await app.waitShown("#modal-profiles");
        let list = await profileList(app);
        assert.deepEqual(
            list.map((p) => [p.name, p.host, p.elements]),
            [
                // user@host:port: two profiles of one name would still be told apart.
                ["Senza host", "anna@ftp.example.test:22 • FTPS", 0],
                ["Porta zero", "zed@zero.test:22 • FTP", 0],
                ["Shop", "shopper@shop.test:2121 • FTPS", 0],
                [MARKUP_NAME, "u@<i>host</i>:22 • SFTP", 0],
            ],
        );
        assert.equal(await app.find(".profile-item .btn-duplicate").getAttribute("title"), "Duplica");
        assert.equal(await app.find(".profile-item .btn-delete").getAttribute("title"), "Elimina");
        await app.screenshot("04-profile-window");

        // Duplicate appends "(copia)" at the end with a fresh id.
        await app.clickElement(await listButton(app, "Shop", "duplicate"));
        list = await profileList(app);
        assert.equal(list.length, 5);
        assert.equal(list[4].name, "Shop (copia)");
        assert.equal(new Set(list.map((p) => p.id)).size, 5);

        // Delete: cancelling keeps it; deleting another profile leaves the form alone.
        await app.clickElement(await listButton(app, "Shop (copia)", "delete"));
        await app.waitShown("#modal-confirm");
        assert.equal(
            await app.text("#modal-confirm .modal-body"),
            'Sei sicuro di voler eliminare il profilo "Shop (copia)"?',
        );
        await app.screenshot("05-confirm-delete");
        await app.click("#btn-cancel-delete");
        assert.equal((await profileList(app)).length, 5);
        await app.clickElement(await listButton(app, "Shop (copia)", "delete"));
        await app.click("#btn-confirm-delete");
        assert.equal(await app.shown("#modal-confirm"), false);
        assert.ok(await app.shown("#modal-profiles"), "the profile window stays open");
        assert.deepEqual(
            (await profileList(app)).map((p) => p.name),
            ["Senza host", "Porta zero", "Shop", MARKUP_NAME],
        );
        await app.click("#modal-close");
        assert.equal((await app.form()).name, "Shop");

        // In English the copy is "(copy)".
        await app.click("#btn-lang");
        await app.click("#btn-manage-profiles");
        await app.clickElement(await listButton(app, "Shop", "duplicate"));
        assert.equal((await profileList(app)).at(-1).name, "Shop (copy)");
        await app.click("#btn-close-modal");
        await app.click("#btn-lang");

        // Deleting the loaded profile clears the form.
        await app.click("#btn-manage-profiles");
        await app.clickElement(await listButton(app, "Shop", "delete"));
        await app.click("#btn-confirm-delete");
        await app.click("#modal-close");
        assert.equal((await app.form()).name, "");
        assert.equal(await app.text("#profile-select-trigger"), TEXT.profileNew);
        const kept = ["Senza host", "Porta zero", MARKUP_NAME, "Shop (copy)"];

        // Export: the save dialog proposes the file name; cancelling does nothing.
        const exportFile = path.join(home.dir, "export", "orvane-profiles.json");
        fs.mkdirSync(path.dirname(exportFile));
        await app.click("#btn-manage-profiles");
        const cancelled = await app.dialogsDuring(async () => {
            home.queueDialogAnswers(null);
            await app.click("#btn-export");
            // First the page says what the file will hold; nothing is written yet.
            await app.waitShown("#modal-export");
            assert.equal(
                await app.text("#export-summary"),
                "Il file conterrà 4 profili con le loro password, che chiunque abbia questo programma può leggere: conservalo in un luogo privato.",
            );
            await app.click("#btn-confirm-export");
        });
        assert.deepEqual(cancelled, [
            {
                dialog: "save",
                title: "",
                defaultPath: "orvane-profiles.json",
                filters: [{ name: "JSON", extensions: ["json"] }],
            },
        ]);
        assert.equal(fs.existsSync(exportFile), false);
        home.queueDialogAnswers(exportFile);
        const exported = await app.dialogsDuring(async () => {
            await app.click("#btn-export");
            await app.click("#btn-confirm-export");
        });
        assert.deepEqual(
            exported.map((d) => [d.dialog, d.text]),
            [
                ["save", undefined],
                ["message", TEXT.alertExported],
            ],
        );
        assert.equal(exported[1].kind, "info");
        const envelope = JSON.parse(fs.readFileSync(exportFile, "utf8"));
        assert.equal(envelope.version, 1);
        assert.ok(!fs.readFileSync(exportFile, "utf8").includes("anna"), "the export is encrypted");

        // Importing the same four again adds nothing: each equals a profile
        // already in the list, and the message says how many were skipped.
        const before = await profileList(app);
        home.queueDialogAnswers(exportFile);
        const imported = await app.dialogsDuring(() => app.click("#btn-import"));
        assert.deepEqual(
            imported.map((d) => [d.dialog, d.text, d.kind]),
            [
                ["open", undefined, undefined],
                ["message", "Nessun profilo nuovo: 4 già presenti.", "info"],
            ],
        );
        const opened = imported[0];
        assert.deepEqual(opened.filters, [{ name: "JSON", extensions: ["json"] }]);
        assert.equal(opened.directory, false);
        assert.deepEqual(await profileList(app), before);

        // A file holding an empty list.
        const emptyFile = path.join(home.dir, "export", "empty.json");
        await app.driver.executeAsyncScript(
            "const done = arguments[arguments.length - 1];" +
                "window.__ORVANE__.invoke('export_profiles', { profiles: [], filePath: arguments[0] }).then(done, done);",
            emptyFile,
        );
        home.queueDialogAnswers(emptyFile);
        const none = await app.dialogsDuring(() => app.click("#btn-import"));
        assert.deepEqual(
            none.map((d) => [d.dialog, d.text, d.kind]),
            [
                ["open", undefined, undefined],
                ["message", TEXT.alertNoProfilesFound, "warning"],
            ],
        );
        assert.equal((await profileList(app)).length, 4);
        await app.click("#btn-close-modal");
    } finally {
        await app.stop();
    }

    // The list survives a restart of the program.
    const again = await App.start({ display, home, scenario: "profiles" });
    try {
        const names = (await again.profileOptions()).map((o) => o.text);
        assert.equal(names.length, 5);
        assert.equal(names[0], TEXT.profileNew);
        assert.equal(names[3], MARKUP_NAME);
    } finally {
        await again.stop();
    }
});
