// What a test does with the installer page: real clicks and keystrokes through
// WebDriver, reads of what the page shows, the native dialogs it opened, and
// screenshots kept as artifacts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { ARTIFACTS, By, Home, HostSession, readServers } from "./harness.mjs";

export const TEXT = {
    alertHost: "Inserisci l'indirizzo del server",
    alertPortRange: "La porta deve essere un numero intero tra 1 e 65535",
    alertUser: "Inserisci il nome utente",
    alertPass: "Inserisci la password",
    alertProduct: "Seleziona un prodotto",
    alertCustomPath: "Inserisci il percorso personalizzato",
    alertFolder: "Seleziona la cartella da caricare",
    alertProfileName: "Inserisci un nome per il profilo",
    alertHostUser: "Inserisci almeno host e username",
    alertProfileSaved: "Profilo salvato!",
    alertNoProfiles: "Nessun profilo da esportare",
    alertExported: "Profili esportati!",
    alertNoProfilesFound: "Nessun profilo trovato",
    profileNew: "— Nuovo —",
};

// One running host with its page, for one HOME.
export class App {
    // Every way out but success stops the session: a driver left running
    // holds the test process (and ctest with it) until its time limit.
    // `netns` runs the host on the client side of a test link, `servers` the
    // servers (their servers.env) it reaches there.
    static async start({ display, home, scenario, env = {}, offline = false, netns = null, servers, readyTimeout = 15000 }) {
        const app = await App.open({ display, home, scenario, env, offline, netns });
        try {
            if (!offline) await app.passTheGate(servers);
            await app.ready(readyTimeout);
        } catch (err) {
            await app.stop();
            throw err;
        }
        return app;
    }

    // The host with its page, without waiting for the page's start-up
    // (which never comes when the page stops at the offline screen).
    static async open({ display, home, scenario, env = {}, offline = false, netns = null }) {
        const app = new App();
        app.home = home;
        app.session = await HostSession.start({ display, home, env, offline, netns });
        app.driver = app.session.driver;
        app.shots = path.join(ARTIFACTS, scenario);
        try {
            fs.mkdirSync(app.shots, { recursive: true });
        } catch (err) {
            await app.stop();
            throw err;
        }
        return app;
    }

    // The page marks its body once start-up (language, profiles, handlers) is done.
    // What the page sees of the network is the test's, not the machine's: on
    // a machine without a route out (a loopback-only namespace) the web view
    // says offline and a fresh page stops at the offline screen. There the
    // test does what a user would: it has used the test servers before, so
    // the page's start finds the last server reachable on loopback and goes on.
    async passTheGate(servers = readServers()) {
        let state;
        await this.waitUntil(
            async () =>
                (state = await this.driver.executeScript(
                    "if (document.body && document.body.getAttribute('data-ready') === 'true') return 'ready';" +
                        "const o = document.getElementById('offline-overlay');" +
                        "return o && o.style.display === 'flex' ? 'offline' : '';",
                )) !== "",
            15000,
            "the page neither started nor showed the offline screen",
        );
        if (state !== "offline") return;
        await this.driver.executeScript(
            "localStorage.setItem('orvane-last-server', JSON.stringify({ host: arguments[0], port: Number(arguments[1]) }));" +
                "setTimeout(() => location.reload(), 0);",
            servers.ORVANE_TEST_HOST || "127.0.0.1",
            servers.ORVANE_TEST_FTP_PORT,
        );
    }

    // When it never comes, the failure says whether the page stopped at the
    // offline screen (the web view saw no network, nor the server).
    async ready(timeout = 15000) {
        try {
            // A script that meets a reload (the gate's, just before) is asked again.
            await this.driver.wait(
                async () =>
                    (await this.driver
                        .executeScript("return document.body && document.body.getAttribute('data-ready')")
                        .catch(() => null)) === "true",
                timeout,
            );
        } catch (err) {
            const offline = await this.driver
                .executeScript(
                    "const o = document.getElementById('offline-overlay'); return !!o && o.style.display !== 'none';",
                )
                .catch(() => null);
            throw new Error(
                `page start-up did not finish${offline ? ": it shows the offline screen" : ""} (${err.message})`,
            );
        }
    }

