import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { loadPage, createBridge, settle, deferred } from "./harness.mjs";

// A test_connection answer held back until the test releases it.
function heldAnswer() {
  let release;
  const answer = new Promise((resolve) => (release = resolve));
  return { answer: () => answer, release };
}

async function fillStep1(page, { host = "ftp.example.it", port, protocol, basePath = "" } = {}) {
  if (protocol) page.app.setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", protocol);
  await page.type("ftp-host", host);
  await page.type("ftp-user", "mario");
  await page.type("ftp-pass", "secret");
  if (port !== undefined) await page.type("ftp-port", String(port));
  await page.type("ftp-basepath", basePath);
}

const CERTIFICATE = {
  subject: "CN=localhost",
  issuer: "CN=Orvane Test CA",
  not_before: "2026-12-14T10:00:00Z",
  not_after: "2026-12-16T10:00:00Z",
  sha256: "AB:CD:" + "00:".repeat(29) + "EF",
  problems: ["unknown_issuer"],
};

const refusedCertificate = (certificate = CERTIFICATE) => ({
  ok: false,
  host: "ftp.example.it",
  port: 21,
  protocol: "ftps",
  error: "Upgrade TLS fallito: Secure error: certificate verify failed: unable to get local issuer certificate",
  certificate,
});

const OK = { ok: true, host: "ftp.example.it", port: 21, protocol: "ftps", path_exists: true };

