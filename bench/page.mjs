// The page under a real upload: full installations driven through the page on
// the GTK end-to-end host (WebKitWebDriver under Xvfb), next to orvane-cli on
// the same tree and server. Run by bench/page.sh (see there).
//
//   node bench/page.mjs SERVERS_ENV ORVANE_CLI E2E_HOST WORK_DIR CASE...
//
// CASE is PROTOCOL:FILES, e.g. sftp:10000. For each case it prints the CLI's
// wall time, the page's time from the click on "Inizia Upload" to the result
// block (both read in the page), when the last file had arrived on the server
// (counted from the same click), the answer time of a one-line script sent
// through WebDriver every 250 ms meanwhile (p50, p95, max; and p50, p95 of
// the same probe before the click, with nothing going on), the log's element
// count at the end, and the RSS of the page's WebKit web process before the
// click, at its peak and at the end, and the CPU time the web process and the
// host (the UI process) used from the click to the result, beside the CLI's. Below each case,
// the run's timeline from the click: the remote check's call and answer, the
// upload's call, its first and last progress event, the completion event and
// the result shown, beside the first and last file's arrival on the server.
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";

const [serversEnv, cli, hostBinary, work, ...cases] = process.argv.slice(2);
if (!serversEnv || !cli || !hostBinary || !work || cases.length === 0) {
    console.error("usage: node bench/page.mjs SERVERS_ENV ORVANE_CLI E2E_HOST WORK_DIR PROTOCOL:FILES...");
    process.exit(2);
}
process.env.ORVANE_TEST_SERVERS = serversEnv;
process.env.ORVANE_E2E_HOST = hostBinary;
process.env.ORVANE_E2E_ARTIFACTS = path.join(work, "artifacts");
// The harness reads these when it loads.
const { By, Display, readServers } = await import("../tests/e2e/lib/harness.mjs");
const { App } = await import("../tests/e2e/lib/page.mjs");

const servers = readServers();
const PROBE_INTERVAL_MS = 250;
// A page run that takes longer than this many times the CLI's is stopped.
const GIVE_UP_FACTOR = 20;

// FILES files of 4 KiB, 100 to a folder, made once per work folder.
function makeTree(files) {
    const dir = path.join(work, `tree-${files}`);
    const marker = path.join(dir, ".complete");
    if (fs.existsSync(marker)) return dir;
    fs.rmSync(dir, { recursive: true, force: true });
    for (let i = 0; i < files; i++) {
        const sub = path.join(dir, `d${String(Math.floor(i / 100)).padStart(3, "0")}`);
        if (i % 100 === 0) fs.mkdirSync(sub, { recursive: true });
        fs.writeFileSync(path.join(sub, `f${String(i % 100).padStart(2, "0")}.bin`), crypto.randomBytes(4096));
    }
    // The marker goes up too: FILES data files plus one empty file.
    fs.writeFileSync(marker, "");
    return dir;
}

// Where a protocol's server is and where its uploads land (the remote path the
// client sends, and the same folder on this machine for the clean-up).
function endpoint(protocol) {
    const common = { user: servers.ORVANE_TEST_USER, password: servers.ORVANE_TEST_PASSWORD };
    const name = `orvane-bench-page-${process.pid}`;
    if (protocol === "sftp") {
        // Not below the test user's home, which lies deep in the build tree:
        // the SFTP session re-creates the folder chain of every file.
        const local = `/srv/${name}`;
        return { ...common, host: "127.0.0.1", port: servers.ORVANE_TEST_SFTP_PORT, base: local, local };
    }
    return {
        ...common,
        host: protocol === "ftps" ? "localhost" : "127.0.0.1",
        port: protocol === "ftps" ? servers.ORVANE_TEST_FTPS_PORT : servers.ORVANE_TEST_FTP_PORT,
        base: `/${name}`,
        local: path.join(servers.ORVANE_TEST_HOME, name),
    };
}

const certEnv = {
    SSL_CERT_FILE: servers.ORVANE_TEST_CA_FILE,
    SSL_CERT_DIR: servers.ORVANE_TEST_EMPTY_CERT_DIR,
};

