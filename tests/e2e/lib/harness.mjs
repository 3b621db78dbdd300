// Runs the end-to-end host under WebKitWebDriver on a private Xvfb display and
// gives the tests a selenium session plus the host's dialog queue and message log.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { Builder, By, until } from "selenium-webdriver";

export { By, until };

export const HOST_BINARY = process.env.ORVANE_E2E_HOST;
export const ARTIFACTS = process.env.ORVANE_E2E_ARTIFACTS
    ? path.resolve(process.env.ORVANE_E2E_ARTIFACTS)
    : path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../../build/e2e-artifacts");

const PAGE_URL = "orvane://app/index.html";

// Connection data of the real test servers: KEY=VALUE lines written by scripts/test-servers.sh.
export function readServers() {
    const file = process.env.ORVANE_TEST_SERVERS;
    if (!file) throw new Error("ORVANE_TEST_SERVERS is not set: run through ctest");
    const servers = {};
    for (const line of fs.readFileSync(file, "utf8").split("\n")) {
        const eq = line.indexOf("=");
        if (eq > 0) servers[line.slice(0, eq)] = line.slice(eq + 1);
    }
    return servers;
}

async function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.unref();
        server.on("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

async function waitForPort(port, child, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
        if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
        const open = await new Promise((resolve) => {
            const socket = net.connect(port, "127.0.0.1");
            socket.once("connect", () => {
                socket.destroy();
                resolve(true);
            });
            socket.once("error", () => resolve(false));
        });
        if (open) return;
        await delay(50);
    }
    throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

// Children still running when the test process ends (a failed test) are killed.
const children = new Set();
process.on("exit", () => {
    for (const child of children) {
        if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
});

function track(child) {
    children.add(child);
    child.once("exit", () => children.delete(child));
    return child;
}

async function waitForSocket(socketPath, child, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
        if (child.exitCode !== null) throw new Error(`driver in the namespace exited with ${child.exitCode}`);
        const open = await new Promise((resolve) => {
            const socket = net.connect(socketPath);
            socket.once("connect", () => {
                socket.destroy();
                resolve(true);
            });
            socket.once("error", () => resolve(false));
        });
        if (open) return;
        await delay(50);
    }
    throw new Error(`the driver's socket ${socketPath} never opened`);
}

function stopChild(child) {
    if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    return new Promise((resolve) => {
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        child.once("exit", () => {
            clearTimeout(timer);
            resolve();
        });
        child.kill("SIGTERM");
    });
}

// One Xvfb server per test file, on a display number free on the whole
// machine. Xvfb's own choice (-displayfd) tries its sockets in the network
// namespace it runs in, so inside a namespace of its own it takes :0 beside
// the :0 of the machine, and both share /tmp/.X11-unix/X0: a host started in
// yet another namespace (the offline scenarios), which can reach a display
// only through that file, then meets the wrong server or none ("cannot open
// display"). The lock file /tmp/.X<n>-lock is shared by all namespaces, so a
// number whose lock Xvfb takes is ours alone.
export class Display {
    static async start() {
        for (let attempt = 0; attempt < 20; attempt++) {
            const number = 100 + Math.floor(Math.random() * 800);
            if (fs.existsSync(`/tmp/.X${number}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${number}`)) continue;
            const child = spawn("Xvfb", [`:${number}`, "-screen", "0", "1280x900x24", "-nolisten", "tcp"], {
                stdio: ["ignore", "ignore", "pipe"],
            });
            track(child);
            let stderr = "";
            child.stderr.on("data", (d) => (stderr += d));
            const deadline = Date.now() + 15000;
            while (child.exitCode === null && Date.now() < deadline && !fs.existsSync(`/tmp/.X11-unix/X${number}`)) {
                await delay(50);
            }
            if (child.exitCode === null && fs.existsSync(`/tmp/.X11-unix/X${number}`)) {
                const display = new Display();
                display.child = child;
                display.name = `:${number}`;
                return display;
            }
            await stopChild(child);
            if (Date.now() >= deadline) throw new Error(`Xvfb :${number} did not start within 15 s: ${stderr}`);
        }
        throw new Error("no free display number for Xvfb after 20 tries");
    }

    async stop() {
        await stopChild(this.child);
    }
}

// A temporary HOME with the files the host reads and writes. Kept across host
// restarts within one test (the language and profiles live there).
export class Home {
    constructor(prefix = "orvane-e2e-") {
        this.dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
        this.dialogScript = path.join(this.dir, "dialog-answers.jsonl");
        this.dialogLog = path.join(this.dir, "dialogs.jsonl");
        fs.writeFileSync(this.dialogScript, "");
    }

    // Queues answers of the native open/save dialogs: a path, or null for a cancel.
    queueDialogAnswers(...answers) {
        fs.appendFileSync(this.dialogScript, answers.map((a) => JSON.stringify(a) + "\n").join(""));
    }

    // Every native dialog the page opened so far, in order:
    // {dialog: "message", text, kind, title} or {dialog: "open" | "save", ...options}.
    dialogs() {
        if (!fs.existsSync(this.dialogLog)) return [];
        return fs
            .readFileSync(this.dialogLog, "utf8")
            .split("\n")
            .filter((l) => l)
            .map((l) => JSON.parse(l));
    }

    messages() {
        return this.dialogs().filter((d) => d.dialog === "message");
    }

    remove() {
        fs.rmSync(this.dir, { recursive: true, force: true });
    }
}

// Starts WebKitWebDriver with the given environment and opens a session on the
// host. With `offline`, driver and host run in a new network namespace that
// has only its loopback interface: the host sees no network at all. With
// `netns`, they run in that (named) namespace: the client side of a test link.
export class HostSession {
    static async start({ display, home, env = {}, offline = false, netns = null }) {
        if (!HOST_BINARY) throw new Error("ORVANE_E2E_HOST is not set");
        const port = await freePort();
        const childEnv = {
            ...process.env,
            ...env,
            HOME: home.dir,
            DISPLAY: display.name,
            NO_AT_BRIDGE: "1",
        };
        // The host keeps all its files below HOME.
        for (const key of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"]) {
            delete childEnv[key];
        }
        // No session bus, so no system keyring, unless the test names one of
        // its own: the developer's keyring is never reached.
        if (!("DBUS_SESSION_BUS_ADDRESS" in env)) delete childEnv.DBUS_SESSION_BUS_ADDRESS;
        const driverLog = fs.openSync(path.join(home.dir, "driver.log"), "a");
        const socketPath = path.join(home.dir, "driver.sock");
        fs.rmSync(socketPath, { force: true });
        const relay = [
            process.execPath,
            path.join(path.dirname(new URL(import.meta.url).pathname), "netns-driver.mjs"),
            socketPath,
            String(port),
        ];
        const inNamespace = offline || netns !== null;
        const [command, args] = offline
            ? ["unshare", ["--net", "--", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', ...relay]]
            : netns !== null
              ? ["ip", ["netns", "exec", netns, ...relay]]
              : ["WebKitWebDriver", [`--port=${port}`]];
        const driver = track(
            spawn(command, args, { env: childEnv, stdio: ["ignore", driverLog, driverLog] }),
        );
        fs.closeSync(driverLog);
        const session = new HostSession();
        session.driverProcess = driver;
        // The driver's port, on loopback of whichever network it runs in.
        session.driverPort = port;
        session.home = home;
        try {
            let builder = new Builder();
            if (inNamespace) {
                await waitForSocket(socketPath, driver, 15000);
                const agent = new http.Agent({ keepAlive: false });
                agent.createConnection = (options, callback) => net.connect(socketPath, callback);
                builder = builder.usingServer("http://127.0.0.1:9/").usingHttpAgent(agent);
            } else {
                await waitForPort(port, driver, 15000);
                builder = builder.usingServer(`http://127.0.0.1:${port}`);
            }
            // The driver waits for ever for a host that never comes up (one
            // that cannot open the display, say): the session gets a deadline,
            // and its failure names the driver log's last line.
            let timer;
            const deadline = new Promise((_, reject) => {
                timer = setTimeout(() => {
                    const log = fs.readFileSync(path.join(home.dir, "driver.log"), "utf8").trim().split("\n");
                    reject(new Error(`no session with the host within 30 s; driver log: ${log.at(-1) || "(empty)"}`));
                }, 30000);
            });
            session.driver = await Promise.race([deadline, builder
                .withCapabilities({
                    browserName: "orvane-e2e-host",
                    "webkitgtk:browserOptions": {
                        binary: HOST_BINARY,
                        args: [
                            "--automation",
                            "--dialog-script",
                            home.dialogScript,
                            "--message-log",
                            home.dialogLog,
                        ],
                    },
                })
                .build()]).finally(() => clearTimeout(timer));
        } catch (err) {
            await stopChild(driver);
            throw err;
        }
        return session;
    }

    async stop() {
        try {
            if (this.driver) await this.driver.quit();
        } catch {
            // The host may already be gone; the driver process is stopped below anyway.
        }
        await stopChild(this.driverProcess);
    }
}

export { PAGE_URL };
