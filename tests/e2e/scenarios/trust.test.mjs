// A certificate the user trusts on purpose: vsftpd's FTPS certificate comes
// from a CA this host does not trust. At step 1 the page shows it (subject,
// issuer, validity, SHA-256, the reason); trusting it pins that certificate
// for the server, and the installation goes through on the pinned certificate.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { assertSameFiles, makeFolder, serverContext } from "../lib/fixtures.mjs";
import { App, fillTestServer, withHome } from "../lib/page.mjs";

function opensslSha256(pem) {
    const line = execFileSync("openssl", ["x509", "-noout", "-fingerprint", "-sha256", "-in", pem], { encoding: "utf8" });
    return line.trim().split("=")[1];
}

test("an untrusted FTPS certificate is shown, trusted for its server, and the upload uses it", async (t) => {
    const ctx = { ...(await serverContext(t)), scenario: "trust-certificate" };
    const { servers } = ctx;
    // Only an unrelated certificate is trusted: the test CA is unknown here.
    const env = { ...ctx.env, SSL_CERT_FILE: servers.ORVANE_TEST_SELFSIGNED_CERT };
    const home = withHome(t, "orvane-e2e-trust-");
    const folder = makeFolder(path.join(home.dir, "site"), { "index.html": "<p>pinned</p>\n", "css/a.css": "a {}\n" });
    const base = ctx.unique("trust");
    const port = servers.ORVANE_TEST_FTPS_PORT;

    const app = await App.start({ ...ctx, env, home });
    try {
        await fillTestServer(app, servers, base, port);
        await app.click("#btn-next");
        await app.checked();
        await app.waitShown("#modal-certificate");
        assert.equal(await app.currentPanel(), 1);
        assert.equal(await app.text("#modal-certificate-title"), "Certificato non attendibile");
        assert.equal(await app.text("#certificate-intro"), `Il certificato presentato da 127.0.0.1:${port} non è stato verificato:`);
        const shown = await app.driver.executeScript(
            "return { problems: [...document.querySelectorAll('#certificate-problems li')].map((li) => li.textContent)," +
                " rows: [...document.querySelectorAll('#certificate-details dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]) };",
        );
        assert.deepEqual(shown.problems, ["è emesso da un'autorità sconosciuta (o da se stesso)"]);
        const sha256 = opensslSha256(servers.ORVANE_TEST_SERVER_CERT);
        assert.deepEqual(
            shown.rows.map(([label]) => label),
            ["Soggetto", "Emittente", "Valido dal", "Valido fino al", "Impronta SHA-256"],
        );
        assert.deepEqual(shown.rows[0], ["Soggetto", "CN=localhost"]);
        assert.deepEqual(shown.rows[1], ["Emittente", "CN=Orvane Test CA"]);
        assert.deepEqual(shown.rows[4], ["Impronta SHA-256", sha256]);
        const refused = await app.connectionResult();
        assert.equal(refused.kind, "error");
        assert.equal(
            refused.lines[1],
            "Il certificato del server non è affidabile: la connessione sicura non è stata stabilita.",
        );
        assert.match(refused.lines[2], /^Dettaglio: Upgrade TLS fallito: Secure error: certificate verify failed: /);
        await app.screenshot("01-untrusted-certificate");

        await app.click("#btn-trust-certificate");
        await app.checked();
        assert.equal(await app.shown("#modal-certificate"), false);
        assert.equal(await app.currentPanel(), 2);
        const pins = path.join(home.dir, ".config/Orvane/trusted_certificates.json");
        assert.equal(fs.statSync(pins).mode & 0o777, 0o600);
        assert.deepEqual(JSON.parse(fs.readFileSync(pins, "utf8")).certificates, [{ host: "127.0.0.1", port: Number(port), sha256 }]);

        await app.chooseProduct("morvale");
        await app.click("#btn-next");
        app.home.queueDialogAnswers(folder);
        await app.click("#select-folder");
        await app.waitShown("#folder-preview");
        await app.click("#btn-next");
        await app.waitShown("#upload-complete", 60000);
        assert.equal(await app.text("#complete-message"), `2 file caricati in /${base}/`);
        assertSameFiles(folder, path.join(servers.ORVANE_TEST_HOME, base));
    } finally {
        await app.stop();
    }
});
