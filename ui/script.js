// Orvane page script: wizard, upload screen and profile management.
// Talks to the native side only through the bridge functions bound below.

/* ==================== Bridge ==================== */

let invoke;
let open;
let save;
let message;
let listen;

function bindBridge() {
  const bridge = window.__ORVANE__;
  if (bridge) {
    invoke = (command, args, options) => bridge.invoke(command, args, options);
    open = (options) => bridge.open(options);
    save = (options) => bridge.save(options);
    message = (text, options) => bridge.message(text, options);
    listen = (eventName, callback) => bridge.listen(eventName, callback);
    [invoke, open, save, message] = [invoke, open, save, message].map(counted);
    return;
  }
  // Plain browser: keep the page usable without any native side.
  console.warn("Orvane bridge not available: running without the desktop shell.");
  invoke = async () => [];
  open = async () => null;
  save = async () => null;
  message = async (text) => {
    window.alert(text);
  };
  listen = async () => () => {};
}

// Bridge calls still unanswered, kept on <body data-bridge-calls>: automated
// checks know a click has been handled in full once it is back to 0.
let callsInFlight = 0;
function counted(call) {
  return (...args) => {
    document.body.dataset.bridgeCalls = ++callsInFlight;
    return new Promise((resolve) => resolve(call(...args))).finally(() => {
      document.body.dataset.bridgeCalls = --callsInFlight;
    });
  };
}

async function showMessage(text, kind = "warning") {
  try {
    await message(text, { title: "Orvane", kind });
  } catch (err) {
    console.error("Message box failed:", err);
  }
}

function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

// The plain-language sentence for a failure's kind, as the back end names it
// beside the error text (invoke with { detail: true }); "" when there is none.
const ERROR_KIND_KEYS = {
  wrong_password: "errWrongPassword",
  connection_refused: "errConnectionRefused",
  timed_out: "errTimedOut",
  certificate: "errCertificate",
  host_key: "errHostKey",
  permission_denied: "errPermissionDenied",
  disk_full: "errDiskFull",
  name_not_found: "errNameNotFound",
};

function errorKind(err) {
  return err && typeof err === "object" && typeof err.kind === "string" ? err.kind : "";
}

function errorSentence(err) {
  const kind = errorKind(err);
  return hasOwn(ERROR_KIND_KEYS, kind) ? t(ERROR_KIND_KEYS[kind]) : "";
}

// A failed back-end call in the upload log: the sentence that explains it
// (when its kind is known), then "Error: " and the back end's own text.
function logBackendError(err) {
  const sentence = errorSentence(err);
  if (sentence) addLog(sentence, "error");
  addLog("Error: " + errorText(err), "error");
}

/* ==================== Symbols ==================== */

// Static, trusted mark-up only; never combined with data from outside.
const SVG_OPEN =
  '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"';
const ICONS = {
  chevronLeft: `${SVG_OPEN} width="18" height="18"><path d="M15 18l-6-6 6-6"/></svg>`,
  chevronRight: `${SVG_OPEN} width="18" height="18"><path d="M9 18l6-6-6-6"/></svg>`,
  check: `${SVG_OPEN} width="16" height="16"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg>`,
  cross: `${SVG_OPEN} width="16" height="16"><path d="M6 6l12 12M18 6L6 18"/></svg>`,
  document:
    `${SVG_OPEN} width="16" height="16" stroke-width="1.75"><path d="M6 3h8l4 4v13a1 1 0 0 1-1 1H6` +
    'a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z"/><path d="M14 3v4h4"/></svg>',
  resultCheck: `${SVG_OPEN} width="44" height="44"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg>`,
  resultWarning:
    `${SVG_OPEN} width="44" height="44"><path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 ` +
    '1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/><path d="M12 9v4"/><path d="M12 17h.01"/></svg>',
};

function byId(id) {
  return document.getElementById(id);
}

function show(el, display = "block") {
  el.style.display = display;
}

function hide(el) {
  el.style.display = "none";
}

/* ==================== Wizard state ==================== */

const config = {
  ftp: {
    host: "",
    username: "",
    password: "",
    port: 21,
    protocol: "ftps",
    basePath: "",
  },
  product: "",
  remotePath: "",
  localFolder: "",
};

let currentStep = 1;
const totalSteps = 4;

const productPaths = {
  morvale: "/",
  tallix: "/_tallix/",
  penwick: "/_penwick/",
  rendral: "/_penwick/rendral/",
  oskarn: "/_oskarn/",
  custom: "",
};

const PREVIEW_ROWS = 20;

/* ==================== Custom drop-downs ==================== */

// Each drop-down is a select-only combobox (WAI-ARIA Authoring Practices): the
// trigger keeps the focus and points at the highlighted option with
// aria-activedescendant; the option list is a listbox.

function setSelectOpen(wrapper, isOpen) {
  wrapper.classList.toggle("open", isOpen);
  if (isOpen) chooseDropDirection(wrapper);
  const trigger = wrapper.querySelector(".custom-select-trigger");
  trigger.setAttribute("aria-expanded", isOpen ? "true" : "false");
  if (!isOpen) {
    trigger.removeAttribute("aria-activedescendant");
    wrapper.querySelectorAll(".custom-select-option.active").forEach((o) => o.classList.remove("active"));
  }
}

function closeAllCustomSelects(except) {
  document.querySelectorAll(".custom-select.open").forEach((wrapper) => {
    if (wrapper !== except) setSelectOpen(wrapper, false);
  });
}

function setTriggerText(wrapper, text) {
  const value = wrapper.querySelector(".custom-select-value");
  if (value) value.textContent = text;
}

function markOption(option, chosen) {
  option.classList.toggle("selected", chosen);
  option.setAttribute("aria-selected", chosen ? "true" : "false");
}

function selectOptions(wrapper) {
  const options = [...wrapper.querySelectorAll(".custom-select-option")];
  options.forEach((option, index) => {
    option.id = `${wrapper.id}-option-${index}`;
    option.setAttribute("role", "option");
  });
  return options;
}

function highlightOption(wrapper, option) {
  const trigger = wrapper.querySelector(".custom-select-trigger");
  selectOptions(wrapper).forEach((o) => o.classList.toggle("active", o === option));
  if (!option) return;
  trigger.setAttribute("aria-activedescendant", option.id);
  if (typeof option.scrollIntoView === "function") option.scrollIntoView({ block: "nearest" });
}

function initCustomSelect(wrapperId, selectId, onChange) {
  const wrapper = byId(wrapperId);
  const select = byId(selectId);
  const trigger = wrapper.querySelector(".custom-select-trigger");
  const list = wrapper.querySelector(".custom-select-options");

  const choose = (option) => {
    const key = option.getAttribute("data-value") || "";
    select.value = key;
    setTriggerText(wrapper, option.textContent);
    selectOptions(wrapper).forEach((o) => markOption(o, o === option));
    setSelectOpen(wrapper, false);
    if (onChange) onChange(key);
  };
  const openWith = (pick) => {
    closeAllCustomSelects(wrapper);
    setSelectOpen(wrapper, true);
    const options = selectOptions(wrapper);
    highlightOption(wrapper, pick(options) || options[0]);
  };
  const chosenOf = (options) => options.find((o) => o.classList.contains("selected"));

  // The visible label names the trigger (aria-labelledby) and, as a native
  // label would, moves the focus to it.
  const label = byId(trigger.getAttribute("aria-labelledby") || "");
  if (label) label.addEventListener("click", () => trigger.focus());

  trigger.addEventListener("click", (event) => {
    event.stopPropagation();
    if (wrapper.classList.contains("open")) setSelectOpen(wrapper, false);
    else openWith(chosenOf);
  });

  trigger.addEventListener("keydown", (event) => {
    const isOpen = wrapper.classList.contains("open");
    const options = selectOptions(wrapper);
    const active = options.find((o) => o.classList.contains("active"));
    const at = options.indexOf(active);
    const handled = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (!isOpen) {
      if (event.key === "Enter" || event.key === " " || event.key === "ArrowDown" || event.key === "ArrowUp") {
        handled();
        openWith(chosenOf);
      } else if (event.key === "Home") {
        handled();
        openWith((o) => o[0]);
      } else if (event.key === "End") {
        handled();
        openWith((o) => o[o.length - 1]);
      }
      return;
    }
    switch (event.key) {
      case "ArrowDown":
        handled();
        if (event.altKey) break;
        highlightOption(wrapper, options[Math.min(at + 1, options.length - 1)]);
        break;
      case "ArrowUp":
        handled();
        if (event.altKey) {
          if (active) choose(active);
          break;
        }
        highlightOption(wrapper, options[Math.max(at - 1, 0)]);
        break;
      case "Home":
        handled();
        highlightOption(wrapper, options[0]);
        break;
      case "End":
        handled();
        highlightOption(wrapper, options[options.length - 1]);
        break;
      case "Enter":
      case " ":
        handled();
        if (active) choose(active);
        break;
      case "Escape":
        handled();
        setSelectOpen(wrapper, false);
        break;
      case "Tab":
        setSelectOpen(wrapper, false);
        break;
      default:
        break;
    }
  });

  // Delegated, so options rendered later work without new listeners.
  list.addEventListener("click", (event) => {
    const option = event.target.closest(".custom-select-option");
    if (!option || !list.contains(option)) return;
    choose(option);
    trigger.focus();
  });
}

