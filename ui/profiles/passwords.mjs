// Where a profile's password is: in the system's secret store (the back end
// keeps it there and the page never sees it), in the profile file (no store
// on this computer), or nowhere ("don't save the password": asked at each
// connection and kept in memory for the session). The step-1 password field
// says which, and the page says once what a file without a store means.

import { DEFAULT_PROTOCOL, isKnownProtocol, loginKey as loginOf, parsePort } from "../wizard/server-form.mjs";

const NOTICE_KEY = "orvane-password-notice";

// The profile's record says where its password is kept ("passwordKept").
export const KEPT_IN_STORE = "store";
export const KEPT_NOWHERE = "ask";

export function createPasswords({ win, doc, state, bridge, t, setI18n, serverForm }) {
  const byId = (id) => doc.getElementById(id);

  /* ---- the store's state and the notice ---- */

  // Asked once at start; "" when there is no back end that knows (a plain browser).
  async function readStoreState() {
    try {
      const answer = await bridge.invoke("secret_store_status", {});
      state.secretStore = answer && typeof answer.state === "string" ? answer.state : "";
    } catch (_) {
      state.secretStore = "";
    }
    updateNotice();
  }

  function noticeDismissed() {
    try {
      return win.localStorage.getItem(NOTICE_KEY) === "seen";
    } catch (_) {
      return false;
    }
  }

  function dismissNotice() {
    try {
      win.localStorage.setItem(NOTICE_KEY, "seen");
    } catch (_) {
      // Storage unavailable: the notice goes for this session only.
    }
    state.passwordNoticeDismissed = true;
    updateNotice();
    byId("ftp-pass").focus();
  }

  // Shown while a password typed now would be saved in the file: no store
  // (or a locked one), a password in the field, and "don't save" not chosen.
  function updateNotice() {
    const notice = byId("password-notice");
    const fileOnly = state.secretStore === "unavailable" || state.secretStore === "locked";
    const typed = byId("ftp-pass").value !== "" && !byId("ftp-pass-nosave").checked;
    const visible = fileOnly && typed && !state.passwordNoticeDismissed && !noticeDismissed();
    if (visible) {
      setI18n(byId("password-notice-text"), state.secretStore === "locked" ? "passwordNoticeLocked" : "passwordNoticeUnavailable");
    }
    notice.hidden = !visible;
  }

  /* ---- the password field of the profile in the form ---- */

  // The placeholder says where the password of the profile in the form is;
  // a password kept in the store counts only while the form names its login.
  function showFor(p) {
    const field = byId("ftp-pass");
    const kept = p ? p.passwordKept : undefined;
    state.formPasswordFrom = kept === KEPT_IN_STORE ? { id: p.id, login: loginOf(p) } : null;
    byId("ftp-pass-nosave").checked = kept === KEPT_NOWHERE;
    if (kept === KEPT_NOWHERE) field.value = state.sessionPasswords.get(p.id) ?? "";
    updatePlaceholder();
    updateNotice();
  }

  function updatePlaceholder() {
    const field = byId("ftp-pass");
    const key = storedPasswordApplies(formLogin())
      ? "passwordInStore"
      : byId("ftp-pass-nosave").checked
        ? "passwordAsked"
        : "";
    if (key) {
      field.setAttribute("data-i18n-placeholder", key);
      field.placeholder = t(key);
    } else {
      field.removeAttribute("data-i18n-placeholder");
      field.placeholder = "••••••••";
    }
  }

  function formLogin() {
    const protocol = byId("ftp-protocol").value;
    return loginOf({
      host: byId("ftp-host").value.trim(),
      username: byId("ftp-user").value.trim(),
      port: parsePort(byId("ftp-port").value),
      protocol: isKnownProtocol(protocol) ? protocol : DEFAULT_PROTOCOL,
    });
  }

  // Whether the form's empty password field stands for the one in the store.
  function storedPasswordApplies(login) {
    return state.formPasswordFrom !== null && state.formPasswordFrom.login === login && byId("ftp-pass").value === "";
  }

  // A connection can no longer use the stored password (none there, the store
  // locked or gone): the field asks for it.
  function forgetStoredPassword() {
    state.formPasswordFrom = null;
    updatePlaceholder();
    byId("ftp-pass").focus();
  }

  // What a save writes into the profile `p` for the password the form holds.
  function applyToProfile(p, typed) {
    if (byId("ftp-pass-nosave").checked) {
      p.password = "";
      p.passwordKept = KEPT_NOWHERE;
      if (typed !== "") state.sessionPasswords.set(p.id, typed);
      return;
    }
    if (typed === "" && state.formPasswordFrom && state.formPasswordFrom.id === p.id && state.formPasswordFrom.login === loginOf(p)) {
      p.password = "";
      p.passwordKept = KEPT_IN_STORE;
      return;
    }
    p.password = typed;
    delete p.passwordKept;
  }

  // After a save: the form's profile as the back end now keeps it.
  function afterSave(p) {
    if (p && p.passwordKept === KEPT_IN_STORE) {
      byId("ftp-pass").value = "";
      showFor(p);
    }
  }

  function install() {
    const field = byId("ftp-pass");
    const onChange = () => {
      updatePlaceholder();
      updateNotice();
    };
    field.addEventListener("input", () => {
      if (state.currentProfileId !== null && byId("ftp-pass-nosave").checked) {
        state.sessionPasswords.set(state.currentProfileId, field.value);
      }
    });
    byId("ftp-pass-nosave").addEventListener("change", onChange);
    // Typed, chosen or filled in by a profile: the stored password may no longer apply.
    serverForm.onValuesChanged(onChange);
    byId("btn-password-notice").addEventListener("click", dismissNotice);
  }

  return {
    readStoreState, showFor, applyToProfile, afterSave, forgetStoredPassword, storedPasswordApplies, formLogin,
    updatePlaceholder, install,
  };
}
