// The connection check of step 1 against real servers, and the start on a
// machine with no route out. FTP to vsftpd's FTPS port (a server that wants
// TLS) is explained, and one button switches to FTPS on the same port; a
// result goes when a tested value changes without moving the form. A port
// that takes the connection and never answers: the check is stopped at once
// from the keyboard, and left alone it ends after its 15 s. In a
// loopback-only namespace the page starts when the server used last takes a
// connection, and Riprova follows the machine as it is then. About 30 s.
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";
import { Key } from "selenium-webdriver";
import { Display } from "../lib/harness.mjs";
import { serverContext } from "../lib/fixtures.mjs";
import { focusReport, press } from "../lib/focus.mjs";
import { App, withHome } from "../lib/page.mjs";

// Where an element is on the page.
const boxOf = (app, css) =>
    app.driver.executeScript(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.top), Math.round(r.bottom)];",
        css,
    );

test("a server that wants TLS, a port that never answers, and the stop", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "connection" };
    const { servers } = ctx;
    const home = withHome(t, "orvane-e2e-connection-");
    // Takes every connection and never says a word.
    const silent = net.createServer(() => {});
    await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
    t.after(() => silent.close());
    const ftpsPort = Number(servers.ORVANE_TEST_FTPS_PORT);

    const app = await App.start({ ...ctx, home });
    try {
        await app.fillServer({
            host: "127.0.0.1",
            user: servers.ORVANE_TEST_USER,
            password: servers.ORVANE_TEST_PASSWORD,
            protocol: "ftp",
            port: ftpsPort,
        });
        await app.click("#btn-test-connection");
        await app.checked();
        const refused = await app.connectionResult();
        assert.deepEqual(refused.lines.slice(0, 2), [
            `Connessione a 127.0.0.1:${ftpsPort} non riuscita`,
            "Questo server richiede FTPS (una connessione cifrata): scegli FTPS (TLS).",
        ]);
        assert.equal(refused.lines[2], "Dettaglio: Login fallito: Invalid response: [530] 530 Non-anonymous sessions must use encryption.");
        // The result is in view, above the fixed footer.
        const [, resultBottom] = await boxOf(app, "#connection-actions");
        const [footerTop] = await boxOf(app, ".footer");
        assert.ok(resultBottom <= footerTop, `the result ends at ${resultBottom}, the footer starts at ${footerTop}`);
        // Brought up inside the content area: the window itself did not scroll,
        // the step bar is where it always is (below the 69-pixel header).
        assert.deepEqual(await boxOf(app, ".steps"), [69, 150]);
        assert.equal(await app.driver.executeScript("return document.scrollingElement.scrollTop"), 0);
        await app.screenshot("01-wants-tls");

        // Editing a field removes the result, and the button under the pointer stays where it was.
        const before = await boxOf(app, "#btn-test-connection");
        await app.type("#ftp-basepath", "/x");
        assert.equal((await app.connectionResult()).kind, "");
        assert.deepEqual(await boxOf(app, "#btn-test-connection"), before);
        await app.type("#ftp-basepath", "");
        await app.click("#btn-test-connection");
        await app.checked();
        assert.equal(await app.text("#connection-actions button"), `Usa FTPS sulla porta ${ftpsPort}`);
        await app.click("#connection-actions button");
        assert.equal(await app.text("#ftp-protocol-trigger .custom-select-value"), "FTPS (TLS)");
        assert.equal(await app.value("#ftp-port"), String(ftpsPort));
        assert.equal((await app.connectionResult()).kind, "", "the old error went with the switch");
        await app.click("#btn-test-connection");
        await app.checked();
        assert.deepEqual(await app.connectionResult(), {
            kind: "ok",
            lines: [`Connesso a 127.0.0.1:${ftpsPort}: accesso riuscito.`],
        });

        // A port that never answers: Enter starts the check, the stop button
        // takes the focus, Enter stops it at once.
        const silentPort = silent.address().port;
        await app.chooseProtocol("ftp");
        await app.type("#ftp-port", String(silentPort));
        const test = await app.find("#btn-test-connection");
        await app.driver.executeScript("arguments[0].focus()", test);
        await press(app, Key.ENTER);
        await app.waitShown("#btn-stop-check");
        assert.equal((await focusReport(app)).name, "#btn-stop-check");
        await app.screenshot("02-waiting-with-stop");
        const stoppedAt = Date.now();
        await press(app, Key.ENTER);
        assert.deepEqual(await app.connectionResult(), {
            kind: "stopped",
            lines: [`Verifica di 127.0.0.1:${silentPort} interrotta.`],
        });
        assert.ok(Date.now() - stoppedAt < 2000, "stopped at once");
        assert.equal(await app.find("#btn-next").isEnabled(), true);
        assert.equal((await focusReport(app)).name, "#btn-test-connection", "the focus is back where it started");

        // Left alone, the check ends after its own 15 s.
        const startedAt = Date.now();
        await press(app, Key.ENTER);
        await app.waitUntil(async () => (await app.connectionResult()).kind === "error", 25000, "no end of the check");
        const took = Date.now() - startedAt;
        assert.ok(took >= 15000 && took < 20000, `the check took ${took} ms`);
        const timedOut = await app.connectionResult();
        assert.deepEqual(timedOut.lines.slice(1), [
            "Il server non ha risposto in tempo. Controlla host, porta e la connessione.",
            "Dettaglio: Connessione fallita: nessuna risposta dal server entro 15 secondi",
        ]);
        await app.screenshot("03-timed-out");
    } finally {
        await app.stop();
    }
});

test("no route out: the server used last lets the page start; Riprova asks again", async (t) => {
    const display = await Display.start();
    t.after(() => display.stop());
    const home = withHome(t, "orvane-e2e-gate-");

    // A page that never gets ready does not hold the suite: the session is
    // stopped and the reason is said.
    await assert.rejects(
        App.start({ display, home, scenario: "gate-stuck", offline: true, readyTimeout: 2000 }),
        /page start-up did not finish: it shows the offline screen/,
    );

    const app = await App.open({ display, home, scenario: "gate", offline: true });
    try {
        await app.waitShown("#offline-overlay");
        assert.equal(await app.driver.executeScript("return navigator.onLine"), false);
        // The server used last is one that takes connections in this network:
        // the driver's own port on its loopback.
        const remember = (port) =>
            app.driver.executeScript(
                "localStorage.setItem('orvane-last-server', JSON.stringify({ host: '127.0.0.1', port: arguments[0] }))",
                port,
            );
        await remember(app.session.driverPort);
        await app.click("#offline-retry");
        await app.ready();
        assert.equal(await app.shown("#offline-overlay"), false);
        assert.equal(await app.shown(".app"), true);
        await app.screenshot("01-started-on-loopback");

        // That server gone (a port nothing listens on): the offline screen again.
        const closed = net.createServer();
        await new Promise((resolve) => closed.listen(0, "127.0.0.1", resolve));
        const gonePort = closed.address().port;
        await new Promise((resolve) => closed.close(resolve));
        await remember(gonePort);
        await app.driver.executeScript("setTimeout(() => location.reload(), 0)");
        await app.waitShown("#offline-overlay");
        assert.equal(await app.driver.executeScript("return document.body.getAttribute('data-ready')"), null);
    } finally {
        await app.stop();
    }
});
