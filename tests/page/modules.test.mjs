// The page's modules as a whole: they import each other without a cycle, and
// every one but the entry module reaches the window only through what it is
// given, so that a test can start the page on a window of its own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { posix } from "node:path";
import { UI_DIR, readUi } from "./harness.mjs";

const ENTRY = "script.mjs";

const modules = readdirSync(UI_DIR, { recursive: true })
  .map((name) => name.split("\\").join("/"))
  .filter((name) => name.endsWith(".mjs"));

// The module's code without its comments and the contents of its strings.
function code(name) {
  return readUi(name)
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`(?:[^`\\]|\\.)*`/g, '""')
    .replace(/\/\/.*$/gm, "");
}

function imports(name) {
  return [...readUi(name).matchAll(/^\s*(?:import|export)\b[^"';]*?\bfrom\s+"([^"]+)"/gm)].map((m) =>
    posix.normalize(posix.join(posix.dirname(name), m[1]))
  );
}

test("the modules import each other without a cycle", () => {
  assert.ok(modules.length > 10 && modules.includes(ENTRY), "the modules were found");
  const graph = Object.fromEntries(modules.map((name) => [name, imports(name)]));
  // Depth first from every module; a module met again on the current path closes a cycle.
  const done = new Set();
  const visit = (name, path) => {
    const at = path.indexOf(name);
    assert.equal(at, -1, `import cycle: ${[...path.slice(at), name].join(" -> ")}`);
    if (done.has(name)) return;
    for (const next of graph[name] ?? []) visit(next, [...path, name]);
    done.add(name);
  };
  for (const name of modules) visit(name, []);
  // Every module is reached from the entry module: none is left over.
  const reached = new Set();
  const walk = (name) => {
    if (reached.has(name)) return;
    reached.add(name);
    for (const next of graph[name]) walk(next);
  };
  walk(ENTRY);
  assert.deepEqual(modules.filter((name) => !reached.has(name)), []);
});

test("only the entry module names the window's globals", () => {
  // A name as a value: not a member (".document") nor an object's key ("document:").
  const globals =
    /(?<![\w$.])(window|document|localStorage|navigator|performance|requestAnimationFrame|cancelAnimationFrame|setTimeout|clearTimeout|setInterval|alert|console)\b(?!\s*:)/g;
  assert.match(code(ENTRY), globals, "the entry module hands the window over");
  for (const name of modules.filter((n) => n !== ENTRY)) {
    assert.deepEqual([...code(name).matchAll(globals)].map((m) => m[1]), [], name);
  }
});
