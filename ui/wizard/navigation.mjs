// The step indicator, the panels and the footer's back and forward buttons,
// drawn from state.currentStep; the language button is usable on step 1 only.

import { ICONS } from "../core/icons.mjs";
import { TOTAL_STEPS } from "../core/state.mjs";

export function createNavigation({ doc, state, t }) {
  const byId = (id) => doc.getElementById(id);

  function updateNavigation() {
    const currentStep = state.currentStep;
    doc.querySelectorAll(".panel").forEach((panel) => {
      panel.classList.toggle("active", Number(panel.dataset.panel) === currentStep);
    });

    doc.querySelectorAll(".step").forEach((step) => {
      const n = Number(step.dataset.step);
      step.classList.remove("active", "completed");
      if (n === currentStep) step.classList.add("active");
      else if (n < currentStep) step.classList.add("completed");
    });

    updatePrevButtonState();

    const next = byId("btn-next");
    if (currentStep === TOTAL_STEPS) {
      next.style.setProperty("display", "none", "important");
    } else {
      next.style.removeProperty("display");
      next.style.display = "inline-flex";
      const label = doc.createElement("span");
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
    // Still focusable (so it can be found), but announced and acting as
    // unusable, and saying why: to screen readers, and in a tooltip on the
    // button's place (the button itself takes no pointer input).
    langButton.setAttribute("aria-disabled", langUsable ? "false" : "true");
    const place = byId("lang-switch");
    if (langUsable) {
      place.removeAttribute("data-i18n-title");
      place.removeAttribute("title");
      langButton.removeAttribute("aria-describedby");
    } else {
      place.setAttribute("data-i18n-title", "langLocked");
      place.title = t("langLocked");
      langButton.setAttribute("aria-describedby", "lang-locked-note");
    }
  }

  // The new step starts at its top with the focus on its heading: a screen
  // reader names the step, the next Tab reaches its first control, and the
  // Enter that pressed the step button has nothing left to press.
  function focusStepHeading() {
    const heading = doc.querySelector(`.panel[data-panel="${state.currentStep}"] h2`);
    if (heading) heading.focus({ preventScroll: true });
    const content = doc.querySelector(".content");
    if (content) content.scrollTop = 0;
  }

  function goToStep(step) {
    state.currentStep = step;
    updateNavigation();
    focusStepHeading();
  }

  function prevStep() {
    if (state.currentStep > 1) goToStep(state.currentStep - 1);
  }

  function updatePrevButtonState() {
    const button = byId("btn-prev");
    button.disabled = state.jobRunning || (state.prevButtonRole === "back" && state.currentStep === 1);
  }

  // The back button steps back ("back") or, after a result, starts a new installation ("new").
  function setPrevButton(role) {
    state.prevButtonRole = role;
    const button = byId("btn-prev");
    const label = doc.createElement("span");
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

  // Hidden with top priority, so that no other style shows it.
  function hideNextButton() {
    byId("btn-next").style.setProperty("display", "none", "important");
  }

  return { updateNavigation, goToStep, prevStep, updatePrevButtonState, setPrevButton, hideNextButton };
}
