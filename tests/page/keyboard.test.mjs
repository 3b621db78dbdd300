// The page from the keyboard: where the focus goes when a step changes, the
// product cards as one radio group, Tab that never leaves the page, Escape
// during an upload, and the language button that says why it is unusable.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { loadPage, createBridge, walkToStep3, deferred } from "./harness.mjs";

const focusedName = (page) => {
  const el = page.focused();
  return el && el.id ? `#${el.id}` : el ? el.tagName.toLowerCase() : "";
};

describe("a step change", () => {
  // [what the user does, the step it ends on]
  const moves = [
    ["Avanti on step 1", async (page) => page.click("#btn-next"), 2],
    ["Avanti on step 2", async (page) => {
      await page.click("#btn-next");
      await page.click('input[name="product"][value="tallix"]');
      await page.click("#btn-next");
    }, 3],
    ["Indietro on step 3", async (page) => {
      await walkToStep3(page);
      await page.click("#btn-prev");
    }, 2],
    ["Inizia Upload on step 3", async (page) => {
      await walkToStep3(page);
      await page.click("#btn-next");
    }, 4],
    ["Annulla in the overwrite dialog", async (page) => {
      page.bridge.answers.check_remote_dir = true;
      await walkToStep3(page);
      await page.click("#btn-next");
      await page.click("#btn-cancel-upload");
    }, 3],
    ["Nuova installazione after a result", async (page) => {
      await walkToStep3(page);
      await page.click("#btn-next");
      page.bridge.emit("upload-complete", { total_files: 0, remote_path: "/" });
      await page.click("#btn-prev");
    }, 1],
  ];
  const headings = { 1: "#server-title", 2: "#product-title", 3: "#folder-title", 4: "#upload-title" };
  for (const [what, act, step] of moves) {
    test(`${what}: the focus goes to step ${step}'s heading, the content starts at its top`, async () => {
      const page = await loadPage({ bridge: createBridge({ load_profiles: [], check_remote_dir: false, upload_folder: null }) });
      await page.type("ftp-host", "ftp.example.it");
      await page.type("ftp-user", "mario");
      await page.type("ftp-pass", "secret");
      page.$(".content").scrollTop = 400;
      await act(page);
      assert.equal(page.state.currentStep, step);
      assert.equal(focusedName(page), headings[step]);
      assert.equal(page.focused().getAttribute("tabindex"), "-1", "the heading is no Tab stop of its own");
      assert.equal(page.$(".content").scrollTop, 0);
      page.close();
    });
  }

  test("Enter on Avanti in step 2 leaves nothing focused that a second Enter would start", async () => {
    const bridge = createBridge({ load_profiles: [], list_folder_contents: [], open: "/home/me/site" });
    const page = await loadPage({ bridge });
    await page.type("ftp-host", "ftp.example.it");
    await page.type("ftp-user", "mario");
    await page.type("ftp-pass", "secret");
    await page.click("#btn-next");
    await page.click('input[name="product"][value="morvale"]');
    page.byId("btn-next").focus();
    await page.key("Enter");
    assert.equal(page.state.currentStep, 3);
    assert.notEqual(page.focused(), page.byId("btn-next"), "the focus left the button that now reads Inizia Upload");
    // A folder chosen meanwhile: a second Enter would have started the upload.
    await page.click("#select-folder");
    page.byId("folder-title").focus();
    await page.key("Enter");
    assert.equal(page.state.currentStep, 3);
    assert.deepEqual(bridge.callsOf("check_remote_dir"), []);
    page.close();
  });
});

describe("the product cards", () => {
  test("are one radio group named by the step's heading", async () => {
    const page = await loadPage();
    const group = page.$(".products");
    assert.equal(group.getAttribute("role"), "radiogroup");
    assert.equal(page.byId(group.getAttribute("aria-labelledby")).textContent, "Seleziona Prodotto");
    const radios = page.$$('.products input[type="radio"]');
    assert.equal(radios.length, 6);
    assert.ok(radios.every((r) => r.name === "product"), "one group: arrows move within it");
    page.close();
  });

  for (const [card, step] of [["tallix", 3], ["custom", 2]]) {
    test(`Enter on the ${card} card chooses it and confirms, as the step button would (step ${step})`, async () => {
      const page = await loadPage();
      await page.type("ftp-host", "ftp.example.it");
      await page.type("ftp-user", "mario");
      await page.type("ftp-pass", "secret");
      await page.click("#btn-next");
      const radio = page.$(`input[name="product"][value="${card}"]`);
      radio.focus();
      await page.key("Enter");
      assert.equal(radio.checked, true);
      assert.equal(page.state.config.product, card);
      assert.equal(page.state.currentStep, step);
      // The custom card without a path is refused with its own text.
      assert.deepEqual(page.messageTexts(), card === "custom" ? ["Inserisci il percorso personalizzato"] : []);
      page.close();
    });
  }
});

