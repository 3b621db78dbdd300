// Runs WebKitWebDriver inside a network namespace of its own (started by the
// harness under `unshare -n`) and makes it reachable from outside through a
// Unix socket, which network namespaces do not separate.
//   node netns-driver.mjs <unix socket path> <driver port>
import { spawn } from "node:child_process";
import net from "node:net";

const [socketPath, port] = process.argv.slice(2);
const driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "inherit" });
driver.once("exit", (code) => process.exit(code ?? 1));
for (const signal of ["SIGTERM", "SIGINT"]) {
    process.on(signal, () => driver.kill("SIGTERM"));
}

// The harness connects as soon as the socket exists: open it only once the
// driver accepts connections, or a slow driver start drops the first request.
const deadline = Date.now() + 15000;
for (;;) {
    const open = await new Promise((resolve) => {
        const probe = net.connect(Number(port), "127.0.0.1");
        probe.once("connect", () => {
            probe.destroy();
            resolve(true);
        });
        probe.once("error", () => resolve(false));
    });
    if (open) break;
    if (Date.now() > deadline) {
        console.error(`WebKitWebDriver did not listen on ${port} within 15 s`);
        driver.kill("SIGTERM");
        process.exit(1);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
}

net.createServer((outside) => {
    const inside = net.connect(Number(port), "127.0.0.1");
    outside.pipe(inside).pipe(outside);
    const close = () => {
        outside.destroy();
        inside.destroy();
    };
    outside.once("error", close);
    inside.once("error", close);
}).listen(socketPath);
