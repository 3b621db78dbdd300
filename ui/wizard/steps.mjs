// The wizard's way through its four steps: each forward move guarded by its
// step's check (step 1 also by a login that works), step 3's button starting
// the upload, and the back button one step back or, after a result, to a new
// installation.

import { onClicks } from "../core/dom.mjs";

export function createWizard({ doc, state, nav, serverForm, products, folder, connection, upload }) {
  async function validateStep(step) {
    switch (step) {
      case 1:
        return serverForm.validateFtpConfig();
      case 2:
        return products.validateProductSelection();
      case 3:
        return folder.validateFolderSelection();
      default:
        return true;
    }
  }

  async function nextStep() {
    if (state.jobRunning) return;
    const stepAtStart = state.currentStep;
    if (!(await validateStep(stepAtStart))) return;
    if (stepAtStart === 1 && !(await connection.runConnectionCheck())) return;
    if (stepAtStart === 3) {
      nav.goToStep(4);
      await upload.startUpload();
    } else if (stepAtStart < 3) {
      nav.goToStep(stepAtStart + 1);
    }
  }

  function onPrevClick() {
    if (state.jobRunning) return;
    if (state.prevButtonRole === "new") upload.startNewInstallation();
    else nav.prevStep();
  }

  function install() {
    onClicks(doc, { "btn-prev": onPrevClick, "btn-next": nextStep });
    products.onConfirm(nextStep);
  }

  return { validateStep, nextStep, install };
}
