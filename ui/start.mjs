// Builds the page in the window `win`: the offline gate first, then the
// bridge, the state and every part of the page, each given the lower parts
// it uses (so no two parts depend on each other), and the start-up sequence.
// Returns the page: its state, `ready` (settled once start-up has finished)
// and its named functions.

import { createLang } from "./lang.mjs";
import { bindBridge, createShowMessage } from "./core/bridge.mjs";
import { createCustomSelects } from "./core/custom-select.mjs";
import { createDialogs } from "./core/dialogs.mjs";
import { hide, show } from "./core/dom.mjs";
import { revealAboveFooter } from "./core/fit.mjs";
import { networkAllowsStart } from "./core/network-gate.mjs";
import { createState } from "./core/state.mjs";
import { createConnectionCheck } from "./connection/check.mjs";
import { createResultLine } from "./connection/result-line.mjs";
import { createTrustDialogs } from "./connection/trust.mjs";
import { createProfileExchange } from "./profiles/exchange.mjs";
import { createProfileForm } from "./profiles/form.mjs";
import { createProfileManager } from "./profiles/manager.mjs";
import { createPasswords } from "./profiles/passwords.mjs";
import { createProfileSelect } from "./profiles/select.mjs";
import { createProfileStore } from "./profiles/store.mjs";
import { createAnnouncer } from "./upload/announcer.mjs";
import { createByteLine } from "./upload/bytes.mjs";
import { createConnectingLine } from "./upload/connecting-line.mjs";
import { createResultFiles } from "./upload/files.mjs";
import { createUploadLog } from "./upload/log.mjs";
import { createUploadPanel } from "./upload/panel.mjs";
import { createUploadPhase } from "./upload/phase.mjs";
import { createResultBlock } from "./upload/result.mjs";
import { createUploadScreen } from "./upload/screen.mjs";
import { createUploadView } from "./upload/view.mjs";
import { createFolderStep } from "./wizard/folder.mjs";
import { createNavigation } from "./wizard/navigation.mjs";
import { createProducts } from "./wizard/products.mjs";
import { getFullRemotePath } from "./wizard/remote-path.mjs";
import { createServerForm } from "./wizard/server-form.mjs";
import { createWizard } from "./wizard/steps.mjs";