describe("connection check at step 1", () => {
  test("the button sends the step-1 data with the base path, shows a spinner naming host and port, then the result", async () => {
    const held = heldAnswer();
    const bridge = createBridge({ test_connection: held.answer });
    const page = await loadPage({ bridge });
    await fillStep1(page, { host: "  ftp.example.it ", basePath: "public_html//site" });
    await page.click("#btn-test-connection");

    const [call] = bridge.callsOf("test_connection");
    assert.deepEqual(call.args, {
      config: {
        host: "ftp.example.it", username: "mario", password: "secret", port: 21, protocol: "ftps",
        remote_path: "/public_html/site", local_path: "",
      },
    });
    const box = page.byId("connection-result");
    assert.equal(box.hidden, false);
    assert.ok(box.classList.contains("is-waiting"));
    assert.ok(box.querySelector(".spinner"), "a spinner while waiting");
    assert.equal(box.textContent, "Connessione a ftp.example.it:21…");
    assert.equal(page.byId("btn-next").disabled, true, "no second check while one waits");

    held.release({ ...OK, path_exists: false });
    await settle();
    assert.ok(box.classList.contains("is-ok"));
    assert.equal(box.querySelector(".spinner"), null);
    assert.deepEqual([...box.querySelectorAll("p")].map((p) => p.textContent), [
      "Connesso a ftp.example.it:21: accesso riuscito.",
      "Il percorso base /public_html/site non esiste ancora: verrà creato durante l'upload.",
    ]);
    assert.equal(page.state.currentStep, 1, "the button alone does not leave step 1");
    assert.equal(page.byId("btn-next").disabled, false);
    page.close();
  });

  test("Avanti runs the check: a refusal keeps step 1 and shows the reason inline; a success moves on", async () => {
    let answer = { ok: false, host: "ftp.example.it", port: 2222, protocol: "ftp", error: "Login fallito: Invalid response: [421] 421 Too many users." };
    const bridge = createBridge({ test_connection: () => answer });
    const page = await loadPage({ bridge, storedLang: "en" });
    await fillStep1(page, { port: 2222 });
    await page.click("#btn-next");
    assert.equal(page.state.currentStep, 1);
    const box = page.byId("connection-result");
    assert.ok(box.classList.contains("is-error"));
    assert.deepEqual([...box.querySelectorAll("p")].map((p) => p.textContent), [
      "Could not connect to ftp.example.it:2222",
      "Login fallito: Invalid response: [421] 421 Too many users.",
    ]);
    assert.deepEqual(page.messageTexts(), [], "no message box: the result is inline");

    answer = OK;
    await page.click("#btn-next");
    assert.equal(page.state.currentStep, 2);
    assert.equal(bridge.callsOf("test_connection").length, 2);
    page.close();
  });

  test("a server speaking the other protocol is named in the page's language", async () => {
    const cases = [
      // [language, server_speaks, text]
      ["it", "ftp", "Questo server parla FTP, non SFTP: scegli FTP o FTPS"],
      ["en", "ftp", "This server speaks FTP, not SFTP: choose FTP or FTPS"],
      ["it", "ssh", "Questo server parla SFTP, non FTP: scegli SFTP"],
      ["en", "ssh", "This server speaks SFTP, not FTP: choose SFTP"],
    ];
    for (const [lang, speaks, text] of cases) {
      const bridge = createBridge({
        test_connection: { ok: false, error: "whatever the back end said", server_speaks: speaks },
      });
      const page = await loadPage({ bridge, storedLang: lang });
      await fillStep1(page);
      await page.click("#btn-test-connection");
      assert.equal(page.$("#connection-result .connection-result-detail").textContent, text, `${lang} ${speaks}`);
      page.close();
    }
  });

  test("a refusal of a known kind is explained in the page's language, the back end's text kept as detail", async () => {
    const cases = [
      // [language, kind, error, sentence, detail]
      ["it", "wrong_password", "Login fallito: Invalid response: [530] 530 Login incorrect.",
        "Il server ha rifiutato nome utente o password. Controllali e riprova.",
        "Dettaglio: Login fallito: Invalid response: [530] 530 Login incorrect."],
      ["en", "wrong_password", "Login fallito: Invalid response: [530] 530 Login incorrect.",
        "The server refused the username or password. Check them and try again.",
        "Detail: Login fallito: Invalid response: [530] 530 Login incorrect."],
      ["en", "connection_refused", "Connessione fallita: Connection refused (os error 111)",
        "The server does not accept connections on this port. Check the port and the protocol.",
        "Detail: Connessione fallita: Connection refused (os error 111)"],
      ["it", "name_not_found", "Impossibile risolvere l'indirizzo: failed to lookup address information: Name or service not known",
        "Il nome del server non esiste. Controlla l'host.",
        "Dettaglio: Impossibile risolvere l'indirizzo: failed to lookup address information: Name or service not known"],
      ["en", "timed_out", "Connessione SFTP scaduta. Verifica che il server supporti SSH oppure usa FTP.",
        "The server did not answer in time. Check the host, the port and the connection.",
        "Detail: Connessione SFTP scaduta. Verifica che il server supporti SSH oppure usa FTP."],
    ];
    for (const [lang, kind, error, sentence, detail] of cases) {
      const bridge = createBridge({ test_connection: { ok: false, host: "ftp.example.it", port: 21, error, kind } });
      const page = await loadPage({ bridge, storedLang: lang });
      await fillStep1(page);
      await page.click("#btn-test-connection");
      const lines = [...page.byId("connection-result").querySelectorAll("p")].map((p) => p.textContent);
      assert.deepEqual(lines.slice(1), [sentence, detail], `${lang} ${kind}`);
      page.close();
    }
    // No kind, or one the page does not know: the back end's text alone, as it came.
    for (const kind of [undefined, "nobody-knows"]) {
      const bridge = createBridge({ test_connection: { ok: false, error: "Errore TLS: x", kind } });
      const page = await loadPage({ bridge, storedLang: "en" });
      await fillStep1(page);
      await page.click("#btn-test-connection");
      const lines = [...page.byId("connection-result").querySelectorAll("p")].map((p) => p.textContent);
      assert.deepEqual(lines.slice(1), ["Errore TLS: x"], String(kind));
      page.close();
    }
  });

  test("a rejected call and a failed form check never leave step 1", async () => {
    const bridge = createBridge({
      test_connection: () => {
        throw "invalid args `config` for command `test_connection`: invalid value: integer `70000`, expected u16";
      },
    });
    const page = await loadPage({ bridge });
    await page.click("#btn-test-connection");
    assert.equal(bridge.callsOf("test_connection").length, 0, "an empty host is refused before any call");
    assert.deepEqual(page.messageTexts(), ["Inserisci l'indirizzo del server"]);

    await fillStep1(page);
    await page.click("#btn-next");
    assert.equal(page.state.currentStep, 1);
    assert.match(page.text("#connection-result"), /invalid value: integer `70000`/);
    page.close();
  });

  test("the upload screen shows the spinner while the remote check and the login wait", async () => {
    const checked = heldAnswer();
    const uploaded = heldAnswer();
    const bridge = createBridge({ test_connection: OK, check_remote_dir: checked.answer, upload_folder: uploaded.answer, list_folder_contents: ["a.html"] });
    const page = await loadPage({ bridge });
    bridge.answers.open = "/home/me/site";
    await fillStep1(page, { host: "example.it", port: 990 });
    await page.click("#btn-next");
    await page.click('input[name="product"][value="tallix"]');
    await page.click("#btn-next");
    await page.click("#select-folder");
    await page.click("#btn-next");
    const line = page.byId("upload-connecting");
    assert.equal(line.hidden, false);
    assert.equal(line.textContent, "Connessione a example.it:990…");
    assert.ok(line.querySelector(".spinner"));

    checked.release(false);
    await settle();
    assert.equal(line.hidden, false, "the upload's own login waits too");
    bridge.emit("upload-progress", { current: 1, total: 1, filename: "a.html", status: "success" });
    await settle();
    assert.equal(line.hidden, true, "the first file means the login is done");
    uploaded.release(null);
    await settle();
    assert.equal(line.hidden, true);
    page.close();
  });
});