function setCustomSelectValue(wrapperId, selectId, value) {
  const wrapper = byId(wrapperId);
  const select = byId(selectId);
  const key = value == null ? "" : String(value);
  const options = [...wrapper.querySelectorAll(".custom-select-option")];
  const chosen = options.find((option) => option.getAttribute("data-value") === key);
  // An unknown key changes nothing: the trigger and the value sent stay in step.
  if (!chosen) return;
  select.value = key;
  options.forEach((option) => markOption(option, option === chosen));
  setTriggerText(wrapper, chosen.textContent);
}

function renderCustomSelectOptions(wrapperId, options) {
  const wrapper = byId(wrapperId);
  const list = wrapper.querySelector(".custom-select-options");
  const select = wrapper.querySelector("select");

  list.replaceChildren();
  if (select) select.replaceChildren();
  for (const record of options) {
    const key = record.value == null ? "" : String(record.value);
    const item = document.createElement("div");
    item.className = "custom-select-option";
    item.setAttribute("data-value", key);
    item.textContent = record.text;
    markOption(item, Boolean(record.selected));
    list.appendChild(item);

    if (select) {
      const native = document.createElement("option");
      native.value = key;
      native.textContent = record.text;
      native.selected = Boolean(record.selected);
      select.appendChild(native);
    }
  }

  const shown = options.find((o) => o.selected) || options[0];
  if (shown) {
    setTriggerText(wrapper, shown.text);
    if (select) select.value = shown.value == null ? "" : String(shown.value);
  }
}

/* ==================== Navigation ==================== */

function updateNavigation() {
  document.querySelectorAll(".panel").forEach((panel) => {
    panel.classList.toggle("active", Number(panel.dataset.panel) === currentStep);
  });

  document.querySelectorAll(".step").forEach((step) => {
    const n = Number(step.dataset.step);
    step.classList.remove("active", "completed");
    if (n === currentStep) step.classList.add("active");
    else if (n < currentStep) step.classList.add("completed");
  });

  updatePrevButtonState();

  const next = byId("btn-next");
  if (currentStep === totalSteps) {
    next.style.setProperty("display", "none", "important");
  } else {
    next.style.removeProperty("display");
    next.style.display = "inline-flex";
    const label = document.createElement("span");
    if (currentStep === 3) {
      label.textContent = t("btnStartUpload");
    } else {
      label.setAttribute("data-i18n", "btnNext");
      label.textContent = t("btnNext");
    }
    next.replaceChildren(label);
    next.insertAdjacentHTML("beforeend", ICONS.chevronRight);
  }

  // The language may change only on step 1, so one run's texts share a language.
  const langButton = byId("btn-lang");
  const langUsable = currentStep === 1;
  langButton.style.opacity = langUsable ? "1" : "0.4";
  langButton.style.pointerEvents = langUsable ? "auto" : "none";
  // Still focusable (so it can be found), but announced and acting as unusable.
  langButton.setAttribute("aria-disabled", langUsable ? "false" : "true");
}

function prevStep() {
  if (currentStep > 1) {
    currentStep -= 1;
    updateNavigation();
  }
}

async function nextStep() {
  if (jobRunning) return;
  const stepAtStart = currentStep;
  if (!(await validateStep(stepAtStart))) return;
  // Step 1 is left only with a login that works (connection.js).
  if (stepAtStart === 1 && !(await runConnectionCheck())) return;
  if (stepAtStart === 3) {
    currentStep = 4;
    updateNavigation();
    await startUpload();
  } else if (stepAtStart < 3) {
    currentStep = stepAtStart + 1;
    updateNavigation();
  }
}

/* ==================== Validation ==================== */

async function validateStep(step) {
  switch (step) {
    case 1:
      return validateFtpConfig();
    case 2:
      return validateProductSelection();
    case 3:
      return validateFolderSelection();
    default:
      return true;
  }
}

// The port field holds digits only: empty means 22; anything but digits is
// no port at all (NaN), never a number read from the front of the text.
function parsePort(text) {
  const digits = String(text).trim();
  if (digits === "") return 22;
  if (!/^[0-9]+$/.test(digits)) return NaN;
  return Number(digits);
}

/* ---- inline field errors: the field highlighted, the reason under it ---- */

function fieldErrorId(field) {
  return `${field.id}-error`;
}

function setFieldError(id, key) {
  const field = byId(id);
  const group = field.closest(".form-group") || field.parentElement;
  let note = byId(fieldErrorId(field));
  if (!note) {
    note = document.createElement("p");
    note.id = fieldErrorId(field);
    note.className = "field-error";
    note.setAttribute("role", "alert");
    group.appendChild(note);
  }
  setI18n(note, key);
  field.classList.add("field-invalid");
  field.setAttribute("aria-invalid", "true");
  field.setAttribute("aria-describedby", note.id);
}

function clearFieldError(id) {
  const field = byId(id);
  const note = byId(fieldErrorId(field));
  if (note) note.remove();
  field.classList.remove("field-invalid");
  field.removeAttribute("aria-invalid");
  field.removeAttribute("aria-describedby");
}

// The port's inline error follows what is typed, at once.
function checkPortField() {
  if (isValidPort(parsePort(byId("ftp-port").value))) {
    clearFieldError("ftp-port");
    return true;
  }
  setFieldError("ftp-port", "fieldPort");
  return false;
}

// Keys that would put anything but a digit into the port field are refused.
function onPortBeforeInput(event) {
  if (typeof event.data === "string" && /[^0-9]/.test(event.data)) event.preventDefault();
}

function isValidPort(port) {
  return Number.isInteger(port) && port >= 1 && port <= 65535;
}

const PROTOCOL_KEYS = ["ftps", "ftp", "sftp"];
const DEFAULT_PROTOCOL = "ftps";

function isKnownProtocol(key) {
  return PROTOCOL_KEYS.includes(key);
}

// The protocol the form will send: the drop-down's key, never an unknown one.
function chosenProtocol() {
  const key = byId("ftp-protocol").value;
  return isKnownProtocol(key) ? key : DEFAULT_PROTOCOL;
}

async function validateFtpConfig() {
  const host = byId("ftp-host").value.trim();
  const username = byId("ftp-user").value.trim();
  const password = byId("ftp-pass").value;

  const checks = [
    ["ftp-host", !host, "alertHost"],
    ["ftp-user", !username, "alertUser"],
    ["ftp-pass", !password, "alertPass"],
  ];
  for (const [id, missing] of checks) {
    if (missing) setFieldError(id, "fieldRequired");
    else clearFieldError(id);
  }
  const portOk = checkPortField();
  const firstMissing = checks.find(([, missing]) => missing);
  if (firstMissing) {
    byId(firstMissing[0]).focus();
    await showMessage(t(firstMissing[2]), "warning");
    return false;
  }
  const port = parsePort(byId("ftp-port").value);
  if (!portOk) {
    byId("ftp-port").focus();
    await showMessage(t("alertPortRange"), "warning");
    return false;
  }

  config.ftp.host = host;
  config.ftp.username = username;
  config.ftp.password = password;
  config.ftp.port = port;
  config.ftp.protocol = chosenProtocol();
  config.ftp.basePath = byId("ftp-basepath").value.trim();
  return true;
}

async function validateProductSelection() {
  if (!config.product) {
    await showMessage(t("alertProduct"), "warning");
    return false;
  }
  if (config.product === "custom" && !config.remotePath) {
    await showMessage(t("alertCustomPath"), "warning");
    return false;
  }
  return true;
}

async function validateFolderSelection() {
  if (!config.localFolder) {
    await showMessage(t("alertFolder"), "warning");
    return false;
  }
  return true;
}

/* ==================== Step 1: protocol ==================== */

function onProtocolChosen(protocol) {
  byId("ftp-port").value = protocol === "sftp" ? "22" : "21";
  checkPortField();
}

/* ==================== Fitting the window ==================== */

// The fixed footer covers the bottom of the content area: a focused field
// there is scrolled up until it sits fully above the footer (and below the
// top of the content area).
function revealAboveFooter(el) {
  if (!el || !el.getBoundingClientRect) return;
  const content = document.querySelector(".content");
  const footer = document.querySelector(".footer");
  const margin = 12;
  const box = el.getBoundingClientRect();
  const top = content.getBoundingClientRect().top;
  const bottom = footer ? footer.getBoundingClientRect().top : content.getBoundingClientRect().bottom;
  if (box.bottom + margin > bottom) content.scrollTop += box.bottom + margin - bottom;
  else if (box.top - margin < top) content.scrollTop -= top - (box.top - margin);
}

// An opening drop-down goes upwards when the room below its trigger (down
// to the footer) cannot hold its list but the room above can hold more.
function chooseDropDirection(wrapper) {
  const list = wrapper.querySelector(".custom-select-options");
  const trigger = wrapper.querySelector(".custom-select-trigger");
  if (!list || !trigger) return;
  wrapper.classList.remove("open-up");
  const footer = document.querySelector(".footer");
  const box = trigger.getBoundingClientRect();
  const limit = footer ? footer.getBoundingClientRect().top : window.innerHeight;
  const wanted = Math.min(list.scrollHeight || 0, 200) + 8;
  const below = limit - box.bottom;
  const above = box.top;
  if (below < wanted && above > below) wrapper.classList.add("open-up");
}

/* ==================== Step 2: products ==================== */

function onProductChosen(key) {
  config.product = key;
  config.remotePath = key === "custom" ? "" : productPaths[key] || "";
  const group = document.querySelector(".custom-path-group");
  if (key === "custom") show(group);
  else hide(group);
}

