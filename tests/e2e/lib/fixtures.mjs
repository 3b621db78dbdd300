// Local folders to install and checks of what arrived on the test servers.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { Display, readServers } from "./harness.mjs";

// Writes `files` ({relative path: content}) below `dir`.
export function makeFolder(dir, files) {
    for (const [rel, content] of Object.entries(files)) {
        const full = path.join(dir, rel);
        fs.mkdirSync(path.dirname(full), { recursive: true });
        fs.writeFileSync(full, content);
    }
    return dir;
}

// A small site: pages, styles, a binary larger than one transfer buffer, a
// hidden file and a name with mark-up characters.
export function siteFiles(pages) {
    const files = {
        "index.html": "<!doctype html><title>Kelpra</title>\n",
        "css/site.css": "body { margin: 0 }\n",
        "img/hero.bin": crypto.randomBytes(300 * 1024 + 17),
        ".htaccess": "Options -Indexes\n",
        "<b>draft</b>.txt": "mark-up in a file name\n",
    };
    for (let i = 1; Object.keys(files).length < pages; i++) {
        files[`pages/page-${String(i).padStart(2, "0")}.html`] = `<p>page ${i}</p>\n`.repeat(i);
    }
    return files;
}

// Every file below `dir`, relative, "/"-separated.
export function listFiles(dir) {
    const out = [];
    const walk = (sub) => {
        for (const entry of fs.readdirSync(path.join(dir, sub), { withFileTypes: true })) {
            const rel = sub ? `${sub}/${entry.name}` : entry.name;
            if (entry.isDirectory()) walk(rel);
            else if (entry.isFile()) out.push(rel);
        }
    };
    walk("");
    return out.sort();
}

// The server side holds the same files, byte for byte.
export function assertSameFiles(localDir, remoteDir) {
    const local = listFiles(localDir);
    assert.deepEqual(listFiles(remoteDir), local, `files in ${remoteDir}`);
    for (const rel of local) {
        const a = fs.readFileSync(path.join(localDir, rel));
        const b = fs.readFileSync(path.join(remoteDir, rel));
        assert.ok(a.equals(b), `${rel} differs on the server`);
    }
}

// Test servers, the display and the environment the host needs to trust the test CA.
export async function serverContext(t) {
    const servers = readServers();
    const display = await Display.start();
    t.after(() => display.stop());
    return {
        servers,
        display,
        env: {
            SSL_CERT_FILE: servers.ORVANE_TEST_CA_FILE,
            SSL_CERT_DIR: servers.ORVANE_TEST_EMPTY_CERT_DIR,
        },
        // A fresh folder name per run, so reruns never meet an earlier upload.
        unique: (prefix) => `${prefix}-${Date.now().toString(36)}-${crypto.randomBytes(3).toString("hex")}`,
    };
}