    async stop() {
        await this.session.stop();
    }

    find(css) {
        return this.driver.findElement(By.css(css));
    }

    findAll(css) {
        return this.driver.findElements(By.css(css));
    }

    // Like a user: scroll the element to the middle of the window (clear of the
    // fixed top block and footer), then click it.
    async click(css) {
        await this.clickElement(await this.find(css));
    }

    async clickElement(element) {
        await this.driver.executeScript(
            "arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' })",
            element,
        );
        await element.click();
        await this.settle();
    }

    // Waits until the page's CSS animations and transitions have ended: under
    // Xvfb they may start late, and WebDriver sees a fading element as hidden.
    // Endless animations (none today) would never end and are not waited for.
    // A busy machine can hold a 0.3 s animation for seconds, hence the deadline.
    async settle(timeout = 30000) {
        const running =
            "return document.getAnimations().filter(a => a.playState === 'running' &&" +
            " a.effect.getComputedTiming().iterations !== Infinity)" +
            ".map(a => (a.animationName || a.transitionProperty) + ' on ' +" +
            " (a.effect.target && (a.effect.target.id || a.effect.target.className)))";
        let last = [];
        await this.waitUntil(
            async () => (last = await this.driver.executeScript(running)).length === 0,
            timeout,
            () => `animations still running (${last.join(", ")})`,
        );
    }

    // Waits until every bridge call the page made has been answered, which is
    // when a click's handler has finished: the page counts them on
    // <body data-bridge-calls>.
    async handled(timeout = 20000) {
        await this.waitUntil(
            async () =>
                (await this.driver.executeScript(
                    "return document.body.dataset.bridgeCalls || '0'",
                )) === "0",
            timeout,
            "the page still waits for a bridge call",
        );
    }

    // After a click that checks the connection (or answers a trust dialog): the
    // check and what follows it are over, and so are the page's transitions.
    async checked() {
        await this.handled(60000);
        await this.settle();
    }

    // Polls `condition` until it is true; fails with `what` (a text, or a
    // function giving it at the time of failure) and the time waited.
    async waitUntil(condition, timeout, what) {
        await this.driver.wait(condition, timeout).catch((err) => {
            const text = typeof what === "function" ? what() : what;
            assert.fail(`${text} after ${timeout} ms (${err.message})`);
        });
    }

    async type(css, value) {
        const field = await this.find(css);
        await field.clear();
        if (value !== "") await field.sendKeys(value);
    }

    async value(css) {
        return (await this.find(css)).getAttribute("value");
    }

    // Text as the user sees it (empty for hidden elements). The driver's own
    // getText misses the text of some displayed elements here, so innerText.
    async text(css) {
        return this.elementText(await this.find(css));
    }

    async elementText(element) {
        if (!(await element.isDisplayed())) return "";
        return this.driver.executeScript("return arguments[0].innerText.trim()", element);
    }

    // The element's whole text content, shown or not.
    async content(css) {
        return this.driver.executeScript(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
            css,
        );
    }

    // A node that goes between the look-up and the question (the page
    // reloading, a list redrawn) is not shown: the waits ask again.
    async shown(css) {
        const found = await this.findAll(css);
        if (found.length === 0) return false;
        return found[0].isDisplayed().catch((err) => {
            if (err.name === "StaleElementReferenceError" || err.name === "NoSuchElementError") return false;
            throw err;
        });
    }

    async waitShown(css, timeout = 20000) {
        await this.waitUntil(() => this.shown(css), timeout, `${css} not shown`);
        await this.settle();
    }

    async waitText(css, expected, timeout = 20000) {
        let last;
        await this.waitUntil(
            async () => (last = await this.content(css)) === expected,
            timeout,
            () => `${css}: expected ${JSON.stringify(expected)}, saw ${JSON.stringify(last)}`,
        );
    }

    async currentPanel() {
        return this.driver.executeScript(
            "const p = document.querySelector('.panel.active'); return p ? Number(p.dataset.panel) : 0;",
        );
    }