function onCustomPathInput(event) {
  config.remotePath = event.target.value;
}

/* ==================== Step 3: folder ==================== */

async function selectFolder() {
  try {
    const chosen = await open({ directory: true, multiple: false, title: t("folderDialogTitle") });
    if (!chosen || typeof chosen !== "string") return;

    config.localFolder = chosen;
    const line = byId("selected-folder");
    // The path now belongs to this element; a language switch must not overwrite it.
    line.removeAttribute("data-i18n");
    line.textContent = chosen;
    line.classList.add("has-folder");

    const listing = await invoke("list_folder_contents", { path: chosen, withUnreadable: true });
    // The back end answers { files, unreadable }; a plain list where it names nothing else.
    if (Array.isArray(listing)) showFolderPreview(listing);
    else if (listing && Array.isArray(listing.files)) {
      showFolderPreview(listing.files, Array.isArray(listing.unreadable) ? listing.unreadable : []);
    } else showFolderPreview([]);
  } catch (err) {
    console.error("Error selecting folder:", err);
  }
}

function showFolderPreview(files, unreadable = []) {
  show(byId("folder-preview"));
  const list = byId("file-list");
  list.replaceChildren();

  for (const name of files.slice(0, PREVIEW_ROWS)) {
    const row = document.createElement("div");
    row.className = "file-row";
    row.insertAdjacentHTML("afterbegin", ICONS.document);
    const label = document.createElement("span");
    label.textContent = String(name);
    row.appendChild(label);
    list.appendChild(row);
  }

  if (files.length > PREVIEW_ROWS) {
    const more = document.createElement("div");
    more.className = "file-row file-more";
    setI18n(more, "folderMore", { n: files.length - PREVIEW_ROWS });
    list.appendChild(more);
  }

  setI18n(byId("file-count"), "folderTotal", { n: files.length });
  showUnreadable(byId("folder-unreadable"), unreadable);
}

const UNREADABLE_KIND_KEYS = { file: "unreadableFile", folder: "unreadableFolder", link: "unreadableLink" };

// What cannot be read, under a warning: each entry's name, what it is and the
// system's reason. Hidden when there is nothing.
function showUnreadable(box, entries) {
  if (!box) return;
  const list = box.querySelector(".unreadable-list");
  list.replaceChildren();
  if (entries.length === 0) {
    hide(box);
    return;
  }
  setI18n(box.querySelector(".unreadable-title"), "unreadableTitle", { n: entries.length });
  for (const entry of entries) {
    const row = document.createElement("li");
    const name = document.createElement("span");
    name.className = "unreadable-name";
    if (entry && entry.name) name.textContent = String(entry.name);
    else setI18n(name, "unreadableRoot");
    const what = document.createElement("span");
    what.className = "unreadable-kind";
    const kindKey = entry && hasOwn(UNREADABLE_KIND_KEYS, entry.kind) ? UNREADABLE_KIND_KEYS[entry.kind] : "unreadableFile";
    setI18n(what, kindKey);
    const reason = document.createElement("span");
    reason.className = "unreadable-reason";
    reason.textContent = entry && entry.reason ? String(entry.reason) : "";
    row.append(name, " — ", what, reason.textContent ? ": " : "", reason);
    list.appendChild(row);
  }
  show(box);
}

/* ==================== Remote path ==================== */

function getFullRemotePath() {
  let path = `${config.ftp.basePath}${config.remotePath}`.replace(/\/+/g, "/");
  if (!path.startsWith("/")) path = "/" + path;
  return path;
}

/* ==================== Step 4: upload ==================== */

let uploadSuccess = 0;
let uploadErrors = 0;
// Files an update run left out because the server already holds them.
let uploadUnchanged = 0;
// Names of the files reported with an error since the last start, all of
// them: the log keeps only its last rows.
let uploadFailedFiles = [];
let pendingUploadConfig = null;
// What the back button does: "back" one step, or "new" installation after a result.
let prevButtonRole = "back";
// True from the start of a check until the upload call settles (or the
// overwrite is refused): back, the step button and retry are inert meanwhile,
// so there is never a second job.
let jobRunning = false;

function setJobRunning(running) {
  jobRunning = running;
  updatePrevButtonState();
  byId("btn-retry-upload").disabled = running;
}

function updatePrevButtonState() {
  const button = byId("btn-prev");
  button.disabled = jobRunning || (prevButtonRole === "back" && currentStep === 1);
}

function getUploadConfig() {
  return {
    host: config.ftp.host,
    username: config.ftp.username,
    password: config.ftp.password,
    port: config.ftp.port,
    protocol: config.ftp.protocol,
    remote_path: getFullRemotePath(),
    local_path: config.localFolder,
  };
}

// The status line under the heading; "error" and "success" colour it.
function setUploadStatus(text, tone = "") {
  const status = byId("upload-status");
  status.textContent = text;
  status.classList.toggle("status-error", tone === "error");
  status.classList.toggle("status-success", tone === "success");
}

// The panel's heading follows the run: in progress, complete, failed.
function setUploadHeading(key) {
  const heading = byId("upload-title");
  heading.setAttribute("data-i18n", key);
  heading.textContent = t(key);
  heading.classList.toggle("title-error", key === "uploadTitleFailed" || key === "uploadTitleErrors");
}

function hideNextButton() {
  byId("btn-next").style.setProperty("display", "none", "important");
}

function folderBaseName(path) {
  const trimmed = String(path).replace(/[\\/]+$/, "");
  const pieces = trimmed.split(/[\\/]/);
  return pieces[pieces.length - 1];
}

function setProgressBar(percent) {
  byId("progress-fill").style.width = `${percent}%`;
  byId("progress-percent").textContent = `${percent}%`;
  const bar = byId("progress-bar");
  bar.setAttribute("aria-valuenow", String(percent));
  bar.setAttribute("aria-valuetext", `${percent}%`);
}

/* Screen readers hear the per-file results through a polite live region, at
   most once a second however fast the files go; the latest summary (a text,
   or a function giving it) wins. */
const ANNOUNCE_INTERVAL_MS = 1000;
let lastAnnouncedAt = -Infinity;
let announceTimer = null;
let pendingAnnouncement = null;

function announce(text) {
  pendingAnnouncement = text;
  if (announceTimer !== null) return;
  const wait = Math.max(0, lastAnnouncedAt + ANNOUNCE_INTERVAL_MS - Date.now());
  announceTimer = setTimeout(flushAnnouncement, wait);
}

function flushAnnouncement() {
  announceTimer = null;
  if (pendingAnnouncement === null) return;
  const text = typeof pendingAnnouncement === "function" ? pendingAnnouncement() : pendingAnnouncement;
  byId("upload-announcer").textContent = text;
  pendingAnnouncement = null;
  lastAnnouncedAt = Date.now();
}

function clearAnnouncements() {
  if (announceTimer !== null) clearTimeout(announceTimer);
  announceTimer = null;
  pendingAnnouncement = null;
  byId("upload-announcer").textContent = "";
}

// Worded only when it is read out, not for every file.
function announceProgress(current, total) {
  const counts = { ok: uploadSuccess, errors: uploadErrors, current, total };
  announce(() => t("progressAnnounce", counts));
}

function setPrevButton(role) {
  prevButtonRole = role;
  const button = byId("btn-prev");
  const label = document.createElement("span");
  if (role === "new") {
    label.textContent = t("btnNewInstall");
  } else {
    label.setAttribute("data-i18n", "btnBack");
    label.textContent = t("btnBack");
  }
  button.innerHTML = ICONS.chevronLeft;
  button.appendChild(label);
  updatePrevButtonState();
}

function onPrevClick() {
  if (jobRunning) return;
  if (prevButtonRole === "new") {
    currentStep = 1;
    updateNavigation();
    resetUploadUI();
  } else {
    prevStep();
  }
}

/* The upload log and progress texts do the same work per event however many
   files an upload has: events only record what changed, and the screen
   catches up in one animation frame (counters, bar, status, new log rows, one
   scroll to the end), at most every UPLOAD_VIEW_INTERVAL_MS: often enough to
   look live, rarely enough to leave the machine to the upload (each catch-up
   costs the web process a repaint, about 13 ms of CPU without a GPU, so the
   page's cost follows the upload's duration, not its file count). The log keeps
   its last LOG_ROW_LIMIT rows, under a line that counts the earlier ones.
   Building and laying out rows is most of a catch-up's cost (about 25 us a
   row), and a fast upload would rebuild the whole log every frame: so the log
   takes up to LOG_ROWS_PER_FRAME rows in any frame, and more only once
   LOG_CATCH_UP_MS have passed since it last did. A slow upload's rows show in
   the frame after they come; a fast one's scroll by once a second, which is as
   fast as anyone could read them. */
const LOG_ROW_LIMIT = 500;
const UPLOAD_VIEW_INTERVAL_MS = 200;
const LOG_ROWS_PER_FRAME = 100;
const LOG_CATCH_UP_MS = 1000;

const uploadView = {
  frame: null, // the pending wait and frame request, or null
  shownAt: -Infinity, // performance.now() of the last catch-up
  logShownAt: -Infinity, // performance.now() of the last catch-up that took more than LOG_ROWS_PER_FRAME rows
  scroll: null, // the frame request of a scroll to the log's end, or null
  progress: null, // latest { current, total, filename } not yet shown
  files: [], // [status, filename] of file rows not yet shown, oldest first
  rows: 0, // rows in the log
  earlier: 0, // rows dropped from its top
};

