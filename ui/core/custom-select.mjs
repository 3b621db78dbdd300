// The page's drop-downs (the protocol and the profile selector): a wrapper
// (class custom-select, id ending in -wrapper) holding a hidden native select
// with the value, a trigger showing the choice, and the option list.

import { chooseDropDirection } from "./fit.mjs";

export function createCustomSelects({ win }) {
  const doc = win.document;
  const byId = (id) => doc.getElementById(id);

  // Each drop-down is a select-only combobox (WAI-ARIA Authoring Practices): the
  // trigger keeps the focus and points at the highlighted option with
  // aria-activedescendant; the option list is a listbox.

  function setSelectOpen(wrapper, isOpen) {
    wrapper.classList.toggle("open", isOpen);
    if (isOpen) chooseDropDirection(win, wrapper);
    const trigger = wrapper.querySelector(".custom-select-trigger");
    trigger.setAttribute("aria-expanded", isOpen ? "true" : "false");
    if (!isOpen) {
      trigger.removeAttribute("aria-activedescendant");
      wrapper.querySelectorAll(".custom-select-option.active").forEach((o) => o.classList.remove("active"));
    }
  }

  function closeAllCustomSelects(except) {
    doc.querySelectorAll(".custom-select.open").forEach((wrapper) => {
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

    // `onChange` gets the chosen key and the one chosen before.
    const choose = (option) => {
      const key = option.getAttribute("data-value") || "";
      const previous = select.value;
      select.value = key;
      setTriggerText(wrapper, option.textContent);
      selectOptions(wrapper).forEach((o) => markOption(o, o === option));
      setSelectOpen(wrapper, false);
      if (onChange) onChange(key, previous);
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
      const item = doc.createElement("div");
      item.className = "custom-select-option";
      item.setAttribute("data-value", key);
      item.textContent = record.text;
      markOption(item, Boolean(record.selected));
      list.appendChild(item);

      if (select) {
        const native = doc.createElement("option");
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

  return { initCustomSelect, setCustomSelectValue, renderCustomSelectOptions, closeAllCustomSelects };
}