describe("trusting a certificate", () => {
  test("the certificate is shown with its reason; trusting pins its fingerprint and checks again", async () => {
    const answers = [refusedCertificate(), OK];
    const bridge = createBridge({ test_connection: () => answers.shift(), trust_certificate: null });
    const page = await loadPage({ bridge });
    await fillStep1(page);
    page.byId("btn-next").click();
    await settle();

    assert.equal(page.shown("#modal-certificate"), true);
    assert.equal(page.text("#modal-certificate-title"), "Certificato non attendibile");
    assert.equal(page.text("#certificate-intro"), "Il certificato presentato da ftp.example.it:21 non è stato verificato:");
    assert.deepEqual(page.$$("#certificate-problems li").map((li) => li.textContent), [
      "è emesso da un'autorità sconosciuta (o da se stesso)",
    ]);
    const details = page.$$("#certificate-details dt").map((dt) => [dt.textContent, dt.nextElementSibling.textContent]);
    assert.deepEqual(details, [
      ["Soggetto", "CN=localhost"],
      ["Emittente", "CN=Orvane Test CA"],
      ["Valido dal", "2026-12-14T10:00:00Z"],
      ["Valido fino al", "2026-12-16T10:00:00Z"],
      ["Impronta SHA-256", CERTIFICATE.sha256],
    ]);
    assert.equal(page.focused().id, "btn-cancel-certificate", "the safe choice has the focus");
    assert.equal(page.text("#btn-trust-certificate"), "Fidati di questo certificato per questo server");
    assert.equal(page.state.currentStep, 1);

    await page.click("#btn-trust-certificate");
    assert.deepEqual(bridge.callsOf("trust_certificate").map((c) => c.args), [
      { host: "ftp.example.it", port: 21, sha256: CERTIFICATE.sha256 },
    ]);
    assert.equal(page.shown("#modal-certificate"), false);
    assert.equal(bridge.callsOf("test_connection").length, 2, "checked again after trusting");
    assert.equal(page.state.currentStep, 2);
    page.close();
  });

  test("a changed certificate is shown as such with both fingerprints; cancelling pins nothing", async () => {
    const pinned = "11:22:" + "33:".repeat(29) + "44";
    const bridge = createBridge({
      test_connection: refusedCertificate({ ...CERTIFICATE, problems: ["changed"], pinned_sha256: pinned }),
    });
    const page = await loadPage({ bridge, storedLang: "en" });
    await fillStep1(page);
    page.byId("btn-test-connection").click();
    await settle();
    assert.equal(page.text("#modal-certificate-title"), "The server's certificate has changed");
    assert.deepEqual(page.$$("#certificate-problems li").map((li) => li.textContent), ["it is not the certificate you trusted"]);
    const rows = page.$$("#certificate-details dd").map((dd) => dd.textContent);
    assert.ok(rows.includes(CERTIFICATE.sha256) && rows.includes(pinned), rows.join(" | "));
    assert.equal(page.text("#btn-trust-certificate"), "Trust this certificate for this server");

    await page.key("Escape");
    assert.equal(page.shown("#modal-certificate"), false);
    assert.deepEqual(bridge.callsOf("trust_certificate"), []);
    assert.equal(bridge.callsOf("test_connection").length, 1);
    assert.ok(page.byId("connection-result").classList.contains("is-error"));
    page.close();
  });

  test("subject texts from the server are shown as text, never as mark-up", async () => {
    const bridge = createBridge({
      test_connection: refusedCertificate({ ...CERTIFICATE, subject: "CN=<img src=x onerror=alert(1)>" }),
    });
    const page = await loadPage({ bridge });
    await fillStep1(page);
    page.byId("btn-test-connection").click();
    await settle();
    assert.equal(page.$("#certificate-details img"), null);
    assert.equal(page.$("#certificate-details dd").textContent, "CN=<img src=x onerror=alert(1)>");
    page.close();
  });
});