function logRowClass(type) {
  return `log-${type} log-row`;
}

function newLogRow(type) {
  const row = document.createElement("div");
  row.className = logRowClass(type);
  return row;
}

// The check or cross symbol of a file row, parsed once and then cloned.
const fileRowSymbols = {};
function fileRowSymbol(status) {
  const key = status === "success" || status === "unchanged" ? "check" : "cross";
  if (!fileRowSymbols[key]) {
    const holder = document.createElement("template");
    holder.innerHTML = ICONS[key];
    fileRowSymbols[key] = holder.content.firstChild;
  }
  return fileRowSymbols[key].cloneNode(true);
}

// "✕ css/style.css — 553 Could not create file.": the reason, when the back
// end gave one, after the name. Where the back end also named what the failure
// means (its kind), the plain sentence comes first and its own text follows:
// "✕ big.bin — The server has run out of space. (552 Disk full)".
function fileRowText(filename, reason, kind) {
  const sentence = errorSentence({ kind });
  if (sentence && reason) return `${filename} — ${sentence} (${reason})`;
  if (sentence || reason) return `${filename} — ${sentence || reason}`;
  return filename;
}

function newFileRow(status, filename, reason, kind) {
  const row = newLogRow(status);
  const name = document.createElement("span");
  name.textContent = fileRowText(filename, reason, kind);
  row.append(fileRowSymbol(status), name);
  return row;
}

// Makes the file row `row` show another file: the same nodes, new texts.
function refillFileRow(row, status, filename, reason, kind) {
  const className = logRowClass(status);
  if (row.className !== className) {
    row.firstChild.replaceWith(fileRowSymbol(status));
    row.className = className;
  }
  row.lastChild.textContent = fileRowText(filename, reason, kind);
  return row;
}

function isFileRow(row) {
  return row.childNodes.length === 2 && row.lastChild.nodeName === "SPAN";
}

// A row for the file `entry` ([status, filename, reason, kind]): while the log
// is full, its oldest file row moves to the end with the new texts, so that a
// fast upload does not build and throw away thousands of nodes a second.
function fileRowFor(log, entry, counts) {
  if (uploadView.rows + counts.added >= LOG_ROW_LIMIT && counts.reused < uploadView.rows) {
    // Taken out of the log, so the next oldest comes first the next time.
    const oldest = oldestLogRow(log);
    if (oldest && isFileRow(oldest)) {
      counts.reused += 1;
      return refillFileRow(oldest, ...entry);
    }
  }
  counts.added += 1;
  return newFileRow(...entry);
}

// The log's oldest row, below the line of earlier rows.
function oldestLogRow(log) {
  const row = log.firstElementChild;
  return row && row.classList.contains("log-earlier") ? row.nextElementSibling : row;
}

// Appends rows (a node or fragment holding `count` rows), drops the oldest
// beyond the limit and keeps the count of earlier lines on top.
function appendLogRows(rows, count) {
  const log = byId("upload-log");
  log.appendChild(rows);
  uploadView.rows += count;
  let marker = log.firstElementChild;
  if (!marker || !marker.classList.contains("log-earlier")) marker = null;
  while (uploadView.rows > LOG_ROW_LIMIT) {
    log.removeChild(oldestLogRow(log));
    uploadView.rows -= 1;
    uploadView.earlier += 1;
  }
  if (uploadView.earlier > 0) {
    if (!marker) {
      marker = document.createElement("div");
      marker.className = "log-info log-earlier";
      log.prepend(marker);
    }
    marker.textContent = t("uploadLogEarlier", { n: uploadView.earlier });
  }
}

function scrollLogToEnd() {
  const log = byId("upload-log");
  log.scrollTop = log.scrollHeight;
}

// Runs `action` in the next animation frame (at once where there are none).
// Returns the request, for cancelAnimationFrame, or null.
function inNextFrame(action) {
  if (typeof window.requestAnimationFrame !== "function") {
    action();
    return null;
  }
  return window.requestAnimationFrame(action);
}

// Outside a frame, the scroll waits for the next one: reading the height now
// would lay the page out once here and once more when it paints.
function scrollLogToEndSoon() {
  if (uploadView.scroll !== null) return;
  uploadView.scroll = inNextFrame(() => {
    uploadView.scroll = null;
    scrollLogToEnd();
  });
}

function cancelLogScroll() {
  if (uploadView.scroll === null) return;
  window.cancelAnimationFrame(uploadView.scroll);
  uploadView.scroll = null;
}

// Whether the log takes its pending rows now: a few at any frame, many only
// once LOG_CATCH_UP_MS have passed since it last took many.
function logRowsDue(now) {
  const pending = uploadView.files.length;
  return pending > 0 && (pending <= LOG_ROWS_PER_FRAME || now - uploadView.logShownAt >= LOG_CATCH_UP_MS);
}

// Shows what the events recorded. In a frame (`inFrame`), the log takes its
// rows when they are due and scrolls at once; otherwise (the upload's end, a
// cancel, a line of its own) it takes them all and scrolls in the next frame.
function showPendingProgress(inFrame) {
  if (byteView.dirty) showBytes();
  const progress = uploadView.progress;
  if (progress) {
    const { current, total, filename } = progress;
    setProgressBar(total > 0 ? Math.round((current / total) * 100) : 0);
    setI18n(byId("progress-files"), "progressFiles", { current, total });
    if (!cancelRequested) setUploadStatus(t("uploadFile", { file: filename }));
    uploadView.progress = null;
  }
  const files = uploadView.files;
  const now = performance.now();
  if (inFrame ? logRowsDue(now) : files.length > 0) {
    if (files.length > LOG_ROWS_PER_FRAME) uploadView.logShownAt = now;
    // Rows that would be dropped at once are never built.
    const first = Math.max(0, files.length - LOG_ROW_LIMIT);
    uploadView.earlier += first;
    const log = byId("upload-log");
    const fragment = document.createDocumentFragment();
    const counts = { added: 0, reused: 0 };
    for (let i = first; i < files.length; i++) fragment.appendChild(fileRowFor(log, files[i], counts));
    uploadView.files = [];
    // Reused rows left the log for the fragment: they come back at its end.
    uploadView.rows -= counts.reused;
    uploadView.earlier += counts.reused;
    appendLogRows(fragment, files.length - first);
    if (inFrame) {
      cancelLogScroll();
      scrollLogToEnd();
    } else {
      scrollLogToEndSoon();
    }
  }
}

function onUploadFrame() {
  uploadView.frame = null;
  uploadView.shownAt = performance.now();
  showPendingProgress(true);
  // Rows not yet due wait for a later frame, whether or not more events come.
  if (uploadView.files.length > 0) requestUploadFrame();
}

function requestUploadFrame() {
  if (uploadView.frame !== null) return;
  const frame = {};
  uploadView.frame = frame;
  const inFrame = () => {
    frame.timer = undefined;
    frame.raf = inNextFrame(onUploadFrame);
  };
  const wait = uploadView.shownAt + UPLOAD_VIEW_INTERVAL_MS - performance.now();
  if (wait > 0) frame.timer = setTimeout(inFrame, wait);
  else inFrame();
}

function cancelUploadFrame() {
  const frame = uploadView.frame;
  if (frame === null) return;
  if (frame.timer !== undefined) clearTimeout(frame.timer);
  if (frame.raf != null) window.cancelAnimationFrame(frame.raf);
  uploadView.frame = null;
}

// Shows at once what waits for the next frame.
function flushUploadView() {
  cancelUploadFrame();
  showPendingProgress(false);
}

function clearUploadLog() {
  cancelUploadFrame();
  cancelLogScroll();
  uploadView.logShownAt = -Infinity;
  uploadView.progress = null;
  uploadView.files = [];
  uploadView.rows = 0;
  uploadView.earlier = 0;
  uploadFailedFiles = [];
  byId("upload-log").replaceChildren();
}

function addLog(text, type = "info", html = false) {
  flushUploadView();
  const row = newLogRow(type);
  if (html) row.innerHTML = text;
  else row.textContent = text;
  appendLogRows(row, 1);
  scrollLogToEndSoon();
}

/* Bytes, throughput and time left. The rate is taken over the last few
   seconds of samples, so one slow or fast moment does not swing the estimate. */
const RATE_WINDOW_MS = 5000;
const RATE_SAMPLE_GAP_MS = 100;
const byteView = { samples: [], done: 0, total: 0, known: false, dirty: false };

// The page's clock for the rate (tests replace it).
function uploadClock() {
  return performance.now();
}

function resetByteView() {
  byteView.samples = [];
  byteView.done = 0;
  byteView.total = 0;
  byteView.known = false;
  byteView.dirty = false;
  const line = byId("progress-bytes");
  line.textContent = "";
  hide(line);
}

function noteBytes(done, total) {
  if (!Number.isFinite(done) || !Number.isFinite(total)) return;
  const now = uploadClock();
  const samples = byteView.samples;
  const last = samples[samples.length - 1];
  // One sample per gap bounds the list, however fast the events come.
  if (last && now - last[0] < RATE_SAMPLE_GAP_MS && samples.length > 1) last[1] = done;
  else samples.push([now, done]);
  while (samples.length > 2 && now - samples[1][0] >= RATE_WINDOW_MS) samples.shift();
  byteView.done = done;
  byteView.total = total;
  byteView.known = true;
  byteView.dirty = true;
  requestUploadFrame();
}

