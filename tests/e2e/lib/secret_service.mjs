// A system keyring of the test's own for the host: a private session bus and
// gnome-keyring-daemon on it (scripts/servers/secret-service.sh). The host
// finds it through DBUS_SESSION_BUS_ADDRESS, as the app finds a desktop's.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const SCRIPT = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../../scripts/servers/secret-service.sh");

export class SecretService {
    static start(t) {
        const service = new SecretService();
        service.dir = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-e2e-keyring-"));
        t.after(() => service.stop());
        service.run("start");
        const env = Object.fromEntries(
            fs
                .readFileSync(path.join(service.dir, "secret-service.env"), "utf8")
                .split("\n")
                .filter((l) => l.includes("="))
                .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]),
        );
        service.bus = env.ORVANE_TEST_SECRET_BUS;
        return service;
    }

    run(action) {
        execFileSync(SCRIPT, [action, this.dir], { stdio: ["ignore", "ignore", "inherit"] });
    }

    // Locks the keyring, as a screen lock does.
    lock() {
        this.run("lock");
    }

    stop() {
        if (!this.dir) return;
        this.run("stop");
        fs.rmSync(this.dir, { recursive: true, force: true });
        this.dir = null;
    }
}