describe("trusting an SSH host key", () => {
  const KEY = { name: "[sftp.example.it]:2222", type: "ssh-ed25519", fingerprint: "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s", key: "AAAAC3NzaC1lZDI1NTE5AAAAIE1aWvMOLl3Hxh2bIYgeL5m5rlJsE4VLq3Xz4tb9ivMI", recorded: [], known_hosts: "/home/me/.ssh/known_hosts" };

  test("first contact shows type and fingerprint and records the key only when trusted", async () => {
    const answers = [{ ok: false, error: "Chiave host sconosciuta: ...", host_key: { ...KEY, status: "unknown" } }, OK];
    const bridge = createBridge({ test_connection: () => answers.shift(), trust_host_key: null });
    const page = await loadPage({ bridge });
    await fillStep1(page, { host: "sftp.example.it", protocol: "sftp", port: 2222 });
    page.byId("btn-next").click();
    await settle();
    assert.equal(page.shown("#modal-host-key"), true);
    assert.equal(page.shown("#modal-host-key-changed"), false);
    assert.match(page.text("#host-key-intro"), /prima connessione a sftp\.example\.it:2222/);
    assert.deepEqual(page.$$("#host-key-details dd").map((dd) => dd.textContent), ["ssh-ed25519", KEY.fingerprint]);

    await page.click("#btn-trust-host-key");
    assert.deepEqual(bridge.callsOf("trust_host_key").map((c) => c.args), [
      { host: "sftp.example.it", port: 2222, key: KEY.key, replace: false },
    ]);
    assert.equal(page.state.currentStep, 2);
    page.close();
  });

  test("a changed key takes a danger dialog, old and new fingerprints, and a deliberate confirmation", async () => {
    const old = { type: "ssh-ed25519", fingerprint: "SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldold0" };
    const answers = [{ ok: false, error: "Chiave host cambiata: ...", host_key: { ...KEY, status: "changed", recorded: [old] } }, OK];
    const bridge = createBridge({ test_connection: () => answers.shift(), trust_host_key: null });
    const page = await loadPage({ bridge, storedLang: "en" });
    await fillStep1(page, { host: "sftp.example.it", protocol: "sftp", port: 2222 });
    page.byId("btn-test-connection").click();
    await settle();

    const dialog = page.$("#modal-host-key-changed .modal");
    assert.equal(page.shown("#modal-host-key-changed"), true);
    assert.ok(dialog.classList.contains("modal-danger"));
    assert.equal(page.text("#modal-host-key-changed-title"), "Warning: the server's key has changed");
    assert.match(page.$("#modal-host-key-changed .trust-danger").textContent, /read your password/);
    const rows = page.$$("#host-key-changed-details dt").map((dt) => [dt.textContent, dt.nextElementSibling.textContent]);
    assert.deepEqual(rows, [
      ["Recorded key", `ssh-ed25519 ${old.fingerprint}`],
      ["New key", `ssh-ed25519 ${KEY.fingerprint}`],
    ]);
    const replace = page.byId("btn-replace-host-key");
    assert.ok(replace.classList.contains("btn-danger"));
    assert.equal(replace.disabled, true, "not without the confirmation");
    assert.equal(page.focused().id, "btn-keep-host-key");
    replace.click();
    await settle();
    assert.deepEqual(bridge.callsOf("trust_host_key"), []);

    const confirm = page.byId("host-key-changed-confirm");
    confirm.checked = true;
    confirm.dispatchEvent(new page.window.Event("change", { bubbles: true }));
    assert.equal(replace.disabled, false);
    await page.click(replace);
    assert.deepEqual(bridge.callsOf("trust_host_key").map((c) => c.args), [
      { host: "sftp.example.it", port: 2222, key: KEY.key, replace: true },
    ]);
    assert.equal(bridge.callsOf("test_connection").length, 2);
    assert.ok(page.byId("connection-result").classList.contains("is-ok"));
    page.close();
  });

  test("the confirmation does not carry over to the next changed key", async () => {
    const changed = { ok: false, error: "Chiave host cambiata: ...", host_key: { ...KEY, status: "changed", recorded: [] } };
    const bridge = createBridge({ test_connection: changed });
    const page = await loadPage({ bridge });
    await fillStep1(page, { protocol: "sftp" });
    page.byId("btn-test-connection").click();
    await settle();
    page.byId("host-key-changed-confirm").checked = true;
    await page.click("#btn-keep-host-key");
    assert.equal(page.shown("#modal-host-key-changed"), false);
    page.byId("btn-test-connection").click();
    await settle();
    assert.equal(page.byId("host-key-changed-confirm").checked, false);
    assert.equal(page.byId("btn-replace-host-key").disabled, true);
    page.close();
  });
});