// Bytes per second over the window; null until half a second has been seen.
function smoothedRate() {
  const samples = byteView.samples;
  if (samples.length < 2) return null;
  const [t0, b0] = samples[0];
  const [t1, b1] = samples[samples.length - 1];
  if (t1 - t0 < 500) return null;
  return ((b1 - b0) * 1000) / (t1 - t0);
}

function formatBytes(bytes) {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  const locale = currentLang === "it" ? "it-IT" : "en-US";
  return `${value.toLocaleString(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits })} ${units[unit]}`;
}

// "0:42", "12:05", "1:02:09".
function formatDuration(seconds) {
  const whole = Math.max(0, Math.round(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const sec = String(whole % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

function showBytes() {
  byteView.dirty = false;
  if (!byteView.known) return;
  const parts = [t("uploadBytes", { done: formatBytes(byteView.done), total: formatBytes(byteView.total) })];
  const rate = smoothedRate();
  if (rate !== null && rate > 0 && byteView.done < byteView.total) {
    parts.push(t("uploadRate", { rate: formatBytes(rate) }));
    parts.push(t("uploadTimeLeft", { time: formatDuration((byteView.total - byteView.done) / rate) }));
  }
  const line = byId("progress-bytes");
  line.textContent = parts.join(" · ");
  show(line);
}

/* Cancel and resume. The cancel asks the back end to stop; the outcome comes
   as "upload-cancelled" and as the upload call's error of kind "cancelled". */
let cancelShown = false;
// From the cancel button until the job ends: the status line keeps saying so.
let cancelRequested = false;

function setStopButton(visible) {
  const button = byId("btn-stop-upload");
  button.disabled = false;
  if (visible) show(button, "inline-flex");
  else hide(button);
}

async function cancelUpload() {
  const button = byId("btn-stop-upload");
  if (!jobRunning || button.disabled) return;
  button.disabled = true;
  cancelRequested = true;
  flushUploadView();
  setUploadStatus(t("uploadCancelling"));
  try {
    await invoke("cancel_upload", {});
  } catch (err) {
    button.disabled = false;
    cancelRequested = false;
    logBackendError(err);
  }
}

function showUploadCancelled(payload) {
  if (cancelShown) return;
  cancelShown = true;
  const data = payload || {};
  flushUploadView();
  setStopButton(false);
  setUploadConnecting(false);
  setUploadStatus(t("uploadCancelled"), "error");
  setUploadHeading("uploadTitleCancelled");
  show(byId("upload-complete"));
  const icon = byId("result-icon");
  icon.innerHTML = ICONS.resultWarning;
  icon.classList.add("warning");
  setI18n(byId("result-title"), "uploadCancelled");
  const done = Number.isInteger(data.done) ? data.done : uploadSuccess + uploadErrors;
  const message = byId("complete-message");
  if (Number.isInteger(data.total)) setI18n(message, "uploadCancelledFiles", { done, total: data.total });
  else message.textContent = "";
  showFailedFiles([]);
  hide(byId("btn-retry-upload"));
  const resume = byId("btn-resume-upload");
  show(resume, "inline-flex");
  addLog(t("uploadCancelled"), "info");
  setPrevButton("new");
  announce(`${byId("result-title").textContent} ${message.textContent}`);
  if (typeof resume.focus === "function") resume.focus();
}

// Sends the same upload again in update mode: what already arrived whole is
// not sent again. The request is built anew, so no password is kept between runs.
async function resumeUpload() {
  if (jobRunning) return;
  resetUploadUI();
  setJobRunning(true);
  hideNextButton();
  const stepFour = document.querySelector('.step[data-step="4"]');
  if (stepFour) {
    stepFour.classList.remove("completed");
    stepFour.classList.add("active");
  }
  const folderName = folderBaseName(config.localFolder);
  if (folderName) {
    byId("upload-folder-name").textContent = folderName;
    show(byId("upload-folder-badge"), "inline-flex");
  }
  addLog(t("uploadDestination", { path: getFullRemotePath() }), "info");
  await doUpload({ ...getUploadConfig(), update: "changed" });
}

// With { update: "changed" } only what changed is sent, and an existing
// destination asks nothing (retry and resume run this way).
async function startUpload(options = {}) {
  if (jobRunning) return;
  setJobRunning(true);
  uploadSuccess = 0;
  uploadErrors = 0;
  uploadUnchanged = 0;
  hideNextButton();

  const folderName = folderBaseName(config.localFolder);
  const badge = byId("upload-folder-badge");
  if (folderName) {
    byId("upload-folder-name").textContent = folderName;
    show(badge, "inline-flex");
  } else {
    hide(badge);
  }

  setUploadStatus(t("uploadVerifying"));
  setUploadHeading("uploadTitle");
  clearUploadLog();
  resetByteView();
  hide(byId("upload-complete"));
  hide(byId("btn-retry-upload"));
  hide(byId("btn-resume-upload"));

  addLog(t("uploadStarting", { protocol: String(config.ftp.protocol).toUpperCase() }), "info");
  const fullPath = getFullRemotePath();
  const request = getUploadConfig();
  addLog(t("uploadDestination", { path: fullPath }), "info");
  const update = options.update === "changed";

  let exists;
  setUploadConnecting(true);
  try {
    exists = await invoke("check_remote_dir", { config: request }, { detail: true });
  } catch (err) {
    logBackendError(err);
    setUploadStatus(t("uploadErrorConnection"), "error");
    setUploadHeading("uploadTitleFailed");
    setJobRunning(false);
    return;
  } finally {
    setUploadConnecting(false);
  }

  if (exists === true && update) {
    await doUpload({ ...request, update: "changed" });
    return;
  }
  if (exists === true) {
    pendingUploadConfig = request;
    fillFolderExistsMessage(fullPath);
    openDialog("modal-folder-exists");
    return;
  }
  await doUpload(request);
}

// The path goes in bold as a text node: it can never become mark-up.
function fillFolderExistsMessage(path) {
  const target = byId("folder-exists-msg");
  const text = t("folderExistsMsg");
  const marker = "{path}";
  const at = text.indexOf(marker);
  target.replaceChildren();
  if (at === -1) {
    target.textContent = text;
    return;
  }
  const bold = document.createElement("strong");
  bold.textContent = path;
  target.append(text.slice(0, at), bold, text.slice(at + marker.length));
}

// The dialog's two ways on: every file, or only what changed ("update":"changed").
async function confirmOverwrite(update) {
  closeDialog("modal-folder-exists");
  const request = pendingUploadConfig;
  if (!request) return;
  try {
    await doUpload(update === "changed" ? { ...request, update: "changed" } : request);
  } finally {
    if (pendingUploadConfig === request) pendingUploadConfig = null;
  }
}

// The dialog's cancel button, Escape and a click on its backdrop all end here:
// the pending request (password included) is dropped.
function cancelOverwrite() {
  pendingUploadConfig = null;
  setJobRunning(false);
  currentStep = 3;
  updateNavigation();
  closeDialog("modal-folder-exists", byId("btn-next"));
  addLog(t("uploadCancelled"), "info");
}

async function doUpload(request) {
  setUploadStatus(t("uploadConnecting"));
  addLog(t("uploadInProgress"), "info");
  setUploadConnecting(true);
  cancelShown = false;
  cancelRequested = false;
  setStopButton(true);
  // The desktop notification at the end of a long run speaks the page's language
  // (which stays as it is until the run ends: it may change on step 1 only).
  invoke("set_language", { language: currentLang }).catch(() => {});
  try {
    await invoke("upload_folder", { config: request }, { detail: true });
  } catch (err) {
    if (errorKind(err) === "cancelled") {
      // Stopped before any file was listed, or the event came first: either way once.
      showUploadCancelled(null);
    } else {
      logBackendError(err);
      setUploadStatus(t("uploadErrorUpload"), "error");
      setUploadHeading("uploadTitleFailed");
    }
  } finally {
    setStopButton(false);
    setUploadConnecting(false);
    setJobRunning(false);
  }
}

function updateProgress(current, total, filename, status, reason, bytesDone, bytesTotal, kind) {
  setUploadConnecting(false); // logged in: files are moving
  noteBytes(bytesDone, bytesTotal);
  if (status === "success") uploadSuccess += 1;
  else if (status === "unchanged") uploadUnchanged += 1;
  else {
    uploadErrors += 1;
    uploadFailedFiles.push(String(filename));
  }
  uploadView.progress = { current, total, filename };
  const text = (value) => (typeof value === "string" ? value : "");
  uploadView.files.push([status, String(filename), text(reason), text(kind)]);
  // Bounded while no frame comes (a hidden window): only the last rows can show.
  if (uploadView.files.length >= 2 * LOG_ROW_LIMIT) {
    uploadView.earlier += uploadView.files.length - LOG_ROW_LIMIT;
    uploadView.files = uploadView.files.slice(-LOG_ROW_LIMIT);
  }
  requestUploadFrame();
  announceProgress(current, total);
}

// The result's complete list of failed files, below its message.
function showFailedFiles(names) {
  let box = byId("failed-files");
  if (names.length === 0) {
    if (box) hide(box);
    return;
  }
  if (!box) {
    box = document.createElement("details");
    box.id = "failed-files";
    box.className = "failed-files";
    box.append(document.createElement("summary"), document.createElement("pre"));
    byId("complete-message").after(box);
  }
  box.querySelector("summary").textContent = t("uploadFailedFiles", { n: names.length });
  box.querySelector("pre").textContent = names.join("\n");
  show(box);
}

function showUploadComplete(payload) {
  const data = payload || {};
  const totalFiles = data.total_files;
  const hasErrors = uploadErrors > 0;
  flushUploadView();
  setStopButton(false);
  hide(byId("btn-resume-upload"));

  if (!hasErrors) persistInstallToProfile();

  hideNextButton();
  const stepFour = document.querySelector('.step[data-step="4"]');
  if (stepFour) {
    stepFour.classList.remove("active");
    stepFour.classList.add("completed");
  }

  setProgressBar(100);
  show(byId("upload-complete"));

  const icon = byId("result-icon");
  const title = byId("result-title");
  const text = byId("complete-message");
  const retry = byId("btn-retry-upload");

  // An update run's extra lines come before the summary, which ends the log.
  if (uploadUnchanged > 0) addLog(t("uploadUnchanged", { n: uploadUnchanged }), "info");
  showNotInPackage(data);

  if (hasErrors) {
    setUploadStatus(t("uploadCompleteErrors"), "error");
    setUploadHeading("uploadTitleErrors");
    icon.innerHTML = ICONS.resultWarning;
    icon.classList.add("warning");
    setI18n(title, "uploadCompleteErrorsTitle");
    setI18n(text, "uploadFilesErrors", { ok: uploadSuccess, errors: uploadErrors });
    showFailedFiles(uploadFailedFiles);
    show(retry, "inline-flex");
    addLog(t("uploadLogErrors", { errors: uploadErrors, total: totalFiles }), "error");
  } else {
    setUploadStatus(t("uploadComplete"), "success");
    setUploadHeading("uploadTitleDone");
    icon.innerHTML = ICONS.resultCheck;
    icon.classList.remove("warning");
    setI18n(title, "uploadCompleteTitle");
    // An update run counts what it sent; the files left as they were are in the log.
    const sent = uploadUnchanged > 0 ? uploadSuccess : totalFiles;
    if (uploadUnchanged > 0 && sent === 0) {
      setI18n(text, "uploadUpToDate", { path: data.remote_path });
      addLog(t("uploadLogUpToDate"), "success");
    } else {
      setI18n(text, "uploadFilesIn", { n: sent, path: data.remote_path });
      addLog(t("uploadLogComplete", { n: sent }), "success");
    }
    showFailedFiles([]);
    hide(retry);
  }

  showUnreadable(byId("result-unreadable"), Array.isArray(data.unreadable) ? data.unreadable : []);
  setPrevButton("new");
  announce(`${title.textContent} ${text.textContent}`);

  // On a short window the result sits below the log: bring it into view so the
  // outcome (and the retry button) is seen without scrolling. In the next
  // frame, after the log's own scroll: where it sits is known only once the
  // page is laid out, which that frame does anyway.
  const resultBlock = byId("upload-complete");
  if (typeof resultBlock.scrollIntoView === "function") {
    inNextFrame(() => resultBlock.scrollIntoView({ block: "center", behavior: "smooth" }));
  }
}

// What an update run found on the server beyond the package: counted, the
// first names listed; never deleted.
function showNotInPackage(data) {
  let box = byId("not-in-package");
  const count = Number.isInteger(data.not_in_package_count) ? data.not_in_package_count : 0;
  if (count === 0) {
    if (box) hide(box);
    return;
  }
  if (!box) {
    box = document.createElement("details");
    box.id = "not-in-package";
    box.className = "failed-files";
    box.append(document.createElement("summary"), document.createElement("pre"));
    byId("complete-message").after(box);
  }
  const names = Array.isArray(data.not_in_package) ? data.not_in_package.map(String) : [];
  const more = count > names.length ? ["…"] : [];
  box.querySelector("summary").textContent = t("notInPackage", { n: count });
  box.querySelector("pre").textContent = [...names, ...more].join("\n");
  show(box);
  addLog(t("notInPackage", { n: count }), "info");
}

function resetUploadUI() {
  uploadSuccess = 0;
  uploadErrors = 0;
  uploadUnchanged = 0;
  showNotInPackage({});
  clearAnnouncements();
  hide(byId("upload-complete"));
  clearUploadLog();
  showFailedFiles([]);
  showUnreadable(byId("result-unreadable"), []);
  setProgressBar(0);
  setI18n(byId("progress-files"), "progressFiles", { current: 0, total: 0 });
  resetByteView();
  setUploadHeading("uploadTitle");
  byId("result-icon").classList.remove("warning");
  hide(byId("btn-retry-upload"));
  hide(byId("btn-resume-upload"));
  hide(byId("upload-folder-badge"));
  setPrevButton("back");
}

// After errors only what is not yet on the server goes again.
async function retryUpload() {
  if (jobRunning) return;
  resetUploadUI();
  await startUpload({ update: "changed" });
}

async function subscribeUploadEvents() {
  try {
    await Promise.all([
      listen("upload-progress", (event) => {
        const p = (event && event.payload) || {};
        updateProgress(p.current, p.total, p.filename, p.status, p.message, p.bytes_done, p.bytes_total, p.kind);
      }),
      listen("upload-complete", (event) => {
        showUploadComplete(event && event.payload);
      }),
      listen("upload-bytes", (event) => {
        const p = (event && event.payload) || {};
        noteBytes(p.bytes_done, p.bytes_total);
      }),
      listen("upload-cancelled", (event) => {
        showUploadCancelled(event && event.payload);
      }),
    ]);
  } catch (err) {
    console.error("Could not subscribe to upload events:", err);
  }
}

/* ==================== Profiles ==================== */

let profiles = [];
let currentProfileId = null;
let profileToDelete = null;

const HTML_ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\u00a0": "&nbsp;" };

function escapeHtml(text) {
  return String(text).replace(/[&<>\u00a0]/g, (ch) => HTML_ENTITIES[ch]);
}

function generateId() {
  return Date.now().toString(36) + Math.random().toString(36).slice(2);
}

function findProfile(id) {
  return profiles.find((p) => p.id === id);
}

// The list as the back end last stored (or loaded) it: what a failed save
// goes back to.
let storedProfiles = [];
// Why the profile file could not be read at start, or null.
let profileLoadError = null;

function copyProfiles(list) {
  return JSON.parse(JSON.stringify(list));
}

async function loadProfilesFromBackend() {
  try {
    const answer = await invoke("load_profiles", {});
    profiles = Array.isArray(answer) ? answer : [];
    profileLoadError = null;
  } catch (err) {
    console.error("Could not load profiles:", err);
    profiles = [];
    profileLoadError = errorText(err);
  }
  storedProfiles = copyProfiles(profiles);
}

// The file stays on disk untouched until the next save, which keeps it as
// profiles.dat.bak: the user is told both.
function warnUnreadableProfiles() {
  if (profileLoadError === null) return;
  showMessage(t("alertProfilesUnreadable", { error: profileLoadError }), "warning");
}

// Sends the whole working list and waits. On failure the user sees the back
// end's text and the working list goes back to what is stored. Resolves to
// whether the list was stored.
async function saveProfilesToBackend() {
  try {
    await invoke("save_profiles", { profiles });
    storedProfiles = copyProfiles(profiles);
    return true;
  } catch (err) {
    console.error("Could not save profiles:", err);
    profiles = copyProfiles(storedProfiles);
    if (currentProfileId !== null && !findProfile(currentProfileId)) currentProfileId = null;
    renderProfileSelect();
    setCustomSelectValue("profile-select-wrapper", "profile-select", currentProfileId ?? "");
    if (byId("modal-profiles").style.display !== "none") renderProfileList();
    await showMessage(t("alertSaveFailed", { error: errorText(err) }), "error");
    return false;
  }
}

function renderProfileSelect() {
  const options = [{ value: "", text: t("profileNew"), selected: true }];
  for (const p of profiles) options.push({ value: p.id, text: String(p.name ?? ""), selected: false });
  renderCustomSelectOptions("profile-select-wrapper", options);
}

function createIconButton(className, tooltip, src, onClick) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.title = tooltip;
  const img = document.createElement("img");
  img.src = src;
  img.alt = "";
  button.appendChild(img);
  button.addEventListener("click", onClick);
  return button;
}

function renderProfileList() {
  const list = byId("profile-list");
  const empty = byId("profile-empty");
  list.replaceChildren();

  if (profiles.length === 0) {
    hide(list);
    show(empty);
    return;
  }
  hide(empty);
  show(list, "flex");

  for (const p of profiles) {
    const item = document.createElement("div");
    item.className = "profile-item";
    item.setAttribute("data-id", String(p.id ?? ""));

    const info = document.createElement("div");
    info.className = "profile-item-info";
    const name = document.createElement("div");
    name.className = "profile-item-name";
    name.textContent = String(p.name ?? "");
    const host = document.createElement("div");
    host.className = "profile-item-host";
    host.textContent = `${p.host ?? ""} • ${String(p.protocol ?? "").toUpperCase()}`;
    info.append(name, host);

    const actions = document.createElement("div");
    actions.className = "profile-item-actions";
    actions.append(
      createIconButton("btn-edit", t("tipEdit"), "assets/edit.svg", () => editProfileFromList(p)),
      createIconButton("btn-rename", t("tipRename"), "assets/rename.svg", () => startRename(item, p)),
      createIconButton("btn-duplicate", t("tipDuplicate"), "assets/duplicate.svg", () =>
        duplicateProfile(p.id, p)
      ),
      createIconButton("btn-delete", t("tipDelete"), "assets/delete.svg", () =>
        confirmDeleteProfile(p.id, p)
      )
    );

    item.append(info, actions);
    list.appendChild(item);
  }
}

function restoreProductSelection(product, customPath) {
  document.querySelectorAll('input[name="product"]').forEach((radio) => {
    radio.checked = radio.value === product;
  });
  const group = document.querySelector(".custom-path-group");
  const field = byId("custom-path");

  if (!product) {
    config.product = "";
    config.remotePath = "";
    field.value = "";
    hide(group);
    return;
  }
  config.product = product;
  if (product === "custom") {
    config.remotePath = customPath;
    field.value = customPath;
    show(group);
  } else {
    config.remotePath = Object.prototype.hasOwnProperty.call(productPaths, product)
      ? productPaths[product]
      : "";
    field.value = "";
    hide(group);
  }
}

function loadProfileIntoForm(id) {
  const p = findProfile(id);
  if (!p) return;
  currentProfileId = p.id;
  byId("profile-name").value = p.name ?? "";
  byId("ftp-host").value = p.host ?? "";
  byId("ftp-user").value = p.username ?? "";
  byId("ftp-pass").value = p.password ?? "";
  byId("ftp-port").value = p.port == null ? "" : String(p.port);
  // Set directly: a stored port must survive loading its protocol. An unknown
  // key shows (and will send) the default, and the user is told.
  const known = isKnownProtocol(p.protocol);
  setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", known ? p.protocol : DEFAULT_PROTOCOL);
  byId("ftp-basepath").value = p.basePath ?? "";
  restoreProductSelection(p.product ?? "", p.customPath ?? "");
  takeFormSnapshot();
  rememberLastProfile(p.id);
  if (!known) {
    showMessage(t("alertUnknownProtocol", { protocol: String(p.protocol ?? ""), name: String(p.name ?? "") }), "warning");
  }
}

function clearForm() {
  currentProfileId = null;
  byId("profile-name").value = "";
  byId("ftp-host").value = "";
  byId("ftp-user").value = "";
  byId("ftp-pass").value = "";
  byId("ftp-port").value = "21";
  setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", "ftps");
  byId("ftp-basepath").value = "";
  restoreProductSelection("", "");
  takeFormSnapshot();
}

async function saveCurrentProfile() {
  const fields = {
    name: byId("profile-name").value.trim(),
    host: byId("ftp-host").value.trim(),
    username: byId("ftp-user").value.trim(),
    password: byId("ftp-pass").value,
    port: parsePort(byId("ftp-port").value),
    protocol: chosenProtocol(),
    basePath: byId("ftp-basepath").value.trim(),
  };

  if (!fields.name) {
    await showMessage(t("alertProfileName"), "warning");
    return;
  }
  if (!fields.host || !fields.username) {
    await showMessage(t("alertHostUser"), "warning");
    return;
  }
  if (!isValidPort(fields.port)) {
    checkPortField();
    await showMessage(t("alertPortRange"), "warning");
    return;
  }

  if (currentProfileId !== null) {
    const existing = findProfile(currentProfileId);
    if (existing) Object.assign(existing, fields);
  } else {
    const created = { id: generateId(), ...fields, product: "", customPath: "" };
    profiles.push(created);
    currentProfileId = created.id;
  }

  if (!(await saveProfilesToBackend())) return;
  takeFormSnapshot();
  rememberLastProfile(currentProfileId);
  renderProfileSelect();
  setCustomSelectValue("profile-select-wrapper", "profile-select", currentProfileId);
  await showMessage(t("alertProfileSaved"), "info");
}

/* ---- unsaved edits, last profile used, edit and rename from the list ---- */

// The step-1 fields as they were when the form was last loaded, cleared or saved.
let formSnapshot = "";

function formFields() {
  return JSON.stringify(
    ["profile-name", "ftp-host", "ftp-user", "ftp-pass", "ftp-port", "ftp-basepath"].map((id) => byId(id).value)
      .concat(chosenProtocol())
  );
}

function takeFormSnapshot() {
  formSnapshot = formFields();
}

function formHasUnsavedEdits() {
  return formFields() !== formSnapshot;
}

// The profile choice waiting for the answer of the unsaved-edits dialog.
let pendingProfileChoice = null;

function applyProfileChoice(id) {
  if (id) loadProfileIntoForm(id);
  else clearForm();
}

// A choice in the profile selector: with unsaved edits in the form, ask first.
function onProfileChosen(id) {
  if (!formHasUnsavedEdits()) {
    applyProfileChoice(id);
    return;
  }
  pendingProfileChoice = { id };
  // After the drop-down has finished with the click (it gives its trigger the
  // focus back), so the dialog's safe button keeps the focus.
  Promise.resolve().then(() => openDialog("modal-discard"));
}

function discardEdits() {
  const choice = pendingProfileChoice;
  pendingProfileChoice = null;
  closeDialog("modal-discard");
  if (choice) {
    applyProfileChoice(choice.id);
    setCustomSelectValue("profile-select-wrapper", "profile-select", choice.id);
  }
}

// The form stays as it is, and so does the selector's choice.
function keepEditing() {
  pendingProfileChoice = null;
  closeDialog("modal-discard");
  setCustomSelectValue("profile-select-wrapper", "profile-select", currentProfileId ?? "");
}

const LAST_PROFILE_KEY = "orvane-last-profile";

function rememberLastProfile(id) {
  try {
    if (id) localStorage.setItem(LAST_PROFILE_KEY, String(id));
  } catch (_) {
    // Storage unavailable: the next start begins with a new form.
  }
}

// At start the form holds the profile used last, when it still exists.
function selectLastProfile() {
  let id = null;
  try {
    id = localStorage.getItem(LAST_PROFILE_KEY);
  } catch (_) {
    return;
  }
  if (!id || !findProfile(id)) return;
  loadProfileIntoForm(id);
  setCustomSelectValue("profile-select-wrapper", "profile-select", id);
}

// "Edit": the profile goes into the step-1 form (asking first about unsaved
// edits) and the profile window closes, leaving the user on its fields.
function editProfileFromList(p) {
  if (!profiles.includes(p)) return;
  hideProfilesWindow();
  onProfileChosen(p.id);
  if (!pendingProfileChoice) setCustomSelectValue("profile-select-wrapper", "profile-select", p.id);
}

// "Rename": the name turns into a field in place; Enter or leaving it saves,
// Escape keeps the old name.
function startRename(item, p) {
  const nameEl = item.querySelector(".profile-item-name");
  if (!nameEl || item.querySelector(".profile-item-name-input")) return;
  const input = document.createElement("input");
  input.type = "text";
  input.className = "profile-item-name-input";
  input.value = String(p.name ?? "");
  input.setAttribute("aria-label", t("tipRename"));
  nameEl.replaceWith(input);
  input.focus();
  input.select();
  let done = false;
  const finish = async (keep) => {
    if (done) return;
    done = true;
    const name = input.value.trim();
    if (keep && name && name !== p.name && profiles.includes(p)) {
      p.name = name;
      if (currentProfileId === p.id) {
        const field = byId("profile-name");
        const unchanged = !formHasUnsavedEdits();
        field.value = name;
        if (unchanged) takeFormSnapshot();
      }
      await saveProfilesToBackend();
      renderProfileSelect();
      if (currentProfileId !== null) setCustomSelectValue("profile-select-wrapper", "profile-select", currentProfileId);
    }
    renderProfileList();
  };
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      finish(true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      finish(false);
    }
  });
  input.addEventListener("blur", () => finish(true));
}

// Profiles that are the same connection: same name, host, user, port, protocol and path.
function sameProfile(a, b) {
  return ["name", "host", "username", "port", "protocol", "basePath"].every(
    (key) => String((a && a[key]) ?? "") === String((b && b[key]) ?? "")
  );
}

// `entry` is the list entry itself when known: ids can repeat in a file that
// was edited by hand or merged.
function profileEntry(id, entry) {
  return entry && profiles.includes(entry) ? entry : findProfile(id);
}

async function duplicateProfile(id, entry) {
  const p = profileEntry(id, entry);
  if (!p) return;
  profiles.push({ ...p, id: generateId(), name: String(p.name ?? "") + t("profileCopySuffix") });
  if (!(await saveProfilesToBackend())) return;
  renderProfileSelect();
  renderProfileList();
}

// The entry waiting in the delete dialog (profileToDelete holds its id).
let profileToDeleteEntry = null;

function confirmDeleteProfile(id, entry) {
  const p = profileEntry(id, entry);
  if (!p) return;
  profileToDelete = p.id;
  profileToDeleteEntry = p;
  byId("confirm-profile-name").textContent = String(p.name ?? "");
  openDialog("modal-confirm");
}

async function deleteProfile() {
  if (profileToDelete === null) return;
  const id = profileToDelete;
  const entry = profileEntry(id, profileToDeleteEntry);
  profiles = profiles.filter((p) => p !== entry);
  const stored = await saveProfilesToBackend();
  if (stored && currentProfileId === id && !findProfile(id)) {
    clearForm();
    setCustomSelectValue("profile-select-wrapper", "profile-select", "");
  }
  profileToDelete = null;
  profileToDeleteEntry = null;
  closeDialog("modal-confirm");
  renderProfileSelect();
  renderProfileList();
}

const JSON_FILTER = [{ name: "JSON", extensions: ["json"] }];

async function exportProfiles() {
  if (profiles.length === 0) {
    await showMessage(t("alertNoProfiles"), "warning");
    return;
  }
  try {
    const filePath = await save({ defaultPath: "orvane-profiles.json", filters: JSON_FILTER });
    if (!filePath) return;
    await invoke("export_profiles", { profiles, filePath });
    await showMessage(t("alertExported") + "\n\n" + t("alertExportedPrivate"), "info");
  } catch (err) {
    await showMessage("Error: " + errorText(err), "error");
  }
}

async function importProfiles() {
  let imported;
  try {
    const filePath = await open({ multiple: false, filters: JSON_FILTER });
    if (!filePath) return;
    imported = await invoke("import_profiles", { filePath });
  } catch (err) {
    await showMessage("Error: " + errorText(err), "error");
    return;
  }

  const list = Array.isArray(imported) ? imported : [];
  if (list.length === 0) {
    await showMessage(t("alertNoProfilesFound"), "warning");
    return;
  }
  // A profile with a port the store refuses would make every later save fail.
  const valid = list.filter((p) => isValidPort(p && p.port));
  const skipped = list.filter((p) => !valid.includes(p));
  // Entries identical to a profile already in the list (or earlier in the
  // file) are left out: importing the same file twice adds nothing.
  const accepted = [];
  let duplicates = 0;
  for (const p of valid) {
    if (profiles.some((q) => sameProfile(p, q)) || accepted.some((q) => sameProfile(p, q))) duplicates += 1;
    else accepted.push(p);
  }
  if (accepted.length > 0) {
    for (const p of accepted) profiles.push({ ...p, id: generateId() });
    if (!(await saveProfilesToBackend())) return;
    renderProfileSelect();
    renderProfileList();
  }
  if (skipped.length > 0) {
    const names = skipped.map((p) => `"${String((p && p.name) ?? "")}" (${String(p && p.port)})`).join(", ");
    await showMessage(t("alertImportSkipped", { n: skipped.length, names }), "warning");
  }
  if (accepted.length > 0 && duplicates > 0) {
    await showMessage(t("alertImportedSkipped", { n: accepted.length, skipped: duplicates }), "info");
  } else if (accepted.length > 0) {
    await showMessage(t("alertImportedN", { n: accepted.length }), "info");
  } else if (duplicates > 0) {
    await showMessage(t("alertImportNothingNew", { skipped: duplicates }), "info");
  }
}

function persistInstallToProfile() {
  if (currentProfileId === null) return;
  const p = findProfile(currentProfileId);
  if (!p) return;
  const product = config.product || "";
  const customPath = product === "custom" ? config.remotePath : "";
  if (p.product === product && p.customPath === customPath) return;
  p.product = product;
  p.customPath = customPath;
  return saveProfilesToBackend();
}

/* ==================== Dialogs ==================== */

// Open dialogs, the topmost last, each with the element that had the focus
// before it opened (given back when it closes).
const openDialogs = [];

// What Escape and a click on the backdrop do for each dialog.
const DIALOG_CANCEL = {
  "modal-profiles": () => hideProfilesWindow(),
  "modal-discard": () => keepEditing(),
  "modal-confirm": () => cancelDelete(),
  "modal-folder-exists": () => cancelOverwrite(),
};

function focusableIn(container) {
  const selector = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';
  return [...container.querySelectorAll(selector)].filter(
    (el) => !el.disabled && el.getAttribute("aria-hidden") !== "true" && isDisplayed(el)
  );
}

function isDisplayed(el) {
  for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
    if (node.style.display === "none") return false;
  }
  return true;
}

