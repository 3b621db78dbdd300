// Keyboard only, through every step, against the real vsftpd behind a slow
// link (so the upload lasts long enough to act in it). At each step the
// focus starts on the step's heading, and a round of Tab stops visits every
// control once, in order, each inside the window, clear of the fixed top
// block and footer, with a focus ring; none is invisible. Enter on "Avanti"
// in step 2 leaves nothing that a second Enter would start; the product cards
// are one radio group; the preview list scrolls from the keyboard; during the
// upload "Annulla" is reached with its ring and Escape asks whether to stop.
// Screenshots of each step are kept, and the ring is looked for in them
// around fixed boxes. About 25 s.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { Key } from "selenium-webdriver";
import { makeFolder, serverContext } from "../lib/fixtures.mjs";
import { focusReport, press, ringPixels, shiftTab, tabRound } from "../lib/focus.mjs";
import { App, withHome } from "../lib/page.mjs";
import { slowLink } from "../lib/slow_link.mjs";

function assertAllShown(stops, step) {
    for (const stop of stops) {
        assert.ok(stop.visible, `step ${step}: ${stop.name} is not in view (${stop.why})`);
        assert.ok(stop.ring, `step ${step}: ${stop.name} has no focus ring`);
    }
}

async function typeHere(app, text) {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).perform();
    await press(app, Key.BACK_SPACE);
    if (text !== "") await press(app, text);
}

