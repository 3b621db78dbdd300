// The two languages (first start Italian, the switch, the choice kept across a
// restart, the button inert on steps 2 to 4) and the offline screen of a host
// started without any network.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { Display } from "../lib/harness.mjs";
import { makeFolder, serverContext } from "../lib/fixtures.mjs";
import { App, pngSize, withHome } from "../lib/page.mjs";

async function header(app) {
    return {
        lang: await app.text("#btn-lang"),
        title: await app.text('.panel[data-panel="1"] h2'),
        next: await app.text("#btn-next"),
        selector: await app.text("#profile-select-trigger"),
        namePlaceholder: await app.find("#profile-name").getAttribute("placeholder"),
        gearTip: await app.find("#btn-manage-profiles").getAttribute("title"),
    };
}

const ITALIAN = {
    lang: "EN",
    title: "Configurazione Server",
    next: "Avanti",
    selector: "— Nuovo —",
    namePlaceholder: "Es: KelpraSuite",
    gearTip: "Gestione profili",
};
const ENGLISH = {
    lang: "IT",
    title: "Server Configuration",
    next: "Next",
    selector: "— New —",
    namePlaceholder: "E.g.: KelpraSuite",
    gearTip: "Manage profiles",
};

// A real pointer click at the button's place: on steps 2-4 it must change nothing.
async function clickLanguageLikeAUser(app) {
    const { x, y, width, height } = await app.driver.executeScript(
        "return document.getElementById('btn-lang').getBoundingClientRect().toJSON()",
    );
    await app.driver
        .actions()
        .move({ origin: "viewport", x: Math.round(x + width / 2), y: Math.round(y + height / 2) })
        .click()
        .perform();
    await app.settle();
}

async function assertLanguageInert(app, step, back = "Back") {
    const button = await app.find("#btn-lang");
    assert.equal(await button.getCssValue("opacity"), "0.4", `step ${step}: dimmed`);
    await clickLanguageLikeAUser(app);
    assert.equal(await app.text("#btn-lang"), "IT", `step ${step}: still English`);
    assert.equal(await app.text("#btn-prev"), back, `step ${step}: texts still English`);
}

test("language: Italian first, switch to English, kept after a restart, inert on steps 2-4", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "language" };
    const { display, servers } = ctx;
    const home = withHome(t, "orvane-e2e-lang-");
    const folder = makeFolder(path.join(home.dir, "site"), { "index.html": "hi\n" });

    const app = await App.start({ ...ctx, home });
    try {
        assert.deepEqual(await header(app), ITALIAN);
        assert.equal(await app.driver.executeScript("return document.documentElement.lang"), "it");
        await app.click("#btn-lang");
        assert.deepEqual(await header(app), ENGLISH);
        await app.screenshot("01-english-step1");

        // Nothing listens on port 1: the check at step 1 fails at once, explained
        // in English, the back end's own text kept as the detail.
        await app.fillServer({ host: "127.0.0.1", user: "someone", password: "pw", port: "1" });
        await app.click("#btn-next");
        await app.checked();
        assert.equal(await app.currentPanel(), 1);
        assert.deepEqual(await app.connectionResult(), {
            kind: "error",
            lines: [
                "Could not connect to 127.0.0.1:1",
                "The server does not accept connections on this port. Check the port and the protocol.",
                "Detail: Connessione fallita: Connection error: Connection refused (os error 111)",
            ],
        });
        await app.screenshot("02-english-connection-error");

        await app.fillServer({
            user: servers.ORVANE_TEST_USER,
            password: servers.ORVANE_TEST_PASSWORD,
            port: servers.ORVANE_TEST_FTPS_PORT,
            basePath: `/${ctx.unique("lang")}`,
        });
        await app.click("#btn-next");
        await app.checked();
        await assertLanguageInert(app, 2);
        assert.equal(await app.text('.panel[data-panel="2"] h2'), "Select Product");
        await app.chooseProduct("morvale");
        await app.click("#btn-next");
        await assertLanguageInert(app, 3);
        assert.equal(await app.text("#btn-next"), "Start Upload");
        home.queueDialogAnswers(folder);
        await app.click("#select-folder");
        await app.waitShown("#folder-preview");
        assert.equal(await app.text("#file-count"), "Total: 1 file");
        await app.click("#btn-next");
        await app.waitShown("#upload-complete", 60000);
        await assertLanguageInert(app, 4, "New installation");
        const log = await app.logLines();
        assert.equal(log[0].text, "Starting FTPS connection...");
        await app.click("#btn-prev"); // a new installation starts on step 1
        assert.equal(await app.currentPanel(), 1);
        await app.click("#btn-lang");
        assert.equal(await app.text("#btn-lang"), "EN", "usable again on step 1");
        await app.click("#btn-lang");
    } finally {
        await app.stop();
    }

    const again = await App.start({ display, home, scenario: "language" });
    try {
        assert.deepEqual(await header(again), ENGLISH);
        const shot = await again.screenshot("03-english-after-restart");
        assert.equal(pngSize(shot).width, 600);
    } finally {
        await again.stop();
    }
});

test("offline: a host without network shows only the offline screen, in the saved language", async (t) => {
    const display = await Display.start();
    t.after(() => display.stop());
    const home = withHome(t, "orvane-e2e-offline-");

    const offlineScreen = async (scenario, expected) => {
        const app = await App.open({ display, home, scenario, offline: true });
        try {
            await app.waitShown("#offline-overlay");
            assert.equal(await app.driver.executeScript("return navigator.onLine"), false);
            assert.equal(await app.shown(".app"), false);
            assert.equal(await app.text("#offline-overlay h2"), expected.title);
            assert.equal(await app.text("#offline-overlay p"), expected.desc);
            assert.equal(await app.text("#offline-overlay button"), expected.retry);
            // The page stopped at the gate: no start-up, no profiles loaded.
            assert.equal(await app.driver.executeScript("return document.body.getAttribute('data-ready')"), null);
            await app.screenshot("offline-screen");
        } finally {
            await app.stop();
        }
    };

    await offlineScreen("offline-it", {
        title: "Nessuna connessione",
        desc: "Orvane richiede una connessione internet per funzionare.",
        retry: "Riprova",
    });

    // Choose English while online, then start offline again.
    const online = await App.start({ display, home, scenario: "offline" });
    try {
        await online.click("#btn-lang");
        assert.equal(await online.text("#btn-lang"), "IT");
    } finally {
        await online.stop();
    }
    await offlineScreen("offline-en", {
        title: "No connection",
        desc: "Orvane requires an internet connection to work.",
        retry: "Retry",
    });
});
