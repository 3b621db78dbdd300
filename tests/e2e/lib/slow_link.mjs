// A slow link to a server on loopback: a TCP relay that passes on whatever
// the server sends `delayMs` after it came, in order, and the client's bytes
// at once. Every reply of an FTP control connection through it is that much
// later, so a run of many small files lasts long enough for a test to act in
// the middle of it, however fast the machine. (Passive data connections go to
// the server itself, at the address its replies name.)
import net from "node:net";

export async function slowLink(targetPort, delayMs) {
    const sockets = new Set();
    const relay = net.createServer((client) => {
        const server = net.connect(targetPort, "127.0.0.1");
        for (const socket of [client, server]) {
            sockets.add(socket);
            socket.on("close", () => sockets.delete(socket));
            socket.on("error", () => {
                client.destroy();
                server.destroy();
            });
        }
        client.pipe(server);
        // Each chunk leaves no sooner than the one before it.
        let due = 0;
        const later = (action) => {
            due = Math.max(Date.now() + delayMs, due);
            setTimeout(action, due - Date.now());
        };
        server.on("data", (chunk) => later(() => client.write(chunk)));
        server.on("end", () => later(() => client.end()));
    });
    await new Promise((resolve, reject) => {
        relay.once("error", reject);
        relay.listen(0, "127.0.0.1", resolve);
    });
    return {
        port: relay.address().port,
        close() {
            for (const socket of sockets) socket.destroy();
            return new Promise((resolve) => relay.close(() => resolve()));
        },
    };
}
