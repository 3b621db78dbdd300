// The profile selector of step 1: "— Nuovo —" and then the profiles by name.

const WRAPPER = "profile-select-wrapper";
const SELECT = "profile-select";

export function createProfileSelect({ state, t, selects, store }) {
  // Afterwards the selector shows "— Nuovo —", whatever profile the form holds.
  function renderProfileSelect() {
    const options = [{ value: "", text: t("profileNew"), selected: true }];
    for (const p of state.profiles) options.push({ value: p.id, text: String(p.name ?? ""), selected: false });
    selects.renderCustomSelectOptions(WRAPPER, options);
  }

  // Shows the profile `id` ("" for "— Nuovo —") as chosen.
  function showChosen(id) {
    selects.setCustomSelectValue(WRAPPER, SELECT, id);
  }

  store.onRevert(() => {
    renderProfileSelect();
    showChosen(state.currentProfileId ?? "");
  });

  return { renderProfileSelect, showChosen, WRAPPER, SELECT };
}
