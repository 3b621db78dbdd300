// What a failed back-end call tells the user: the back end's own text, and a
// plain-language sentence where the failure's kind is known.

import { hasOwn } from "../lang.mjs";

export function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

// The language key of the sentence for each kind the back end names beside
// the error text (invoke with { detail: true }).
const ERROR_KIND_KEYS = {
  wrong_password: "errWrongPassword",
  connection_refused: "errConnectionRefused",
  timed_out: "errTimedOut",
  certificate: "errCertificate",
  host_key: "errHostKey",
  permission_denied: "errPermissionDenied",
  disk_full: "errDiskFull",
  name_not_found: "errNameNotFound",
  local_permission_denied: "errLocalPermissionDenied",
  local_disk_full: "errLocalDiskFull",
  connection_lost: "errConnectionLost",
  tls_required: "errTlsRequired",
  password_missing: "errPasswordMissing",
  store_locked: "errStoreLocked",
  store_unavailable: "errStoreUnavailable",
};

// The kinds of a password the secret store could not give: the user is asked to type it.
export const PASSWORD_NEEDED_KINDS = ["password_missing", "store_locked", "store_unavailable"];

export function errorKind(err) {
  return err && typeof err === "object" && typeof err.kind === "string" ? err.kind : "";
}

// The sentence for the failure's kind through the translation `t`; "" when there is none.
export function errorSentence(t, err) {
  const kind = errorKind(err);
  return hasOwn(ERROR_KIND_KEYS, kind) ? t(ERROR_KIND_KEYS[kind]) : "";
}

// A message box's text about a failed call: the sentence for its kind, when
// there is one, above `message` (which carries the back end's text).
export function explainedMessage(t, err, message) {
  const sentence = errorSentence(t, err);
  return sentence ? sentence + "\n\n" + message : message;
}