test("every step from the keyboard: the focus is always seen, in order, and Enter never starts the upload by itself", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "focus" };
    const { servers } = ctx;
    const home = withHome(t, "orvane-e2e-focus-");
    const files = {};
    for (let i = 1; i <= 30; i++) files[`page-${String(i).padStart(2, "0")}.html`] = `<p>${i}</p>\n`;
    const folder = makeFolder(path.join(home.dir, "site"), files);
    // Every reply of the control connection 40 ms late: 30 files take seconds.
    const link = await slowLink(servers.ORVANE_TEST_FTP_PORT, 40);
    t.after(() => link.close());

    const app = await App.start({ ...ctx, home });
    try {
        // The window the tests run in: 600 wide, 85% of the 900-pixel screen.
        const size = await app.driver.executeScript("return [innerWidth, innerHeight]");
        assert.deepEqual(size, [600, 765]);
        // No title strip of the page's own: the window manager draws the title.
        assert.equal(await app.shown(".dragable-area"), false);

        // Step 1: one round from the first control; the footer's back button
        // is disabled and no stop.
        const step1 = await tabRound(app);
        assert.deepEqual(step1.map((s) => s.name), [
            "#btn-manage-profiles", "#btn-lang", "#profile-select-trigger", "#btn-save-profile",
            "#profile-name", "#ftp-host", "#ftp-user", "#ftp-pass", "#ftp-pass-nosave", "#ftp-port", "#ftp-protocol-trigger",
            "#ftp-basepath", "#btn-test-connection", "#btn-next",
        ]);
        assertAllShown(step1, 1);
        for (const [id, text] of [["#ftp-host", "127.0.0.1"], ["#ftp-user", servers.ORVANE_TEST_USER],
            ["#ftp-pass", servers.ORVANE_TEST_PASSWORD]]) {
            while ((await focusReport(app)).name !== id) await press(app, Key.TAB);
            await typeHere(app, text);
        }
        // FTP from the drop-down, then the port of the slow link.
        while ((await focusReport(app)).name !== "#ftp-protocol-trigger") await press(app, Key.TAB);
        await press(app, Key.ENTER);
        await press(app, Key.ARROW_DOWN);
        await press(app, Key.ENTER);
        assert.equal(await app.text("#ftp-protocol-trigger .custom-select-value"), "FTP");
        await shiftTab(app);
        await typeHere(app, String(link.port));
        // A destination of its own, so the upload starts without the overwrite question.
        while ((await focusReport(app)).name !== "#ftp-basepath") await press(app, Key.TAB);
        await typeHere(app, `/${ctx.unique("focus")}`);
        await app.screenshot("01-server");
        while ((await focusReport(app)).name !== "#btn-next") await press(app, Key.TAB);
        await press(app, Key.ENTER);
        await app.checked();

        // Step 2: the heading has the focus, the content starts at its top.
        assert.equal(await app.currentPanel(), 2);
        assert.equal((await focusReport(app)).name, "#product-title");
        assert.equal(await app.driver.executeScript("return document.querySelector('.content').scrollTop"), 0);
        const step2 = await tabRound(app);
        // The six cards are one stop.
        assert.deepEqual(step2.map((s) => s.name), [
            "input[name=product]", "#btn-prev", "#btn-next", "#btn-manage-profiles", "#btn-lang",
        ]);
        assertAllShown(step2, 2);
        // The first card, below the step bar, with its ring.
        while ((await focusReport(app)).name !== "input[name=product]") await press(app, Key.TAB);
        const firstCard = await focusReport(app);
        const stepsBottom = await app.driver.executeScript("return Math.round(document.querySelector('.steps').getBoundingClientRect().bottom)");
        assert.ok(firstCard.box.top >= stepsBottom + 8, `card at ${firstCard.box.top}, step bar ends at ${stepsBottom}`);
        assert.deepEqual([firstCard.box.left, firstCard.box.right], [24, 576]);
        // Arrows move the focus and the choice.
        await press(app, Key.ARROW_DOWN);
        await press(app, Key.ARROW_DOWN);
        assert.equal(await app.driver.executeScript("return document.activeElement.value + ' ' + document.querySelector('input[name=product]:checked').value"), "penwick penwick");
        const chosen = await focusReport(app);
        assert.ok(chosen.visible && chosen.ring, JSON.stringify(chosen) + JSON.stringify(await app.driver.executeScript("const e = document.activeElement; return [e.matches(':focus-visible'), getComputedStyle(e.nextElementSibling).outlineStyle]")));
        const shot2 = path.join(app.shots, "02-product-focused.png");
        await app.screenshot("02-product-focused");
        assert.ok(ringPixels(shot2, chosen.box) > 400, "the focused card's ring is drawn");
        // Back to the first card: Enter confirms it, as "Avanti" would.
        await press(app, Key.ARROW_UP);
        await press(app, Key.ARROW_UP);
        await press(app, Key.ENTER);
        assert.equal(await app.currentPanel(), 3);
        assert.equal((await focusReport(app)).name, "#folder-title");
        // A second Enter lands on the heading: nothing starts.
        await press(app, Key.ENTER);
        assert.equal(await app.currentPanel(), 3);
        assert.equal(await app.shown("#modal-folder-exists"), false);
        await app.screenshot("03-folder-heading");

        // Step 3: the folder button, then the preview list, which scrolls from the keyboard.
        app.home.queueDialogAnswers(folder);
        await press(app, Key.TAB);
        assert.equal((await focusReport(app)).name, "#select-folder");
        await press(app, Key.ENTER);
        await app.waitShown("#folder-preview");
        const step3 = await tabRound(app);
        assert.deepEqual(step3.map((s) => s.name), [
            "#file-list", "#btn-prev", "#btn-next", "#btn-manage-profiles", "#btn-lang", "#select-folder",
        ]);
        assertAllShown(step3, 3);
        while ((await focusReport(app)).name !== "#file-list") await press(app, Key.TAB);
        const listScroll = () => app.driver.executeScript("return document.getElementById('file-list').scrollTop");
        await press(app, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN);
        const afterArrows = await listScroll();
        await press(app, Key.PAGE_DOWN);
        const afterPage = await listScroll();
        assert.ok(afterArrows > 0 && afterPage > afterArrows, `the arrows and Page Down scroll the list (${afterArrows}, ${afterPage})`);
        await app.screenshot("03-preview-focused");
        while ((await focusReport(app)).name !== "#btn-next") await press(app, Key.TAB);
        await press(app, Key.ENTER);

        // Step 4: the upload runs; Annulla is the one control of the panel.
        assert.equal(await app.currentPanel(), 4);
        assert.equal((await focusReport(app)).name, "#upload-title");
        await app.waitShown("#btn-stop-upload");
        const step4 = await tabRound(app);
        assert.deepEqual(step4.map((s) => s.name), ["#btn-stop-upload", "#btn-manage-profiles", "#btn-lang"]);
        assertAllShown(step4, 4);
        while ((await focusReport(app)).name !== "#btn-stop-upload") await press(app, Key.TAB);
        const cancel = await focusReport(app);
        const shot4 = path.join(app.shots, "04-cancel-focused.png");
        await app.screenshot("04-cancel-focused");
        assert.ok(ringPixels(shot4, cancel.box) > 200, "Annulla's ring is drawn");
        // Escape asks; the safe answer has the focus; Tab stays inside; Escape keeps uploading.
        await press(app, Key.ESCAPE);
        await app.waitShown("#modal-stop-upload");
        assert.equal((await focusReport(app)).name, "#btn-keep-uploading");
        await press(app, Key.TAB);
        assert.equal((await focusReport(app)).name, "#btn-stop-confirm");
        await press(app, Key.TAB);
        assert.equal((await focusReport(app)).name, "#btn-keep-uploading");
        await app.screenshot("04-stop-question");
        await press(app, Key.ESCAPE);
        assert.equal(await app.shown("#modal-stop-upload"), false);
        assert.equal((await focusReport(app)).name, "#btn-stop-upload");
        // This time stop it.
        await press(app, Key.ESCAPE);
        await app.waitShown("#modal-stop-upload");
        await press(app, Key.TAB);
        await press(app, Key.ENTER);
        await app.waitShown("#upload-complete", 30000);
        assert.equal(await app.text("#result-title"), "Upload annullato.");
        await app.screenshot("04-stopped");
    } finally {
        await app.stop();
    }
});