async function runCli(protocol, tree, remotePath) {
    const server = endpoint(protocol);
    const home = path.join(work, "home-cli");
    fs.mkdirSync(home, { recursive: true });
    const config = {
        host: server.host,
        username: server.user,
        password: server.password,
        port: Number(server.port),
        protocol,
        remote_path: remotePath,
        local_path: tree,
        accept_new_host_key: true,
    };
    const out = fs.openSync(path.join(work, "cli.out"), "w");
    const started = process.hrtime.bigint();
    // Its CPU time (user + system) through time(1), beside the page's.
    const times = path.join(work, "cli.times");
    const child = spawn("/usr/bin/time", ["-f", "%U %S", "-o", times, cli, "invoke", "upload_folder", JSON.stringify({ config })], {
        env: { ...process.env, ...certEnv, HOME: home },
        stdio: ["ignore", out, out],
    });
    const status = await new Promise((resolve) => child.once("exit", (code) => resolve(code)));
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    fs.closeSync(out);
    if (status !== 0) throw new Error(`orvane-cli failed (${status}): see ${path.join(work, "cli.out")}`);
    const [user, system] = fs.readFileSync(times, "utf8").trim().split(/\s+/).slice(-2).map(Number);
    return { seconds, cpu: user + system };
}

// pid -> parent pid for every process.
function processTree() {
    const parents = new Map();
    for (const entry of fs.readdirSync("/proc")) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
            const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
            parents.set(Number(entry), Number(fields[1]));
        } catch {
            // gone meanwhile
        }
    }
    return parents;
}

// The process named `name` (as /proc/PID/comm shows it) below the driver
// that runs the host: the host itself or its WebKit web process.
function findBelowDriver(driverPid, name) {
    const parents = processTree();
    const below = (pid) => {
        for (let p = parents.get(pid); p; p = parents.get(p)) if (p === driverPid) return true;
        return false;
    };
    for (const pid of parents.keys()) {
        if (!below(pid)) continue;
        try {
            if (fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === name) return pid;
        } catch {
            // gone meanwhile
        }
    }
    return null;
}

// CPU seconds (user + system) a process has used so far.
function cpuSeconds(pid) {
    try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        return (Number(fields[11]) + Number(fields[12])) / 100;
    } catch {
        return NaN;
    }
}

function rssMiB(pid) {
    try {
        const match = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
        return match ? Number(match[1]) / 1024 : NaN;
    } catch {
        return NaN;
    }
}

// Epoch milliseconds of the oldest and newest file below `dir`: when the
// transfer began and ended on the server.
function mtimeRange(dir) {
    let oldest = Infinity;
    let newest = 0;
    const walk = (sub) => {
        for (const entry of fs.readdirSync(sub, { withFileTypes: true })) {
            const full = path.join(sub, entry.name);
            if (entry.isDirectory()) walk(full);
            else {
                const at = fs.statSync(full).mtimeMs;
                oldest = Math.min(oldest, at);
                newest = Math.max(newest, at);
            }
        }
    };
    walk(dir);
    return { oldest, newest };
}

// Seconds from the click to the first and the last file on the server, and
// the run's timeline.
function onServer(range, result) {
    const clickEpoch = result.origin + result.clickAt;
    return {
        onServer: (range.newest - clickEpoch) / 1000,
        timeline: `${timeline(result)}; on the server: first file ${((range.oldest - clickEpoch) / 1000).toFixed(2)}, last ${((range.newest - clickEpoch) / 1000).toFixed(2)}`,
    };
}

// Seconds from the click to each step of the run, in order.
function timeline(result) {
    const steps = [
        ["check sent", "check_remote_dirSent"],
        ["check answered", "check_remote_dirSettled"],
        ["upload sent", "upload_folderSent"],
        ["first event", "firstEvent"],
        ["last event", "lastEvent"],
        ["complete event", "completeEvent"],
        ["handled", "completeHandled"],
    ];
    const parts = [];
    for (const [label, key] of steps) {
        const at = result.marks?.[key];
        if (Number.isFinite(at)) parts.push(`${label} ${((at - result.clickAt) / 1000).toFixed(2)}`);
    }
    parts.push(`result shown ${((result.doneAt - result.clickAt) / 1000).toFixed(2)}`);
    return parts.join(", ");
}

