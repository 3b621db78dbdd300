// Fitting the page into its fixed window: the footer is fixed over the bottom
// of the content area, so what would sit under it is moved clear of it.

// A focused field under the footer is scrolled up until it sits fully above
// the footer (and below the top of the content area).
export function revealAboveFooter(doc, el) {
  if (!el || !el.getBoundingClientRect) return;
  const content = doc.querySelector(".content");
  const footer = doc.querySelector(".footer");
  const margin = 12;
  const box = el.getBoundingClientRect();
  const top = content.getBoundingClientRect().top;
  const bottom = footer ? footer.getBoundingClientRect().top : content.getBoundingClientRect().bottom;
  if (box.bottom + margin > bottom) content.scrollTop += box.bottom + margin - bottom;
  else if (box.top - margin < top) content.scrollTop -= top - (box.top - margin);
}

// An opening drop-down goes upwards when the room below its trigger (down
// to the footer) cannot hold its list but the room above can hold more.
export function chooseDropDirection(win, wrapper) {
  const list = wrapper.querySelector(".custom-select-options");
  const trigger = wrapper.querySelector(".custom-select-trigger");
  if (!list || !trigger) return;
  wrapper.classList.remove("open-up");
  const footer = win.document.querySelector(".footer");
  const box = trigger.getBoundingClientRect();
  const limit = footer ? footer.getBoundingClientRect().top : win.innerHeight;
  const wanted = Math.min(list.scrollHeight || 0, 200) + 8;
  const below = limit - box.bottom;
  const above = box.top;
  if (below < wanted && above > below) wrapper.classList.add("open-up");
}