    async chooseOption(wrapperId, value) {
        await this.click(`#${wrapperId} .custom-select-trigger`);
        await this.click(`#${wrapperId} .custom-select-option[data-value="${value}"]`);
    }

    async chooseProtocol(key) {
        await this.chooseOption("ftp-protocol-wrapper", key);
    }

    // Chooses a profile by its shown name ("— Nuovo —" clears the form).
    async chooseProfile(name) {
        await this.click("#profile-select-trigger");
        const options = await this.findAll("#profile-select-options .custom-select-option");
        for (const option of options) {
            if ((await this.elementText(option)) === name) {
                await this.clickElement(option);
                return;
            }
        }
        assert.fail(`no profile option named ${name}: ${JSON.stringify(await this.profileOptions())}`);
    }

    async profileOptions() {
        return this.driver.executeScript(
            "return [...document.querySelectorAll('#profile-select-options .custom-select-option')]" +
                ".map(o => ({ value: o.getAttribute('data-value'), text: o.textContent, children: o.children.length }));",
        );
    }

    async chooseProduct(key) {
        await this.click(`.product-card:has(input[value="${key}"])`);
    }

    async form() {
        return {
            name: await this.value("#profile-name"),
            host: await this.value("#ftp-host"),
            user: await this.value("#ftp-user"),
            password: await this.value("#ftp-pass"),
            port: await this.value("#ftp-port"),
            protocol: await this.text("#ftp-protocol-trigger .custom-select-value"),
            basePath: await this.value("#ftp-basepath"),
        };
    }

    // The line under the step-1 form: its kind ("waiting", "ok", "error"; "" when
    // hidden) and its texts.
    async connectionResult() {
        return this.driver.executeScript(
            "const box = document.getElementById('connection-result');" +
                "return { kind: box.hidden ? '' : box.className.replace(/.*\\bis-/, '')," +
                " lines: [...box.querySelectorAll('p')].map((p) => p.textContent) };",
        );
    }

    async fillServer({ host, user, password, protocol, port, basePath, name }) {
        if (name !== undefined) await this.type("#profile-name", name);
        if (host !== undefined) await this.type("#ftp-host", host);
        if (user !== undefined) await this.type("#ftp-user", user);
        if (password !== undefined) await this.type("#ftp-pass", password);
        if (protocol !== undefined) await this.chooseProtocol(protocol);
        if (port !== undefined) await this.type("#ftp-port", String(port));
        if (basePath !== undefined) await this.type("#ftp-basepath", basePath);
    }

    // Runs `action` and returns the dialogs the page opened meanwhile: all of
    // them once the page has finished handling it (no bridge call left open).
    async dialogsDuring(action) {
        const before = this.home.dialogs().length;
        await action();
        await this.handled();
        return this.home.dialogs().slice(before);
    }

    // Runs `action` and checks that it showed exactly one message box.
    async expectMessage(action, text, kind = "warning") {
        const shown = await this.dialogsDuring(action);
        assert.deepEqual(
            shown.map((d) => ({ dialog: d.dialog, text: d.text, kind: d.kind, title: d.title })),
            [{ dialog: "message", text, kind, title: "Orvane" }],
        );
    }

    async expectNoDialog(action) {
        assert.deepEqual(await this.dialogsDuring(action), []);
    }

    // Records every value the progress texts take from now on.
    async watchProgress() {
        await this.driver.executeScript(`
            window.__progressSeen = [];
            const read = () => [document.getElementById('progress-percent').textContent,
                                document.getElementById('progress-files').textContent];
            const seen = window.__progressSeen;
            // The counters only: the cancel button and the byte line beside
            // them come and go on their own.
            const observer = new MutationObserver(() => {
                const now = read();
                const last = seen[seen.length - 1];
                if (!last || last[0] !== now[0] || last[1] !== now[1]) seen.push(now);
            });
            for (const target of [document.querySelector('.progress-info'), document.getElementById('progress-bar')])
                observer.observe(target, { subtree: true, childList: true, characterData: true, attributes: true });`);
    }