function percentile(sorted, p) {
    if (sorted.length === 0) return NaN;
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// The probe sent every PROBE_INTERVAL_MS: the time the result block was
// shown, 0 before. Should the observer have missed it, the probe that first
// sees the block shown stamps the time (at most one interval late).
const DONE_PROBE = `
    const bench = window.__bench;
    if (!bench.doneAt && document.getElementById('upload-complete').style.display !== 'none') {
        bench.doneAt = performance.now();
        bench.seenByProbe = true;
    }
    return bench.doneAt;`;

async function runPage(protocol, tree, customPath, cliSeconds) {
    const server = endpoint(protocol);
    const display = await Display.start();
    const { Home } = await import("../tests/e2e/lib/harness.mjs");
    const home = new Home("orvane-bench-page-");
    const app = await App.start({ display, home, scenario: `bench-page-${protocol}`, env: certEnv });
    try {
        await app.chooseProtocol(protocol);
        await app.fillServer({
            host: server.host,
            user: server.user,
            password: server.password,
            port: server.port,
            basePath: server.base,
        });
        await app.click("#btn-next");
        await app.checked();
        if (protocol === "sftp") {
            // First contact with the test sshd in a fresh home: the page asks
            // to trust its key, as it would a user.
            await app.waitShown("#modal-host-key", 60000);
            await app.click("#btn-trust-host-key");
            await app.checked();
        }
        await app.chooseProduct("custom");
        await app.type("#custom-path", customPath);
        await app.click("#btn-next");
        home.queueDialogAnswers(tree);
        await app.click("#select-folder");
        await app.waitShown("#folder-preview", 120000);

        // Start and end are taken in the page: the click on the step button
        // and the moment the result block is shown.
        await app.driver.executeScript(`
            const bench = (window.__bench = { clickAt: 0, doneAt: 0 });
            document.getElementById('btn-next').addEventListener('click',
                () => { bench.clickAt = performance.now(); }, { capture: true, once: true });
            // The run's timeline, in the page's clock: the remote check's
            // call and answer, the upload's call, its first and last progress
            // event and the completion event. Only where the page's script
            // keeps these functions as globals; otherwise the timeline shows
            // the click and the result only.
            const marks = (bench.marks = {});
            if (typeof invoke === 'function') {
                const innerInvoke = invoke;
                invoke = (command, ...rest) => {
                    marks[command + 'Sent'] ??= performance.now();
                    const answer = innerInvoke(command, ...rest);
                    answer.finally(() => { marks[command + 'Settled'] ??= performance.now(); }).catch(() => {});
                    return answer;
                };
            }
            if (typeof updateProgress === 'function') {
                const innerProgress = updateProgress;
                updateProgress = (...args) => {
                    const now = performance.now();
                    marks.firstEvent ??= now;
                    marks.lastEvent = now;
                    return innerProgress(...args);
                };
            }
            if (typeof showUploadComplete === 'function') {
                const innerComplete = showUploadComplete;
                showUploadComplete = (...args) => {
                    marks.completeEvent ??= performance.now();
                    try {
                        return innerComplete(...args);
                    } finally {
                        marks.completeHandled ??= performance.now();
                    }
                };
            }
            const result = document.getElementById('upload-complete');
            new MutationObserver((changes, observer) => {
                if (result.style.display !== 'none' && !bench.doneAt) {
                    bench.doneAt = performance.now();
                    observer.disconnect();
                }
            }).observe(result, { attributes: true });`);
        // The same probe with nothing going on, for comparison.
        const idle = [];
        for (let i = 0; i < 12; i++) {
            await delay(PROBE_INTERVAL_MS);
            const sent = performance.now();
            await app.driver.executeScript("return window.__bench.doneAt");
            idle.push(performance.now() - sent);
        }
        const webPid = findBelowDriver(app.session.driverProcess.pid, "WebKitWebProces");
        const hostPid = findBelowDriver(app.session.driverProcess.pid, "orvane-e2e-host");
        const rssBefore = rssMiB(webPid);
        const cpuBefore = { web: cpuSeconds(webPid), host: cpuSeconds(hostPid) };
        let rssPeak = rssBefore;
        const answers = [];
        // ORVANE_BENCH_PERF=DIR: the call graphs of the web process and the host during the run,
        // in DIR/perf-CASE.data and DIR/perf-CASE-host.data (`perf report -i ...`).
        let perf = null;
        if (process.env.ORVANE_BENCH_PERF) {
            const out = path.join(process.env.ORVANE_BENCH_PERF, `perf-${protocol}-${customPath.replace(/\W/g, "")}.data`);
            perf = [webPid, hostPid].map((pid, i) =>
                spawn("perf", ["record", "-g", "-F", "499", "-p", String(pid), "-o", i ? out.replace(/\.data$/, "-host.data") : out], { stdio: "ignore" }));
        }
        const button = await app.driver.findElement(By.css("#btn-next"));
        const answeredAt = [];
        const clickedAt = performance.now();
        await button.click();
        const giveUpAt = Date.now() + Math.max(120, GIVE_UP_FACTOR * cliSeconds) * 1000;
        let done = 0;
        let nextProbe = Date.now();
        while (!done) {
            if (Date.now() > giveUpAt) break;
            const waitMs = nextProbe - Date.now();
            if (waitMs > 0) await delay(waitMs);
            nextProbe += PROBE_INTERVAL_MS;
            const sent = performance.now();
            try {
                done = await app.driver.executeScript(DONE_PROBE);
            } catch {
                // The driver's script time limit: counted with the time it waited.
            }
            answers.push(performance.now() - sent);
            answeredAt.push(sent - clickedAt);
            rssPeak = Math.max(rssPeak, rssMiB(webPid));
        }
        const cpu = { web: cpuSeconds(webPid) - cpuBefore.web, host: cpuSeconds(hostPid) - cpuBefore.host };
        if (perf) {
            for (const p of perf) p.kill("SIGINT");
            await Promise.all(perf.map((p) => new Promise((resolve) => p.once("exit", resolve))));
        }
        if (!done) {
            return { finished: false, rssBefore, rssPeak, answers, idle, cpu };
        }
        const result = await app.driver.executeScript(`
            const log = document.getElementById('upload-log');
            return { clickAt: window.__bench.clickAt, doneAt: window.__bench.doneAt, marks: window.__bench.marks,
                     origin: performance.timeOrigin,
                     logElements: log.getElementsByTagName('*').length,
                     logRows: log.querySelectorAll('.log-row').length,
                     message: document.getElementById('complete-message').textContent };`);
        return {
            finished: true,
            seconds: (result.doneAt - result.clickAt) / 1000,
            ...onServer(mtimeRange(path.join(server.local, customPath)), result),
            answers,
            answeredAt,
            idle,
            logElements: result.logElements,
            logRows: result.logRows,
            message: result.message,
            rssBefore,
            rssPeak,
            rssAfter: rssMiB(webPid),
            cpu,
        };
    } finally {
        await app.stop();
        await display.stop();
        home.remove();
    }
}

const fmt = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : "-");

