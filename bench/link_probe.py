#!/usr/bin/env python3
"""The two ends of bench/links.sh's measurement of a link, one TCP connection.

    link_probe.py sink ADDRESS PORT_FILE
        listens on ADDRESS (a free port, written to PORT_FILE once it
        listens); for one connection, echoes each byte of the first 10 back,
        then reads until the end and answers "done".
    link_probe.py send ADDRESS PORT MIB
        connects, times 10 one-byte round trips, sends MIB MiB, and prints
        "connect_ms rtt_min_ms rtt_median_ms seconds mbit_per_s".
"""
import os
import socket
import statistics
import sys
import time

ROUND_TRIPS = 10


def sink(address, port_file):
    with socket.socket() as listener:
        listener.bind((address, 0))
        listener.listen(1)
        with open(port_file + ".new", "w") as out:
            out.write(str(listener.getsockname()[1]))
        os.rename(port_file + ".new", port_file)
        connection, _ = listener.accept()
        with connection:
            for _ in range(ROUND_TRIPS):
                connection.sendall(connection.recv(1))
            while connection.recv(1 << 20):
                pass
            connection.sendall(b"done")


def send(address, port, mib):
    started = time.monotonic()
    with socket.create_connection((address, port)) as connection:
        connected = time.monotonic()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        trips = []
        for _ in range(ROUND_TRIPS):
            sent = time.monotonic()
            connection.sendall(b"p")
            connection.recv(1)
            trips.append(time.monotonic() - sent)
        block = b"x" * (1 << 16)
        left = mib << 20
        first = time.monotonic()
        while left > 0:
            connection.sendall(block[: min(left, len(block))])
            left -= len(block)
        connection.shutdown(socket.SHUT_WR)
        connection.recv(4)
        seconds = time.monotonic() - first
    print(
        f"{(connected - started) * 1000:.1f} {min(trips) * 1000:.1f} "
        f"{statistics.median(trips) * 1000:.1f} {seconds:.2f} {(mib << 20) * 8 / seconds / 1e6:.1f}"
    )


if __name__ == "__main__":
    if sys.argv[1] == "sink":
        sink(sys.argv[2], sys.argv[3])
    else:
        send(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