describe("the other protocol, a server that wants TLS", () => {
  // [protocol tried, port, what the back end found, buttons offered, key of the first line of advice]
  const cases = [
    ["ftps", 51350, { server_speaks: "ssh" }, ["Usa SFTP sulla porta 51350"], "Questo server parla SFTP, non FTP: scegli SFTP"],
    ["sftp", 2121, { server_speaks: "ftp" }, ["Usa FTPS sulla porta 2121", "Usa FTP sulla porta 2121"], "Questo server parla FTP, non SFTP: scegli FTP o FTPS"],
    ["ftp", 2121, { kind: "tls_required", error: "Login fallito: Invalid response: [530] 530 Non-anonymous sessions must use encryption." },
      ["Usa FTPS sulla porta 2121"], "Questo server richiede FTPS (una connessione cifrata): scegli FTPS (TLS)."],
    ["ftp", 21, { kind: "wrong_password", error: "Login fallito: Invalid response: [530] 530 Login incorrect." },
      [], "Il server ha rifiutato nome utente o password. Controllali e riprova."],
  ];
  for (const [protocol, port, found, buttons, advice] of cases) {
    test(`${protocol} on ${port}, ${JSON.stringify(found)}: ${buttons.length} switch button(s)`, async () => {
      let answer = { ok: false, error: "whatever", ...found };
      const bridge = createBridge({ test_connection: () => answer });
      const page = await loadPage({ bridge });
      await fillStep1(page, { protocol, port });
      await page.click("#btn-test-connection");
      const lines = [...page.byId("connection-result").querySelectorAll("p")].map((p) => p.textContent);
      assert.equal(lines[1], advice);
      const offered = page.$$("#connection-actions button");
      assert.deepEqual(offered.map((b) => b.textContent), buttons);
      if (buttons.length === 0) return page.close();

      // The first button: that protocol, the port kept, the old error gone, the test button focused.
      await page.click(offered[0]);
      const switched = offered[0].id.replace("btn-use-", "");
      assert.equal(page.byId("ftp-protocol").value, switched);
      assert.equal(page.byId("ftp-port").value, String(port));
      assert.equal(page.byId("connection-result").hidden, true);
      assert.equal(page.byId("connection-actions").hidden, true);
      assert.equal(page.focused().id, "btn-test-connection");
      answer = OK;
      await page.click("#btn-test-connection");
      assert.equal(bridge.callsOf("test_connection").at(-1).args.config.protocol, switched);
      assert.equal(bridge.callsOf("test_connection").at(-1).args.config.port, port);
      page.close();
    });
  }
});