console.log(
    "Page benchmark: full installations through the page on the GTK end-to-end host (WebKitGTK, Xvfb)",
);
console.log(
    "case          cli s   page s  ratio  on server s  answer p50/p95/max ms   probes  idle p50/p95  log elements/rows  web RSS before/peak/after MiB  CPU s web/host/cli",
);
// Each case runs ROUNDS times, the CLI and the page one after the other in
// each round, so that a change in the machine's load falls on both sides; the
// table shows the median of each side and of their ratio, and the probes of
// every round together.
const rounds = Math.max(1, Number(process.env.ORVANE_BENCH_ROUNDS) || 3);
const median = (values) => percentile([...values].sort((a, b) => a - b), 50);
console.log(`${rounds} interleaved rounds per case; medians`);
let failed = false;
for (const spec of cases) {
    const [protocol, count] = spec.split(":");
    const files = Number(count);
    const tree = makeTree(files);
    const server = endpoint(protocol);
    const label = `${protocol}:${files}`.padEnd(12);
    const runs = [];
    let unfinished = null;
    for (let round = 1; round <= rounds && !unfinished; round++) {
        execFileSync("install", ["-d", "-o", server.user, server.local]);
        try {
            const cli = await runCli(protocol, tree, `${server.base}/cli-${files}`);
            const page = await runPage(protocol, tree, `/page-${files}/`, cli.seconds);
            if (page.finished) runs.push({ cli, page });
            else unfinished = { cli, page };
        } finally {
            fs.rmSync(server.local, { recursive: true, force: true });
        }
    }
    if (unfinished) {
        const { cli, page } = unfinished;
        const sorted = [...page.answers].sort((a, b) => a - b);
        const answer = `${fmt(percentile(sorted, 50), 0)}/${fmt(percentile(sorted, 95), 0)}/${fmt(sorted.at(-1), 0)}`;
        console.log(
            `${label} ${fmt(cli.seconds).padStart(6)}  not finished after ${fmt(Math.max(120, GIVE_UP_FACTOR * cli.seconds), 0)} s` +
                `  answers ${answer.padStart(14)}  ${String(sorted.length).padStart(6)}  web RSS ${fmt(page.rssBefore, 0)}/${fmt(page.rssPeak, 0)}`,
        );
        failed = true;
        continue;
    }
    const of = (pick) => median(runs.map(pick));
    const sorted = runs.flatMap((run) => run.page.answers).sort((a, b) => a - b);
    const answer = `${fmt(percentile(sorted, 50), 0)}/${fmt(percentile(sorted, 95), 0)}/${fmt(sorted.at(-1), 0)}`;
    const idle = runs.flatMap((run) => run.page.idle).sort((a, b) => a - b);
    const idleAnswer = `${fmt(percentile(idle, 50), 0)}/${fmt(percentile(idle, 95), 0)}`;
    const last = runs.at(-1).page;
    console.log(
        `${label} ${fmt(of((r) => r.cli.seconds)).padStart(6)} ${fmt(of((r) => r.page.seconds)).padStart(8)}` +
            ` ${fmt(of((r) => r.page.seconds / r.cli.seconds)).padStart(6)}` +
            `  ${fmt(of((r) => r.page.onServer)).padStart(11)}` +
            `  ${answer.padStart(20)}  ${String(sorted.length).padStart(9)}  ${idleAnswer.padStart(12)}` +
            `  ${`${last.logElements}/${last.logRows}`.padStart(17)}` +
            `  ${`${fmt(of((r) => r.page.rssBefore), 0)}/${fmt(of((r) => r.page.rssPeak), 0)}/${fmt(of((r) => r.page.rssAfter), 0)}`.padStart(29)}` +
            `  ${fmt(of((r) => r.page.cpu.web), 1)}/${fmt(of((r) => r.page.cpu.host), 1)}/${fmt(of((r) => r.cli.cpu), 1)}`,
    );
    const each = runs.map((r) => `${fmt(r.cli.seconds)}/${fmt(r.page.seconds)}`).join(", ");
    console.log(`    rounds (cli/page s): ${each}`);
    console.log(`    timeline of the last round (s from the click): ${last.timeline}`);
    // ORVANE_BENCH_PROBES=1: each probe's answer time, by when it was sent.
    if (process.env.ORVANE_BENCH_PROBES) {
        const slow = last.answers.map((ms, i) => `${(last.answeredAt[i] / 1000).toFixed(2)}s:${ms.toFixed(0)}`);
        console.log(`    probes of the last round (sent s from the click: ms): ${slow.join(" ")}`);
    }
}
process.exit(failed ? 1 : 0);