function openDialog(id) {
  const overlay = byId(id);
  if (!openDialogs.some((d) => d.id === id)) {
    openDialogs.push({ id, returnTo: document.activeElement });
  }
  show(overlay, "flex");
  // The safe choice takes the focus: Enter never confirms by accident.
  const initial = overlay.querySelector("[data-dialog-initial]") || focusableIn(overlay)[0];
  if (initial) initial.focus();
}

// Hides the dialog and gives the focus back to where it was, or to
// `fallback` when that element is gone or hidden.
function closeDialog(id, fallback) {
  const at = openDialogs.findIndex((d) => d.id === id);
  hide(byId(id));
  if (at === -1) return;
  const [{ returnTo }] = openDialogs.splice(at, 1);
  const below = openDialogs.length > 0 ? byId(openDialogs[openDialogs.length - 1].id) : null;
  const candidates = [returnTo, fallback, below && focusableIn(below)[0]];
  const target = candidates.find((el) => el && document.contains(el) && isDisplayed(el) && !el.disabled);
  if (target && typeof target.focus === "function") target.focus();
}

function onDialogKeydown(event) {
  if (openDialogs.length === 0) return;
  const { id } = openDialogs[openDialogs.length - 1];
  const overlay = byId(id);
  if (event.key === "Escape") {
    // A profile being renamed takes its own Escape: it ends the renaming only.
    if (event.target && event.target.classList && event.target.classList.contains("profile-item-name-input")) return;
    event.preventDefault();
    event.stopPropagation();
    DIALOG_CANCEL[id]();
    return;
  }
  if (event.key !== "Tab") return;
  // Tab and Shift+Tab go round inside the dialog.
  const items = focusableIn(overlay);
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const inside = overlay.contains(document.activeElement);
  if (event.shiftKey && (!inside || document.activeElement === first)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || document.activeElement === last)) {
    event.preventDefault();
    first.focus();
  }
}