// `clock.now()` gives the milliseconds the upload screen paces itself by
// (the window's performance clock unless another is given).
export function startPage(win, { clock = { now: () => win.performance.now() } } = {}) {
  const doc = win.document;
  const state = createState();
  const storage = () => win.localStorage;
  const lang = createLang({ doc, state, storage });
  const { t, setI18n } = lang;

  // No network: only the offline screen, in the saved language; its button
  // reloads the page, which asks again. No handler is installed and no
  // profile is loaded.
  function showOfflineScreen() {
    lang.initLang();
    show(doc.getElementById("offline-overlay"), "flex");
    hide(doc.querySelector(".app"));
  }

  if (win.navigator.onLine === false) {
    const page = { state, offline: true };
    page.ready = networkAllowsStart({ onLine: false, bridge: win.__ORVANE__, storage }).then((allowed) => {
      if (!allowed) {
        showOfflineScreen();
        return undefined;
      }
      page.offline = false;
      return Object.assign(page, buildPage()).ready;
    });
    return page;
  }
  return buildPage();

  // Everything past the gate.
  function buildPage() {
    const bridge = bindBridge(win);
    const showMessage = createShowMessage({ win, bridge });
    const selects = createCustomSelects({ win });
    doc.addEventListener("click", () => selects.closeAllCustomSelects());
    const dialogs = createDialogs({ doc });
    const base = { win, doc, state, bridge, t, setI18n, showMessage };

    // Steps 1 to 3.
    const nav = createNavigation(base);
    const serverForm = createServerForm({ ...base, selects });
    const products = createProducts(base);
    const folder = createFolderStep(base);

    // The connection check that closes step 1.
    const resultLine = createResultLine(base);
    const trust = createTrustDialogs({ ...base, dialogs, resultLine });
    const passwords = createPasswords({ ...base, serverForm });
    const connection = createConnectionCheck({
      ...base,
      form: serverForm,
      resultLine,
      trust,
      onPasswordNeeded: passwords.forgetStoredPassword,
    });

    // Profiles.
    const store = createProfileStore(base);
    const select = createProfileSelect({ ...base, selects, store });
    const profileForm = createProfileForm({ ...base, selects, dialogs, store, select, products, serverForm, passwords });
    const manager = createProfileManager({ ...base, dialogs, store, select, form: profileForm });
    const exchange = createProfileExchange({ ...base, dialogs, store, renderLists: manager.renderLists });

    // Step 4.
    const panel = createUploadPanel(base);
    const bytes = createByteLine({ ...base, clock });
    const log = createUploadLog(base);
    const view = createUploadView({ ...base, clock, panel, bytes, log });
    const upload = createUploadScreen({
      ...base,
      dialogs,
      nav,
      panel,
      bytes,
      view,
      phase: createUploadPhase({ ...base, panel, connecting: createConnectingLine(base) }),
      files: createResultFiles(base),
      announcer: createAnnouncer(base),
      result: createResultBlock({ ...base, view }),
      persistInstallToProfile: store.persistInstallToProfile,
    });

    const wizard = createWizard({ ...base, nav, serverForm, products, folder, connection, upload });

    // The shell shows texts of its own (the menus, the notification at the end
    // of a long upload): it is told the page's language at start and at every change.
    function tellShellLanguage() {
      bridge.invoke("set_language", { language: state.currentLang }).catch(() => {});
    }

    function installHandlers() {
      wizard.install();
      products.install();
      folder.install();
      serverForm.install();
      // A field that takes focus is scrolled into view above the fixed footer.
      doc.querySelector(".content").addEventListener("focusin", (event) => revealAboveFooter(doc, event.target));
      doc.getElementById("btn-lang").addEventListener("click", () => {
        if (state.currentStep !== 1) return;
        lang.toggleLang();
        tellShellLanguage();
        select.renderProfileSelect();
        nav.updateNavigation();
      });
      profileForm.install();
      passwords.install();
      manager.install();
      exchange.install();
      upload.install();
      connection.install();
      trust.install();
      dialogs.install();
    }

    async function startApp() {
      lang.initLang();
      tellShellLanguage();
      await store.loadProfilesFromBackend();
      await passwords.readStoreState();
      installHandlers();
      await upload.subscribeUploadEvents();
      nav.updateNavigation();
      select.renderProfileSelect();
      profileForm.takeFormSnapshot();
      profileForm.selectLastProfile();
      // Lets automated checks wait for a fully started page.
      doc.body.setAttribute("data-ready", "true");
      store.warnUnreadableProfiles();
    }

    const ready =
      doc.readyState === "loading"
        ? new Promise((resolve) => doc.addEventListener("DOMContentLoaded", () => resolve(startApp())))
        : startApp();

    return {
      state,
      config: state.config,
      ready,
      ...lang,
      showMessage,
      updateNavigation: nav.updateNavigation,
      prevStep: nav.prevStep,
      nextStep: wizard.nextStep,
      validateStep: wizard.validateStep,
      validateFtpConfig: serverForm.validateFtpConfig,
      validateProductSelection: products.validateProductSelection,
      validateFolderSelection: folder.validateFolderSelection,
      restoreProductSelection: products.restoreProductSelection,
      selectFolder: folder.selectFolder,
      showFolderPreview: folder.showFolderPreview,
      getFullRemotePath: () => getFullRemotePath(state.config),
      initCustomSelect: selects.initCustomSelect,
      setCustomSelectValue: selects.setCustomSelectValue,
      renderCustomSelectOptions: selects.renderCustomSelectOptions,
      startUpload: upload.startUpload,
      doUpload: upload.doUpload,
      updateProgress: upload.updateProgress,
      showUploadComplete: upload.showUploadComplete,
      addLog: upload.addLog,
      resetUploadUI: upload.resetUploadUI,
      retryUpload: upload.retryUpload,
      uploadFramePending: view.framePending,
      loadProfilesFromBackend: store.loadProfilesFromBackend,
      saveProfilesToBackend: store.saveProfilesToBackend,
      persistInstallToProfile: store.persistInstallToProfile,
      renderProfileSelect: select.renderProfileSelect,
      renderProfileList: manager.renderProfileList,
      loadProfileIntoForm: profileForm.loadProfileIntoForm,
      clearForm: profileForm.clearForm,
      saveCurrentProfile: profileForm.saveCurrentProfile,
      takeFormSnapshot: profileForm.takeFormSnapshot,
      duplicateProfile: manager.duplicateProfile,
      confirmDeleteProfile: manager.confirmDeleteProfile,
      deleteProfile: manager.deleteProfile,
      exportProfiles: exchange.exportProfiles,
      importProfiles: exchange.importProfiles,
    };
  }
}