    async progressSeen() {
        return this.driver.executeScript("return window.__progressSeen");
    }

    // Each row's type and text; a failed file's row also the back end's own
    // text folded below it, as `detail`.
    async logLines() {
        return this.driver.executeScript(`
            return [...document.querySelectorAll('#upload-log .log-row')].map((r) => {
                const type = r.className.replace('log-row', '').trim();
                const folded = r.querySelector('details');
                if (!folded) return { type, text: r.textContent };
                const text = r.textContent.slice(0, r.textContent.length - folded.textContent.length);
                return { type, text, detail: folded.querySelector('.log-detail-text').textContent };
            });`);
    }

    // WebKit answers a screenshot after its next repaint. Painting on the CPU
    // (no compositor), an idle page never repaints, and the screenshot would
    // wait for ever: while it waits, one pixel in the top-left corner, clear
    // of the page's controls, flips between two near-transparent shades every
    // 20 ms, so a repaint always comes. Removed again before the test goes on.
    async screenshot(name) {
        await this.settle();
        await this.driver.executeScript(`
            const pixel = document.createElement("div");
            pixel.id = "e2e-repaint-pixel";
            pixel.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
            let shade = 0;
            pixel.dataset.timer = setInterval(() => {
                shade ^= 1;
                pixel.style.background = shade ? "rgba(0,0,0,0.02)" : "rgba(0,0,0,0.01)";
            }, 20);
            document.documentElement.appendChild(pixel);`);
        // Without its answer the driver takes no other command: a deadline
        // fails the test with a reason instead of holding it.
        let timer;
        const deadline = new Promise((_, reject) => {
            timer = setTimeout(
                () => reject(new Error(`screenshot ${name}: WebKit did not answer within 30 s (no repaint came)`)),
                30000,
            );
        });
        const data = await Promise.race([this.driver.takeScreenshot(), deadline]).finally(() =>
            clearTimeout(timer),
        );
        await this.driver.executeScript(`
            const pixel = document.getElementById("e2e-repaint-pixel");
            clearInterval(Number(pixel.dataset.timer));
            pixel.remove();`);
        const png = Buffer.from(data, "base64");
        fs.writeFileSync(path.join(this.shots, `${name}.png`), png);
        return png;
    }
}

// Step 1's form for the test user on `port` of `servers`, base path /`base`.
export async function fillTestServer(app, servers, base, port) {
    await app.fillServer({
        host: "127.0.0.1",
        user: servers.ORVANE_TEST_USER,
        password: servers.ORVANE_TEST_PASSWORD,
        port,
        basePath: `/${base}`,
    });
}

// Steps 1 to 3 for `folder` into /`base` (the product at the base path), to
// the FTPS server of `servers` or to `port`.
export async function walkToUpload(app, servers, base, folder, port = servers.ORVANE_TEST_FTPS_PORT) {
    await fillTestServer(app, servers, base, port);
    await app.click("#btn-next");
    await app.checked();
    assert.equal(await app.currentPanel(), 2);
    await app.chooseProduct("morvale");
    await app.click("#btn-next");
    app.home.queueDialogAnswers(folder);
    await app.click("#select-folder");
    await app.waitShown("#folder-preview");
}

// From a finished run back to step 1 ("Nuova installazione", everything
// kept; `onStepOne` acts there), to step 3 and "Inizia Upload": the
// destination exists now, so the dialog asks.
export async function startAgain(app, onStepOne = async () => {}) {
    await app.click("#btn-prev");
    assert.equal(await app.currentPanel(), 1);
    await onStepOne();
    await app.click("#btn-next");
    await app.checked();
    await app.click("#btn-next");
    assert.equal(await app.currentPanel(), 3);
    await app.click("#btn-next");
    await app.handled();
    await app.waitShown("#modal-folder-exists");
}

// Width and height of a PNG, from its header.
export function pngSize(png) {
    return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

// A HOME per test, removed afterwards unless the test failed (then kept for its logs).
export function withHome(t, prefix) {
    const home = new Home(prefix);
    t.after(() => {
        if (!process.exitCode) home.remove();
    });
    return home;
}
