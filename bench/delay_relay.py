#!/usr/bin/env python3
"""A TCP relay that adds a fixed delay each way, for benchmarks of a slow link
on loopback (the kernel's netem is not available on these machines).

    bench/delay_relay.py --listen 127.0.0.2 --target 127.0.0.1 --delay-ms 20 PORT|LOW-HIGH ...

Listens on LISTEN at every port given (single ports and ranges, such as an
FTP server's control port, its passive range and an SSH port) and forwards
each connection to the same port on TARGET. Every chunk read on one side is
written to the other side DELAY ms later, in order, so a round trip costs
2 x DELAY on top of the loopback's own; throughput is not limited. Prints
"ready" on standard output once every port listens; runs until killed.
"""
import argparse
import asyncio
import socket
import sys
import time

CHUNK = 256 * 1024


def parse_ports(specs):
    ports = []
    for spec in specs:
        if "-" in spec:
            low, high = (int(part) for part in spec.split("-", 1))
            ports.extend(range(low, high + 1))
        else:
            ports.append(int(spec))
    return ports


async def pump(reader, writer, delay):
    """Copies reader to writer, each chunk written `delay` seconds after it was read."""
    queue = asyncio.Queue()

    async def read_side():
        try:
            while True:
                data = await reader.read(CHUNK)
                queue.put_nowait((time.monotonic() + delay, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            queue.put_nowait((time.monotonic() + delay, b""))

    async def write_side():
        try:
            while True:
                due, data = await queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass

    await asyncio.gather(read_side(), write_side())


async def relay(client_reader, client_writer, target, port, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection(target, port)
    except OSError:
        client_writer.close()
        return
    for writer in (client_writer, server_writer):
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    await asyncio.gather(
        pump(client_reader, server_writer, delay), pump(server_reader, client_writer, delay)
    )
    for writer in (client_writer, server_writer):
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", default="127.0.0.2")
    parser.add_argument("--target", default="127.0.0.1")
    parser.add_argument("--delay-ms", type=float, default=20.0)
    parser.add_argument("ports", nargs="+")
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0
    servers = []
    for port in parse_ports(args.ports):
        servers.append(
            await asyncio.start_server(
                lambda r, w, p=port: relay(r, w, args.target, p, delay),
                args.listen,
                port,
                reuse_address=True,
            )
        )
    print("ready", flush=True)
    await asyncio.gather(*(server.serve_forever() for server in servers))


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