describe("Tab", () => {
  test("goes round inside the page: past the last control to the first, and back", async () => {
    const page = await loadPage();
    page.byId("btn-next").focus();
    await page.key("Tab");
    assert.equal(focusedName(page), "#btn-manage-profiles");
    await page.key("Tab", { shiftKey: true });
    assert.equal(focusedName(page), "#btn-next");
    // Between the two, Tab is the browser's own.
    page.byId("ftp-host").focus();
    await page.key("Tab");
    assert.equal(focusedName(page), "#ftp-host");
    page.close();
  });

  test("during an upload the last control is the cancel button, and it is reachable", async () => {
    const upload = deferred();
    const page = await loadPage({ bridge: createBridge({ load_profiles: [], check_remote_dir: false, upload_folder: () => upload.promise }) });
    await walkToStep3(page);
    await page.click("#btn-next");
    page.byId("btn-stop-upload").focus();
    await page.key("Tab");
    assert.equal(focusedName(page), "#btn-manage-profiles");
    await page.key("Tab", { shiftKey: true });
    assert.equal(focusedName(page), "#btn-stop-upload");
    upload.resolve(null);
    await page.key("Shift");
    page.close();
  });

  test("the preview list is a focusable list", async () => {
    const page = await loadPage();
    page.app.showFolderPreview(["a.html", "b.css"]);
    const list = page.byId("file-list");
    assert.equal(list.tabIndex, 0);
    assert.equal(list.getAttribute("role"), "list");
    assert.equal(page.byId(list.getAttribute("aria-labelledby")).textContent, "Contenuto della cartella:");
    assert.deepEqual(page.$$("#file-list .file-row").map((r) => r.getAttribute("role")), ["listitem", "listitem"]);
    page.close();
  });
});

describe("Escape during an upload", () => {
  async function uploading() {
    const upload = deferred();
    const bridge = createBridge({ load_profiles: [], check_remote_dir: false, upload_folder: () => upload.promise, cancel_upload: null });
    const page = await loadPage({ bridge });
    await walkToStep3(page);
    await page.click("#btn-next");
    page.byId("btn-stop-upload").focus();
    return { page, bridge, upload };
  }

  test("asks whether to stop; Escape again or Continua keeps uploading and gives the focus back", async () => {
    const { page, bridge, upload } = await uploading();
    for (const answer of ["Escape", "#btn-keep-uploading"]) {
      await page.key("Escape");
      assert.ok(page.shown("#modal-stop-upload"), answer);
      assert.equal(focusedName(page), "#btn-keep-uploading", "the safe choice has the focus");
      if (answer === "Escape") await page.key("Escape");
      else await page.click(answer);
      assert.equal(page.shown("#modal-stop-upload"), false);
      assert.equal(focusedName(page), "#btn-stop-upload");
    }
    assert.deepEqual(bridge.callsOf("cancel_upload"), []);
    upload.resolve(null);
    await page.key("Shift");
    page.close();
  });

  test("Interrompi stops the upload; the question closes by itself when the upload ends first", async () => {
    const { page, bridge, upload } = await uploading();
    await page.key("Escape");
    await page.click("#btn-stop-confirm");
    assert.equal(page.shown("#modal-stop-upload"), false);
    assert.equal(bridge.callsOf("cancel_upload").length, 1);
    await page.key("Escape");
    assert.equal(page.shown("#modal-stop-upload"), false, "a stop already asked for asks nothing");
    upload.resolve(null);
    await page.key("Shift");
    page.close();

    const second = await uploading();
    await second.page.key("Escape");
    second.page.bridge.emit("upload-complete", { total_files: 0, remote_path: "/" });
    second.upload.resolve(null);
    await second.page.key("Shift");
    assert.equal(second.page.shown("#modal-stop-upload"), false);
    assert.equal(focusedName(second.page), "#result-title", "the result takes the focus the dialog leaves");
    await second.page.key("Escape");
    assert.equal(second.page.shown("#modal-stop-upload"), false, "nothing to stop any more");
    second.page.close();
  });
});

describe("the language button off step 1", () => {
  for (const [lang, why] of [
    ["it", "La lingua si cambia solo al passo 1 (Server)."],
    ["en", "The language can be changed on step 1 (Server) only."],
  ]) {
    test(`says why it is unusable, as a tooltip and to screen readers (${lang})`, async () => {
      const page = await loadPage({ storedLang: lang });
      const button = page.byId("btn-lang");
      const place = page.byId("lang-switch");
      assert.equal(place.title, "");
      assert.equal(button.hasAttribute("aria-describedby"), false);
      for (const step of [2, 3, 4]) {
        page.state.currentStep = step;
        page.app.updateNavigation();
        assert.equal(place.title, why, `step ${step}`);
        assert.equal(page.byId(button.getAttribute("aria-describedby")).textContent, why);
        assert.equal(button.getAttribute("aria-disabled"), "true");
      }
      page.state.currentStep = 1;
      page.app.updateNavigation();
      assert.equal(place.title, "");
      assert.equal(button.hasAttribute("aria-describedby"), false);
      page.close();
    });
  }
});
