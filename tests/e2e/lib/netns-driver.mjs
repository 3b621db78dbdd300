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
