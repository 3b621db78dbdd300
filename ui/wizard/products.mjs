// Step 2: the product cards, each a sub-path under the site's base path, and
// the custom path typed by the user.

import { hasOwn } from "../lang.mjs";
import { hide, show } from "../core/dom.mjs";

export const productPaths = {
  morvale: "/",
  tallix: "/_tallix/",
  penwick: "/_penwick/",
  rendral: "/_penwick/rendral/",
  oskarn: "/_oskarn/",
  custom: "",
};

export function createProducts({ doc, state, t, showMessage }) {
  const byId = (id) => doc.getElementById(id);
  const config = state.config;
  const customPathGroup = () => doc.querySelector(".custom-path-group");

  function onProductChosen(key) {
    config.product = key;
    config.remotePath = key === "custom" ? "" : productPaths[key] || "";
    if (key === "custom") show(customPathGroup());
    else hide(customPathGroup());
  }

  function onCustomPathInput(event) {
    config.remotePath = event.target.value;
  }

  // The product choice of a profile being loaded (or none, for a cleared form).
  function restoreProductSelection(product, customPath) {
    doc.querySelectorAll('input[name="product"]').forEach((radio) => {
      radio.checked = radio.value === product;
    });
    const group = customPathGroup();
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
      config.remotePath = hasOwn(productPaths, product) ? productPaths[product] : "";
      field.value = "";
      hide(group);
    }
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

  // The cards are one radio group: Tab reaches the chosen card (or the first),
  // arrows move the focus and the choice, Space chooses, and Enter chooses
  // and confirms, as the step button would.
  let confirm = () => {};
  function onConfirm(action) {
    confirm = action;
  }

  function install() {
    doc.querySelectorAll('input[name="product"]').forEach((radio) => {
      radio.addEventListener("change", () => {
        if (radio.checked) onProductChosen(radio.value);
      });
      radio.addEventListener("keydown", (event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        if (!radio.checked) {
          radio.checked = true;
          onProductChosen(radio.value);
        }
        confirm();
      });
    });
    byId("custom-path").addEventListener("input", onCustomPathInput);
  }

  return { restoreProductSelection, validateProductSelection, onConfirm, install };
}
