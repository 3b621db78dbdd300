// The page's symbols, drawn in the current text colour.

// Static, trusted mark-up only; never combined with data from outside.
const SVG_OPEN =
  '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"';
export const ICONS = {
  chevronLeft: `${SVG_OPEN} width="18" height="18"><path d="M15 18l-6-6 6-6"/></svg>`,
  chevronRight: `${SVG_OPEN} width="18" height="18"><path d="M9 18l6-6-6-6"/></svg>`,
  check: `${SVG_OPEN} width="16" height="16"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg>`,
  cross: `${SVG_OPEN} width="16" height="16"><path d="M6 6l12 12M18 6L6 18"/></svg>`,
  dash: `${SVG_OPEN} width="16" height="16"><path d="M7 12h10"/></svg>`,
  document:
    `${SVG_OPEN} width="16" height="16" stroke-width="1.75"><path d="M6 3h8l4 4v13a1 1 0 0 1-1 1H6` +
    'a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z"/><path d="M14 3v4h4"/></svg>',
  resultCheck: `${SVG_OPEN} width="44" height="44"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg>`,
  resultWarning:
    `${SVG_OPEN} width="44" height="44"><path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 ` +
    '1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/><path d="M12 9v4"/><path d="M12 17h.01"/></svg>',
};