function hideProfilesWindow() {
  closeDialog("modal-profiles");
}

function openProfilesWindow() {
  renderProfileList();
  openDialog("modal-profiles");
}

function cancelDelete() {
  profileToDelete = null;
  profileToDeleteEntry = null;
  closeDialog("modal-confirm");
}

/* ==================== Start-up ==================== */

function installHandlers() {
  byId("btn-prev").addEventListener("click", onPrevClick);
  byId("btn-next").addEventListener("click", nextStep);

  document.querySelectorAll('input[name="product"]').forEach((radio) => {
    radio.addEventListener("change", () => {
      if (radio.checked) onProductChosen(radio.value);
    });
  });
  byId("custom-path").addEventListener("input", onCustomPathInput);
  byId("select-folder").addEventListener("click", selectFolder);
  initCustomSelect("ftp-protocol-wrapper", "ftp-protocol", onProtocolChosen);
  const port = byId("ftp-port");
  port.addEventListener("beforeinput", onPortBeforeInput);
  port.addEventListener("input", checkPortField);
  for (const id of ["ftp-host", "ftp-user", "ftp-pass"]) {
    byId(id).addEventListener("input", () => clearFieldError(id));
  }
  // A field that takes focus is scrolled into view above the fixed footer.
  document.querySelector(".content").addEventListener("focusin", (event) => revealAboveFooter(event.target));

  byId("btn-lang").addEventListener("click", () => {
    if (currentStep !== 1) return;
    toggleLang();
    renderProfileSelect();
    updateNavigation();
  });

  initCustomSelect("profile-select-wrapper", "profile-select", onProfileChosen);
  byId("btn-discard-edits").addEventListener("click", discardEdits);
  byId("btn-keep-editing").addEventListener("click", keepEditing);
  byId("btn-save-profile").addEventListener("click", saveCurrentProfile);
  byId("btn-manage-profiles").addEventListener("click", openProfilesWindow);
  byId("modal-close").addEventListener("click", hideProfilesWindow);
  byId("btn-close-modal").addEventListener("click", hideProfilesWindow);
  byId("btn-import").addEventListener("click", importProfiles);
  byId("btn-export").addEventListener("click", exportProfiles);
  byId("btn-cancel-delete").addEventListener("click", cancelDelete);
  byId("btn-confirm-delete").addEventListener("click", deleteProfile);

  byId("btn-confirm-upload").addEventListener("click", () => confirmOverwrite());
  byId("btn-update-changed").addEventListener("click", () => confirmOverwrite("changed"));
  byId("btn-cancel-upload").addEventListener("click", cancelOverwrite);
  byId("btn-retry-upload").addEventListener("click", retryUpload);
  byId("btn-stop-upload").addEventListener("click", cancelUpload);
  byId("btn-resume-upload").addEventListener("click", resumeUpload);
  installConnectionHandlers();

  document.querySelectorAll(".modal-overlay").forEach((overlay) => {
    overlay.addEventListener("click", (event) => {
      if (event.target !== overlay) return;
      DIALOG_CANCEL[overlay.id]();
    });
  });
  document.addEventListener("keydown", onDialogKeydown, true);
}

async function startApp() {
  initLang();
  await loadProfilesFromBackend();
  installHandlers();
  await subscribeUploadEvents();
  updateNavigation();
  renderProfileSelect();
  takeFormSnapshot();
  selectLastProfile();
  // Lets automated checks wait for a fully started page.
  document.body.setAttribute("data-ready", "true");
  warnUnreadableProfiles();
}

function showOfflineScreen() {
  initLang();
  show(byId("offline-overlay"), "flex");
  hide(document.querySelector(".app"));
}

if (navigator.onLine === false) {
  // No network: only the offline screen; its button reloads the page.
  showOfflineScreen();
} else {
  bindBridge();
  document.addEventListener("click", () => closeAllCustomSelects());
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", startApp);
  } else {
    startApp();
  }
}