describe("a running check", () => {
  async function waitingPage(start = "#btn-test-connection") {
    const answer = deferred();
    const bridge = createBridge({ test_connection: () => answer.promise, cancel_test_connection: null });
    const page = await loadPage({ bridge });
    await fillStep1(page);
    page.byId(start.slice(1)).focus();
    await page.key("Enter");
    return { page, bridge, answer };
  }

  for (const [how, start] of [["its button", "#btn-test-connection"], ["Escape", "#btn-next"]]) {
    test(`stops at once with ${how}: the back end is told, the buttons work again, the focus goes back`, async () => {
      const { page, bridge, answer } = await waitingPage(start);
      assert.equal(page.focused().id, "btn-stop-check", "the keyboard user is given the stop button");
      assert.equal(page.byId("btn-stop-check").textContent, "Interrompi");
      if (how === "Escape") await page.key("Escape");
      else await page.click("#btn-stop-check");
      assert.equal(bridge.callsOf("cancel_test_connection").length, 1);
      assert.equal(page.state.connectionCheckRunning, false);
      assert.equal(page.byId("btn-next").disabled, false);
      assert.equal(page.byId("btn-test-connection").disabled, false);
      assert.equal(page.text("#connection-result"), "Verifica di ftp.example.it:21 interrotta.");
      assert.equal(page.focused().id, start.slice(1));
      assert.equal(page.state.currentStep, 1);
      // The answer that comes late changes nothing.
      answer.resolve(OK);
      await settle();
      assert.equal(page.text("#connection-result"), "Verifica di ftp.example.it:21 interrotta.");
      assert.equal(page.state.currentStep, 1);
      page.close();
    });
  }

  test("stops when a tested value changes; a shown result goes when a value changes or a profile is loaded", async () => {
    const { page, bridge, answer } = await waitingPage();
    await page.type("ftp-port", "2121");
    assert.equal(bridge.callsOf("cancel_test_connection").length, 1);
    assert.equal(page.byId("connection-result").hidden, true);
    answer.resolve(OK);
    await settle();
    assert.equal(page.byId("connection-result").hidden, true, "the old values' answer is not shown");

    bridge.answers.test_connection = OK;
    bridge.answers.load_profiles = [];
    page.state.profiles.push({ id: "p1", name: "Altro", host: "localhost", username: "u", password: "p", port: 47180, protocol: "ftp", basePath: "" });
    for (const change of [
      () => page.type("ftp-user", "luigi"),
      () => page.type("ftp-basepath", "/www"),
      async () => {
        await page.click("#ftp-protocol-trigger");
        await page.click('#ftp-protocol-options [data-value="sftp"]');
      },
      () => page.app.loadProfileIntoForm("p1"),
      () => page.app.clearForm(),
    ]) {
      await fillStep1(page, { port: 21, protocol: "ftps" });
      await page.click("#btn-test-connection");
      assert.equal(page.text("#connection-result .connection-result-title"), "Connesso a ftp.example.it:21: accesso riuscito.");
      assert.equal(page.byId("connection-announcer").textContent, "Connesso a ftp.example.it:21: accesso riuscito.");
      await change();
      assert.equal(page.byId("connection-result").hidden, true, String(change));
      assert.equal(page.byId("connection-announcer").textContent, "");
      // Its room stays, so the form under the pointer does not move.
      assert.match(page.byId("connection-check").style.minHeight, /^\d+px$/);
    }
    // Typing a value that was already there (nothing changed) keeps the result.
    await fillStep1(page, { port: 21, protocol: "ftps" });
    await page.click("#btn-test-connection");
    await page.type("ftp-host", "ftp.example.it");
    assert.equal(page.byId("connection-result").hidden, false);
    assert.equal(page.byId("connection-check").style.minHeight, "");
    page.close();
  });
});
