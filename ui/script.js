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
    invoke = (command, args) => bridge.invoke(command, args);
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

function closeAllCustomSelects(except) {
  document.querySelectorAll(".custom-select.open").forEach((wrapper) => {
    if (wrapper !== except) wrapper.classList.remove("open");
  });
}

function setTriggerText(wrapper, text) {
  const value = wrapper.querySelector(".custom-select-value");
  if (value) value.textContent = text;
}

function initCustomSelect(wrapperId, selectId, onChange) {
  const wrapper = byId(wrapperId);
  const select = byId(selectId);
  const trigger = wrapper.querySelector(".custom-select-trigger");
  const list = wrapper.querySelector(".custom-select-options");

  trigger.addEventListener("click", (event) => {
    event.stopPropagation();
    closeAllCustomSelects(wrapper);
    wrapper.classList.toggle("open");
  });

  // Delegated, so options rendered later work without new listeners.
  list.addEventListener("click", (event) => {
    const option = event.target.closest(".custom-select-option");
    if (!option || !list.contains(option)) return;
    const key = option.getAttribute("data-value") || "";
    select.value = key;
    setTriggerText(wrapper, option.textContent);
    list.querySelectorAll(".custom-select-option").forEach((o) => o.classList.remove("selected"));
    option.classList.add("selected");
    wrapper.classList.remove("open");
    if (onChange) onChange(key);
  });
}

function setCustomSelectValue(wrapperId, selectId, value) {
  const wrapper = byId(wrapperId);
  const select = byId(selectId);
  const key = value == null ? "" : String(value);
  select.value = key;
  wrapper.querySelectorAll(".custom-select-option").forEach((option) => {
    const match = option.getAttribute("data-value") === key;
    option.classList.toggle("selected", match);
    if (match) setTriggerText(wrapper, option.textContent);
  });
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
    if (record.selected) item.classList.add("selected");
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

  byId("btn-prev").disabled = currentStep === 1;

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
}

function prevStep() {
  if (currentStep > 1) {
    currentStep -= 1;
    updateNavigation();
  }
}

async function nextStep() {
  const stepAtStart = currentStep;
  if (!(await validateStep(stepAtStart))) return;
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

// Leading integer of the field ("21.9" -> 21, "1e3" -> 1, "-5" -> -5);
// empty or zero means 22.
function parsePort(text) {
  const n = parseInt(String(text), 10);
  return Number.isNaN(n) || n === 0 ? 22 : n;
}

async function validateFtpConfig() {
  const host = byId("ftp-host").value.trim();
  const username = byId("ftp-user").value.trim();
  const password = byId("ftp-pass").value;

  if (!host) {
    await showMessage(t("alertHost"), "warning");
    return false;
  }
  if (!username) {
    await showMessage(t("alertUser"), "warning");
    return false;
  }
  if (!password) {
    await showMessage(t("alertPass"), "warning");
    return false;
  }

  config.ftp.host = host;
  config.ftp.username = username;
  config.ftp.password = password;
  config.ftp.port = parsePort(byId("ftp-port").value);
  config.ftp.protocol = byId("ftp-protocol").value;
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

    const files = await invoke("list_folder_contents", { path: chosen });
    showFolderPreview(Array.isArray(files) ? files : []);
  } catch (err) {
    console.error("Error selecting folder:", err);
  }
}

function showFolderPreview(files) {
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
    more.textContent = t("folderMore", { n: files.length - PREVIEW_ROWS });
    list.appendChild(more);
  }

  byId("file-count").textContent = t("folderTotal", { n: files.length });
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
let pendingUploadConfig = null;
// What the back button does: "back" one step, or "new" installation after a result.
let prevButtonRole = "back";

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

function setUploadStatus(text) {
  byId("upload-status").textContent = text;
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
}

function setPrevButton(role) {
  prevButtonRole = role;
  const button = byId("btn-prev");
  const label = document.createElement("span");
  if (role === "new") {
    label.textContent = t("btnNewInstall");
    button.disabled = false;
  } else {
    label.setAttribute("data-i18n", "btnBack");
    label.textContent = t("btnBack");
  }
  button.innerHTML = ICONS.chevronLeft;
  button.appendChild(label);
}

function onPrevClick() {
  if (prevButtonRole === "new") {
    currentStep = 1;
    updateNavigation();
    resetUploadUI();
  } else {
    prevStep();
  }
}

function addLog(text, type = "info", html = false) {
  const log = byId("upload-log");
  const row = document.createElement("div");
  row.className = `log-${type} log-row`;
  if (html) row.innerHTML = text;
  else row.textContent = text;
  log.appendChild(row);
  log.scrollTop = log.scrollHeight;
}

