#!/usr/bin/env python3
"""Memory per idle keep-alive connection.

Opens COUNT connections to 127.0.0.1:PORT one after the other, sends one
GET /ping on each and reads its reply, keeps them all open, and prints the
growth of the summed resident set of PIDS divided by COUNT, in bytes.
Usage: idle_memory.py PORT COUNT PID...
"""
import socket
import sys
import time


def rss(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    total += int(line.split()[1]) * 1024
    return total


def read_reply(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("closed before a reply")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        body += s.recv(4096)


def main():
    port, count, pids = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    request = b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    # Warm the server up so that one-time allocations are not counted.
    warm = []
    for _ in range(50):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request)
        read_reply(s)
        warm.append(s)
    for s in warm:
        s.close()
    time.sleep(1)
    before = rss(pids)
    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request)
        read_reply(s)
        held.append(s)
    time.sleep(2)
    after = rss(pids)
    print((after - before) / count)
    for s in held:
        s.close()


main()
