// A test link (scripts/test-links.sh) for a scenario: a network namespace
// whose loopback is shaped, with the real test servers inside it. The host
// runs there too (App.start with `netns`), so every byte it sends crosses
// the shaped link. Made and removed by the test that uses it (about 3 s to
// start the servers, 1.5 s to stop them).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const SCRIPT = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../../scripts/test-links.sh");

function links(...args) {
    return execFileSync(SCRIPT, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
}

// KEY=VALUE lines of a servers.env.
function readEnv(file) {
    const values = {};
    for (const line of fs.readFileSync(file, "utf8").split("\n")) {
        const eq = line.indexOf("=");
        if (eq > 0) values[line.slice(0, eq)] = line.slice(eq + 1);
    }
    return values;
}

// A link of `rate` (tc's units: "5mbit") named after `scenario`, owned by
// this test process and destroyed after the test `t`.
export function throttledLink(t, scenario, rate) {
    const name = `e2e-${scenario}-${process.pid}`.slice(0, 24);
    links("--owner", String(process.pid), "throttled", name, rate);
    t.after(() => links("destroy", name));
    const envFile = links("servers", name).split("\n").at(-1);
    const servers = readEnv(envFile);
    return {
        name,
        netns: links("namespace", name),
        servers,
        env: { SSL_CERT_FILE: servers.ORVANE_TEST_CA_FILE, SSL_CERT_DIR: servers.ORVANE_TEST_EMPTY_CERT_DIR },
        state: path.dirname(envFile),
        // Stops a vsftpd instance of the link's for good.
        haltVsftpd(instance) {
            execFileSync(servers.ORVANE_TEST_VSFTPD_SCRIPT, ["halt", path.dirname(envFile), instance]);
        },
    };
}
