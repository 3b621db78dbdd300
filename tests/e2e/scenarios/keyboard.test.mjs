// An installation over SFTP with the keyboard only: WebDriver key actions,
// never a click. The drop-downs, the product choice, the folder button, the
// overwrite dialog (Escape, the focus kept inside it, the safe button first)
// and the result are all reached with Tab, arrows, Enter, Space and Escape.
// Also: the page's fonts come from inside the app.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { Key } from "selenium-webdriver";
import { assertSameFiles, makeFolder, serverContext } from "../lib/fixtures.mjs";
import { App, withHome } from "../lib/page.mjs";

// What has the focus, as a short description.
async function focused(app) {
    return app.driver.executeScript(
        "const e = document.activeElement;" +
            "return e ? (e.id ? '#' + e.id : e.tagName.toLowerCase() + (e.name ? '[name=' + e.name + ']' : '')) : '';",
    );
}

async function press(app, ...keys) {
    await app.driver.actions().sendKeys(...keys).perform();
    await app.settle();
}

// Tab (or Shift+Tab) until `target` has the focus; fails after a whole round.
async function tabTo(app, target, { backwards = false } = {}) {
    const seen = [];
    for (let i = 0; i < 40; i++) {
        const now = await focused(app);
        if (now === target) return;
        seen.push(now);
        if (backwards) {
            await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
        } else {
            await app.driver.actions().sendKeys(Key.TAB).perform();
        }
    }
    assert.fail(`${target} never took the focus; it went through ${seen.join(" ")}`);
}

async function typeInto(app, target, text, options) {
    await tabTo(app, target, options);
    // Select what is there, then type over it.
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).perform();
    await press(app, Key.BACK_SPACE);
    if (text !== "") await press(app, text);
}