async function startUpload() {
  uploadSuccess = 0;
  uploadErrors = 0;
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
  byId("upload-log").replaceChildren();
  hide(byId("upload-complete"));
  hide(byId("btn-retry-upload"));

  addLog(t("uploadStarting", { protocol: String(config.ftp.protocol).toUpperCase() }), "info");
  const fullPath = getFullRemotePath();
  const request = getUploadConfig();
  addLog(t("uploadDestination", { path: fullPath }), "info");

  let exists;
  try {
    exists = await invoke("check_remote_dir", { config: request });
  } catch (err) {
    addLog("Error: " + errorText(err), "error");
    setUploadStatus(t("uploadErrorConnection"));
    return;
  }

  if (exists === true) {
    pendingUploadConfig = request;
    fillFolderExistsMessage(fullPath);
    show(byId("modal-folder-exists"), "flex");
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

async function confirmOverwrite() {
  hide(byId("modal-folder-exists"));
  const request = pendingUploadConfig;
  if (!request) return;
  try {
    await doUpload(request);
  } finally {
    if (pendingUploadConfig === request) pendingUploadConfig = null;
  }
}

function cancelOverwrite() {
  hide(byId("modal-folder-exists"));
  pendingUploadConfig = null;
  currentStep = 3;
  updateNavigation();
  addLog(t("uploadCancelled"), "info");
}

async function doUpload(request) {
  setUploadStatus(t("uploadConnecting"));
  addLog(t("uploadInProgress"), "info");
  try {
    await invoke("upload_folder", { config: request });
  } catch (err) {
    addLog("Error: " + errorText(err), "error");
    setUploadStatus(t("uploadErrorUpload"));
  }
}

function updateProgress(current, total, filename, status) {
  const percent = total > 0 ? Math.round((current / total) * 100) : 0;
  setProgressBar(percent);
  byId("progress-files").textContent = `${current} / ${total} file`;
  setUploadStatus(t("uploadFile", { file: filename }));

  if (status === "success") uploadSuccess += 1;
  else uploadErrors += 1;

  const symbol = status === "success" ? ICONS.check : ICONS.cross;
  addLog(symbol + `<span>${escapeHtml(filename)}</span>`, status, true);
}

function showUploadComplete(payload) {
  const data = payload || {};
  const totalFiles = data.total_files;
  const hasErrors = uploadErrors > 0;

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

  if (hasErrors) {
    setUploadStatus(t("uploadCompleteErrors"));
    icon.innerHTML = ICONS.resultWarning;
    icon.classList.add("warning");
    title.textContent = t("uploadCompleteErrorsTitle");
    text.textContent = t("uploadFilesErrors", { ok: uploadSuccess, errors: uploadErrors });
    show(retry, "inline-flex");
    addLog(t("uploadLogErrors", { errors: uploadErrors, total: totalFiles }), "error");
  } else {
    setUploadStatus(t("uploadComplete"));
    icon.innerHTML = ICONS.resultCheck;
    icon.classList.remove("warning");
    title.textContent = t("uploadCompleteTitle");
    text.textContent = t("uploadFilesIn", { n: totalFiles, path: data.remote_path });
    hide(retry);
    addLog(t("uploadLogComplete", { n: totalFiles }), "success");
  }

  setPrevButton("new");

  // On a short window the result sits below the log: bring it into view so the
  // outcome (and the retry button) is seen without scrolling.
  const resultBlock = byId("upload-complete");
  if (typeof resultBlock.scrollIntoView === "function") {
    resultBlock.scrollIntoView({ block: "center", behavior: "smooth" });
  }
}

function resetUploadUI() {
  uploadSuccess = 0;
  uploadErrors = 0;
  hide(byId("upload-complete"));
  byId("upload-log").replaceChildren();
  setProgressBar(0);
  byId("progress-files").textContent = "0 / 0 file";
  byId("result-icon").classList.remove("warning");
  hide(byId("btn-retry-upload"));
  hide(byId("upload-folder-badge"));
  setPrevButton("back");
}

async function retryUpload() {
  resetUploadUI();
  await startUpload();
}

async function subscribeUploadEvents() {
  try {
    await Promise.all([
      listen("upload-progress", (event) => {
        const p = (event && event.payload) || {};
        updateProgress(p.current, p.total, p.filename, p.status);
      }),
      listen("upload-complete", (event) => {
        showUploadComplete(event && event.payload);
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

async function loadProfilesFromBackend() {
  try {
    const answer = await invoke("load_profiles", {});
    profiles = Array.isArray(answer) ? answer : [];
  } catch (err) {
    console.error("Could not load profiles:", err);
    profiles = [];
  }
}

async function saveProfilesToBackend() {
  try {
    await invoke("save_profiles", { profiles });
  } catch (err) {
    console.error("Could not save profiles:", err);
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
      createIconButton("btn-duplicate", t("tipDuplicate"), "assets/duplicate.svg", () =>
        duplicateProfile(p.id)
      ),
      createIconButton("btn-delete", t("tipDelete"), "assets/delete.svg", () =>
        confirmDeleteProfile(p.id)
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
  // Set directly: a stored port must survive loading its protocol.
  setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", p.protocol);
  byId("ftp-basepath").value = p.basePath ?? "";
  restoreProductSelection(p.product ?? "", p.customPath ?? "");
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
}

async function saveCurrentProfile() {
  const fields = {
    name: byId("profile-name").value.trim(),
    host: byId("ftp-host").value.trim(),
    username: byId("ftp-user").value.trim(),
    password: byId("ftp-pass").value,
    port: parsePort(byId("ftp-port").value),
    protocol: byId("ftp-protocol").value,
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

  if (currentProfileId !== null) {
    const existing = findProfile(currentProfileId);
    if (existing) Object.assign(existing, fields);
  } else {
    const created = { id: generateId(), ...fields, product: "", customPath: "" };
    profiles.push(created);
    currentProfileId = created.id;
  }

  await saveProfilesToBackend();
  renderProfileSelect();
  setCustomSelectValue("profile-select-wrapper", "profile-select", currentProfileId);
  await showMessage(t("alertProfileSaved"), "info");
}

function duplicateProfile(id) {
  const p = findProfile(id);
  if (!p) return;
  profiles.push({ ...p, id: generateId(), name: String(p.name ?? "") + t("profileCopySuffix") });
  saveProfilesToBackend();
  renderProfileSelect();
  renderProfileList();
}

function confirmDeleteProfile(id) {
  const p = findProfile(id);
  if (!p) return;
  profileToDelete = p.id;
  byId("confirm-profile-name").textContent = String(p.name ?? "");
  show(byId("modal-confirm"), "flex");
}

async function deleteProfile() {
  if (profileToDelete === null) return;
  const id = profileToDelete;
  profiles = profiles.filter((p) => p.id !== id);
  await saveProfilesToBackend();
  if (currentProfileId === id) {
    clearForm();
    setCustomSelectValue("profile-select-wrapper", "profile-select", "");
  }
  profileToDelete = null;
  hide(byId("modal-confirm"));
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
    await showMessage(t("alertExported"), "info");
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
  for (const p of list) profiles.push({ ...p, id: generateId() });
  await saveProfilesToBackend();
  renderProfileSelect();
  renderProfileList();
  await showMessage(t("alertImportedN", { n: list.length }), "info");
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
  saveProfilesToBackend();
}

/* ==================== Dialogs ==================== */

function hideProfilesWindow() {
  hide(byId("modal-profiles"));
}

function openProfilesWindow() {
  renderProfileList();
  show(byId("modal-profiles"), "flex");
}

function cancelDelete() {
  profileToDelete = null;
  hide(byId("modal-confirm"));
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

  byId("btn-lang").addEventListener("click", () => {
    if (currentStep !== 1) return;
    toggleLang();
    renderProfileSelect();
    updateNavigation();
  });

  initCustomSelect("profile-select-wrapper", "profile-select", (id) => {
    if (id) loadProfileIntoForm(id);
    else clearForm();
  });
  byId("btn-save-profile").addEventListener("click", saveCurrentProfile);
  byId("btn-manage-profiles").addEventListener("click", openProfilesWindow);
  byId("modal-close").addEventListener("click", hideProfilesWindow);
  byId("btn-close-modal").addEventListener("click", hideProfilesWindow);
  byId("btn-import").addEventListener("click", importProfiles);
  byId("btn-export").addEventListener("click", exportProfiles);
  byId("btn-cancel-delete").addEventListener("click", cancelDelete);
  byId("btn-confirm-delete").addEventListener("click", deleteProfile);

  byId("btn-confirm-upload").addEventListener("click", confirmOverwrite);
  byId("btn-cancel-upload").addEventListener("click", cancelOverwrite);
  byId("btn-retry-upload").addEventListener("click", retryUpload);

  document.querySelectorAll(".modal-overlay").forEach((overlay) => {
    overlay.addEventListener("click", (event) => {
      if (event.target !== overlay) return;
      hide(overlay);
      profileToDelete = null;
    });
  });
}

async function startApp() {
  initLang();
  await loadProfilesFromBackend();
  installHandlers();
  await subscribeUploadEvents();
  updateNavigation();
  renderProfileSelect();
  // Lets automated checks wait for a fully started page.
  document.body.setAttribute("data-ready", "true");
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
