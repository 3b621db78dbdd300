// The page script: the one module the mark-up loads. Everything it needs it
// imports; nothing of it is left on the global object.

import { startPage } from "./start.mjs";

startPage(window);