test("an installation over SFTP with the keyboard only", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "keyboard-sftp" };
    const { servers } = ctx;
    const home = withHome(t, "orvane-e2e-keyboard-");
    const folder = makeFolder(path.join(home.dir, "site"), {
        "index.html": "<h1>ok</h1>\n",
        "css/site.css": "body { margin: 0 }\n",
    });
    const base = `${servers.ORVANE_TEST_HOME}/${ctx.unique("keys")}`;

    const app = await App.start({ ...ctx, home });
    try {
        // The fonts are the app's own: each weight loads without any network.
        const faces = await app.driver.executeAsyncScript(`
            const done = arguments[arguments.length - 1];
            const wanted = ["400 14px Inter", "500 14px Inter", "600 14px Inter", "700 14px Inter",
                            "500 14px Onest", "600 14px Onest", "700 14px Onest"];
            Promise.all(wanted.map((f) => document.fonts.load(f).then((l) => f + ":" + l.length)))
                .then(done, (e) => done(String(e)));`);
        assert.deepEqual(faces, [
            "400 14px Inter:1", "500 14px Inter:1", "600 14px Inter:1", "700 14px Inter:1",
            "500 14px Onest:1", "600 14px Onest:1", "700 14px Onest:1",
        ]);

        // Step 1: fields, and SFTP from the protocol drop-down.
        await typeInto(app, "#ftp-host", "127.0.0.1");
        await typeInto(app, "#ftp-user", servers.ORVANE_TEST_USER);
        await typeInto(app, "#ftp-pass", servers.ORVANE_TEST_PASSWORD);
        await tabTo(app, "#ftp-protocol-trigger");
        await press(app, Key.ENTER);
        assert.equal(await app.find("#ftp-protocol-trigger").getAttribute("aria-expanded"), "true");
        await press(app, Key.END);
        assert.equal(
            await app.find("#ftp-protocol-trigger").getAttribute("aria-activedescendant"),
            await app.find('#ftp-protocol-options [data-value="sftp"]').getAttribute("id"),
        );
        await press(app, Key.ENTER);
        assert.equal(await app.text("#ftp-protocol-trigger .custom-select-value"), "SFTP");
        assert.equal(await app.value("#ftp-port"), "22");
        await typeInto(app, "#ftp-port", String(servers.ORVANE_TEST_SFTP_PORT), { backwards: true });
        await typeInto(app, "#ftp-basepath", base);
        await tabTo(app, "#btn-next");
        await press(app, Key.ENTER);
        // First contact: the host-key dialog takes the focus on its safe button;
        // Tab reaches the trust button inside it.
        await app.waitShown("#modal-host-key");
        assert.equal(await focused(app), "#btn-cancel-host-key");
        await tabTo(app, "#btn-trust-host-key");
        await press(app, Key.ENTER);
        await app.checked();
        assert.equal(await app.currentPanel(), 2);
        assert.equal(await app.find("#btn-lang").getAttribute("aria-disabled"), "true");

        // Step 2: the first product card, chosen with Space.
        await tabTo(app, "input[name=product]");
        await press(app, " ");
        assert.equal(
            await app.driver.executeScript("return document.querySelector('input[name=product]:checked').value"),
            "morvale",
        );
        await tabTo(app, "#btn-next");
        await press(app, Key.ENTER);
        assert.equal(await app.currentPanel(), 3);

        // Step 3: the folder button opens the native dialog.
        app.home.queueDialogAnswers(folder);
        await tabTo(app, "#select-folder", { backwards: true });
        await press(app, Key.ENTER);
        await app.waitShown("#folder-preview");
        await tabTo(app, "#btn-next");
        await press(app, Key.ENTER);

        // Step 4: the upload runs and ends.
        assert.equal(await app.currentPanel(), 4);
        await app.waitShown("#upload-complete", 60000);
        assert.equal(await app.text("#complete-message"), `2 file caricati in ${base}/`);
        const bar = await app.find("#progress-bar");
        assert.equal(await bar.getAttribute("role"), "progressbar");
        assert.equal(await bar.getAttribute("aria-valuenow"), "100");
        await app.waitText("#upload-announcer", `Installazione completata! 2 file caricati in ${base}/`, 5000);
        assertSameFiles(folder, `${base}/`);

        // A new installation to the same place meets the overwrite dialog.
        await tabTo(app, "#btn-prev");
        await press(app, Key.ENTER);
        assert.equal(await app.currentPanel(), 1);
        for (let step = 1; step < 3; step++) {
            await tabTo(app, "#btn-next");
            await press(app, Key.ENTER);
            // Leaving step 1 checks the connection; until the check is over the
            // buttons are disabled and Tab passes them by.
            await app.checked();
        }
        await tabTo(app, "#btn-next");
        await press(app, Key.ENTER);
        await app.waitShown("#modal-folder-exists");
        assert.equal(await focused(app), "#btn-update-changed", "the safe choice takes the focus");
        // Tab goes round inside the dialog.
        await press(app, Key.TAB);
        assert.equal(await focused(app), "#btn-confirm-upload");
        await press(app, Key.TAB);
        assert.equal(await focused(app), "#btn-cancel-upload");
        await press(app, Key.TAB);
        assert.equal(await focused(app), "#btn-update-changed");
        // Escape cancels.
        await press(app, Key.ESCAPE);
        assert.equal(await app.shown("#modal-folder-exists"), false);
        assert.equal(await app.currentPanel(), 3);
        assert.equal((await app.logLines()).at(-1).text, "Upload annullato.");

        // Again, and this time confirm from the keyboard.
        await tabTo(app, "#btn-next");
        await press(app, Key.ENTER);
        // Enter takes the focused, safe choice: only what is missing or changed is sent.
        await app.waitShown("#modal-folder-exists");
        await press(app, Key.ENTER);
        await app.waitShown("#upload-complete", 60000);
        assert.equal(await app.text("#complete-message"), `Tutto era già aggiornato in ${base}/: nessun file inviato`);
        await app.screenshot("keyboard-done");
    } finally {
        await app.stop();
    }
});
