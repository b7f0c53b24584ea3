#!/usr/bin/env python3
"""Slow clients: COUNT connections each send a request head one byte per
second, while h2load serves normal clients on other connections. Every slow
client must get its reply in the end, and the normal clients none failed.
Usage: slow_clients.py COUNT NORMAL_REQUESTS
"""
import socket
import subprocess
import sys
import time

count, normal = int(sys.argv[1]), int(sys.argv[2])
head = b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
slow = [socket.create_connection(("127.0.0.1", 47890)) for _ in range(count)]
# One byte per second per client until one byte is left; h2load runs meanwhile.
load = subprocess.Popen(["h2load", "--h1", "-n", str(normal), "-c", "16", "http://127.0.0.1:47890/ping"],
                        stdout=subprocess.PIPE, text=True)
for i in range(len(head) - 1):
    started = time.monotonic()
    for s in slow:
        s.sendall(head[i:i + 1])
    time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
out, _ = load.communicate()
ok_normal = f"{normal} succeeded, 0 failed, 0 errored" in out
for s in slow:
    s.sendall(head[-1:])
answered = 0
for s in slow:
    s.settimeout(30)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    answered += data.startswith(b"HTTP/1.1 200 ")
print(f"normal clients: {'all succeeded' if ok_normal else 'FAILURES'}; slow clients answered: {answered}/{count}")
for line in out.splitlines():
    if line.startswith(("finished in", "requests:")):
        print("  " + line)
sys.exit(0 if ok_normal and answered == count else 1)
