#!/usr/bin/env python3
"""SIGTERM with every bound of haulserv-host held, timed: a figure of scripts/bench.sh.

  shutdown_under_load.py HOST_PROGRAM FOLDER ROUNDS

Each round starts the host on FOLDER (filled here: 12 pictures that each need more than half
the conversion budget, a small file and a 1 GiB one), asks for the 12 conversions and once more
for the first, then holds every answer slot with 520 clients that never read, 20 bodies sent
half way and 100 idle connections. Once the stalled answers have been blocked over a second, 5
new requests are timed, and then SIGTERM to the host's exit. Prints per round: the seconds of
the slowest new request and its status, and the seconds from SIGTERM to the exit with the exit
code ("killed" when it had not ended after 60 s). Every wait is bounded; 127.0.0.1 only.
"""
import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import struct
import zlib


def flat_png16(width, height):
    """A 16-bit RGBA PNG of one transparent colour: small on disk, large when decoded."""
    z = zlib.compressobj(1)
    row = bytes(1 + width * 8)
    idat = b"".join(z.compress(row) for _ in range(height)) + z.flush()

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def fill(folder, pictures):
    os.makedirs(os.path.join(folder, "large"), exist_ok=True)
    png = flat_png16(6000, 6000)
    for i in range(pictures):
        with open(os.path.join(folder, "large", f"{i}.png"), "wb") as f:
            f.write(png)
    with open(os.path.join(folder, "small.mp3"), "wb") as f:
        f.write(os.urandom(40 * 1024))
    with open(os.path.join(folder, "big.mp3"), "wb") as f:
        f.truncate(1 << 30)  # a hole: no room on the disk
    time.sleep(0.2)  # settled stamps: conversions are kept


def request(target, port, extra=""):
    return f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n{extra}\r\n".encode()


def connect(port, receive_buffer=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(30)
    s.connect(("127.0.0.1", port))
    return s


def status_of(s, wait):
    """The status of the answer on s (0 when none came within wait)."""
    s.settimeout(wait)
    data = b""
    try:
        while b"\r\n" not in data:
            got = s.recv(4096)
            if not got:
                break
            data += got
    except OSError:
        return 0
    parts = data.split(b" ", 2)
    return int(parts[1]) if data.startswith(b"HTTP/") and len(parts) > 1 and parts[1].isdigit() else 0


def ask(port, target, wait=30):
    """Seconds to the whole answer and its status, a 503 (no stalled answer ended yet) asked
    again for up to 30 s."""
    start = time.monotonic()
    status = 0
    while time.monotonic() - start < 30:
        try:
            with connect(port) as s:
                s.sendall(request(target, port))
                status = status_of(s, wait)
                s.settimeout(wait)
                while s.recv(65536):
                    pass
        except OSError:
            status = 0
        if status != 503:
            break
        time.sleep(0.05)
    return time.monotonic() - start, status


def threads_of(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def round_once(program, folder, pictures):
    env = dict(os.environ, HAULSERV_REGISTRY=folder.rstrip("/") + ".registry")
    host = subprocess.Popen([program, folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    urls = {}
    for line in host.stdout:
        line = line.decode(errors="replace").rstrip("\n")
        if line == "ready":
            break
        fields = line.split("\t")
        if len(fields) >= 3 and fields[0].startswith("http://"):
            urls.setdefault(fields[2], []).append((fields[0], fields[1]))
    try:
        def find(id, *texts):
            for url, info in urls.get(id, []):
                if all(t in url or t in info for t in texts):
                    return url
            raise RuntimeError(f"no URL of {id}")

        first = find("small.mp3", "/d/")
        port = int(first.split("/")[2].split(":")[1])
        path = lambda url: "/" + url.split("/", 3)[3]
        small, big = path(first), path(find("big.mp3", "/d/"))
        conversions = [path(find(f"large/{i}.png", "/t/", "DLNA.ORG_PN=JPEG_SM")) for i in range(pictures)]
        conversions.append(conversions[0])

        base = threads_of(host.pid)
        held = []

        def convert(target):
            try:
                s = connect(port)
                s.sendall(request(target, port))
                held.append(s)
                status_of(s, 120)
            except OSError:
                pass

        waiting = [threading.Thread(target=convert, args=(t,), daemon=True) for t in conversions]
        for t in waiting:
            t.start()
        until = time.monotonic() + 30
        while threads_of(host.pid) < base + len(conversions) and time.monotonic() < until:
            time.sleep(0.005)

        stalled = []
        for _ in range(520):
            s = connect(port, 4096)
            s.sendall(request(big, port))
            stalled.append(s)
        half = []
        for _ in range(20):
            s = connect(port)
            s.sendall(f"POST {small} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 1000000\r\n\r\n".encode()
                      + b"b" * 500000)
            half.append(s)
        idle = [connect(port) for _ in range(100)]
        for s in stalled:
            select.select([s], [], [], 30)
        time.sleep(1.2)  # blocked over a second: the stalled answers may give way

        answers = [ask(port, small) for _ in range(5)]
        slowest = max(answers)

        signalled = time.monotonic()
        host.send_signal(signal.SIGTERM)
        try:
            code = host.wait(60)
            ended = f"{time.monotonic() - signalled:.3f} {code}"
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait()
            ended = f"{time.monotonic() - signalled:.3f} killed"
        for s in stalled + half + idle + held:
            s.close()
        print(f"{slowest[0]:.3f} {slowest[1]} {ended}", flush=True)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    program, folder, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    fill(folder, 12)
    for _ in range(rounds):
        round_once(program, folder, 12)
    return 0


if __name__ == "__main__":
    sys.exit(main())
