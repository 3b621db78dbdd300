// The page needs nothing from any other host: every file it refers to ships
// in ui/ (compiled into the program), the fonts included, with their licence.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join, posix } from "node:path";
import { UI_DIR, readUi } from "./harness.mjs";

// The page's modules, as paths below ui/.
const modules = () =>
  readdirSync(UI_DIR, { recursive: true }).filter((name) => name.endsWith(".mjs")).map((name) => name.split("\\").join("/"));

// [file, reference as a path below ui/]; a module's imports are relative to it.
const references = () => [
  ...[...readUi("style.css").matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)].map((m) => ["style.css", m[1]]),
  ...[...readUi("style.css").matchAll(/@import\s+["']([^"']+)["']/g)].map((m) => ["style.css", m[1]]),
  ...[...readUi("index.html").matchAll(/\b(?:src|href)="([^"]+)"/g)].map((m) => ["index.html", m[1]]),
  ...modules().flatMap((name) =>
    [...readUi(name).matchAll(/^\s*(?:import|export)\b[^"';]*?\bfrom\s+"([^"]+)"/gm)].map((m) => [
      name,
      /^[a-z][a-z0-9+.-]*:|^\/\//i.test(m[1]) ? m[1] : posix.normalize(posix.join(posix.dirname(name), m[1])),
    ])
  ),
];

test("every file the page refers to is one of its own", () => {
  const found = references();
  assert.ok(found.length > 10, "references were read");
  for (const [file, ref] of found) {
    assert.doesNotMatch(ref, /^[a-z][a-z0-9+.-]*:|^\/\//i, `${file} refers to another host: ${ref}`);
    assert.ok(existsSync(join(UI_DIR, ref)), `${file} refers to ${ref}, which is not in ui/`);
  }
  assert.ok(modules().includes("script.mjs") && modules().length > 10, "the modules were found");
  for (const name of ["style.css", "index.html", ...modules()]) {
    assert.doesNotMatch(readUi(name), /https?:\/\/(?!www\.w3\.org\/)/, `${name} names a web address`);
  }
});

test("Inter 400-700 and Onest 500-700 are WOFF2 files of the page, with the OFL text", () => {
  const css = readUi("style.css");
  const faces = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => {
    const family = /font-family:\s*"([^"]+)"/.exec(m[1])[1];
    const weight = /font-weight:\s*(\d+)/.exec(m[1])[1];
    const src = /url\("([^"]+)"\)\s*format\("woff2"\)/.exec(m[1])[1];
    return [family, weight, src];
  });
  assert.deepEqual(faces.map(([f, w]) => `${f} ${w}`), [
    "Inter 400", "Inter 500", "Inter 600", "Inter 700", "Onest 500", "Onest 600", "Onest 700",
  ]);
  for (const [, , src] of faces) {
    assert.equal(readFileSync(join(UI_DIR, src)).subarray(0, 4).toString("latin1"), "wOF2", src);
  }
  const licences = readdirSync(join(UI_DIR, "fonts")).filter((n) => n.endsWith("-OFL.txt"));
  assert.deepEqual(licences.sort(), ["Inter-OFL.txt", "Onest-OFL.txt"]);
  for (const name of licences) {
    assert.match(readUi(`fonts/${name}`), /SIL OPEN FONT LICENSE Version 1\.1/, name);
  }
});

test("the offline screen keeps the system font", () => {
  const rule = /\.offline-overlay\s*{([^}]*)}/.exec(readUi("style.css"));
  assert.ok(rule, "the offline screen has its own rule");
  assert.match(rule[1], /font-family:\s*-apple-system/);
  assert.doesNotMatch(rule[1], /Inter|Onest/);
});
