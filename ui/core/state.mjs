// The page's one state object: everything the wizard, the upload screen and
// the profile management read or write, created once per page. Timers, frame
// requests and other bookkeeping of a single view stay in that view's module.

import { DEFAULT_LANG } from "../lang.mjs";

export const TOTAL_STEPS = 4;

export function createState() {
  return {
    currentLang: DEFAULT_LANG,

    // The wizard's data, filled step by step; the upload request is made from it.
    config: {
      ftp: {
        host: "",
        username: "",
        password: "",
        // (passwordFrom: the id of the profile whose password the secret store
        // keeps, while the form's empty field stands for it)
        port: 21,
        protocol: "ftps",
        basePath: "",
      },
      product: "",
      remotePath: "",
      localFolder: "",
    },
    currentStep: 1,

    // Profiles: the working list, the one the form was loaded from or saved
    // as, and the one waiting in the delete dialog (its id and its entry:
    // ids can repeat in a file that was edited by hand or merged).
    profiles: [],
    currentProfileId: null,
    profileToDelete: null,
    profileToDeleteEntry: null,
    // The list as the back end last stored (or loaded) it: what a failed save goes back to.
    storedProfiles: [],
    // Why the profile file could not be read at start (the back end's
    // failure: its text and kind), or null.
    profileLoadError: null,
    // The step-1 fields as they were when the form was last loaded, cleared or saved.
    formSnapshot: "",
    // The profile choice waiting for the answer of the unsaved-edits dialog.
    pendingProfileChoice: null,

    // Passwords: whether the system's secret store keeps them ("available",
    // "locked", "unavailable"; "" when nobody could tell), whether the notice
    // about a file without a store was dismissed in this session, the profile
    // whose stored password the form's empty field stands for ({ id, login })
    // or null, and the passwords typed this session for profiles that do not
    // save theirs (id -> password; never sent to be stored).
    secretStore: "",
    passwordNoticeDismissed: false,
    formPasswordFrom: null,
    sessionPasswords: new Map(),

    // True while a connection check runs: its buttons wait meanwhile.
    connectionCheckRunning: false,

    // The upload: files reported sent, failed, left unchanged and not sent
    // since the last start, and the run's file count once an event told it.
    uploadSuccess: 0,
    uploadErrors: 0,
    uploadUnchanged: 0,
    uploadNotSent: 0,
    uploadTotal: null,
    // Every file reported since the last start, for the result's list (the
    // log keeps only its last rows): { type, name, reason, detail }.
    uploadFiles: [],
    // What the run is doing ("verifying", "connecting", "checking",
    // "sending", "publishing", "cleaning"), "" outside a run.
    uploadPhase: "",
    // The request waiting for the answer of the overwrite dialog.
    pendingUploadConfig: null,
    // True from the start of a check until the upload call settles (or the
    // overwrite is refused): back, the step button and retry are inert
    // meanwhile, so there is never a second job.
    jobRunning: false,
    // From the cancel button until the job ends: the status line keeps saying so.
    cancelRequested: false,
    // The cancelled result is shown once, whether the event or the answer comes first.
    cancelShown: false,
    // What the back button does: "back" one step, or "new" installation after a result.
    prevButtonRole: "back",
  };
}
