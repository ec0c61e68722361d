#!/usr/bin/env python3
"""The running preview under the loads that once killed or starved it, over loopback only.

   preview_stress.py path/to/kestro-pos

A call nested 100,000 deep, a 20 MB body, 200 connections naming another Host that then send
nothing, 2,000 idle connections and a slow 8 MB call beside ordinary calls: the process must
live, stay under 200 MB above its memory at start, and answer ordinary calls within a second.
"""
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

LIMIT_MB = 200
QUICK_S = 1.0


def fail(message):
    print("not ok - " + message, file=sys.stderr)
    sys.exit(1)


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    return s


def read_response(s):
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    if not head:
        return 0, b""
    return int(head.split(b" ")[1]), body


def invoke_raw(port, token, body, host=None, content_length=None):
    s = connect(port)
    head = (f"POST /bridge/invoke HTTP/1.1\r\nHost: {host or f'127.0.0.1:{port}'}\r\n"
            f"Content-Type: application/json\r\nX-Kestro-Token: {token}\r\n"
            f"Content-Length: {len(body) if content_length is None else content_length}\r\n\r\n").encode()
    s.sendall(head + body)
    status, reply = read_response(s)
    s.close()
    return status, reply


def normal_call(port, token, what):
    t0 = time.monotonic()
    status, reply = invoke_raw(port, token, b'{"name":"install_state"}')
    took = time.monotonic() - t0
    if status != 200 or json.loads(reply).get("ok") is not True:
        fail(f"an ordinary call {what} answered {status} {reply[:200]!r}")
    if took > QUICK_S:
        fail(f"an ordinary call {what} took {took:.2f} s")
    return took


def main():
    binary = sys.argv[1]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    work = tempfile.mkdtemp()
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config")
    proc = subprocess.Popen([binary, "--preview"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    url = proc.stdout.readline().decode().strip()
    if not url.startswith("http://127.0.0.1:"):
        fail(f"the preview printed {url!r}")
    port = int(url.split(":")[2].split("/")[0])
    token = url.split("token=")[1]
    normal_call(port, token, "at start")
    start = rss_mb(proc.pid)
    peak = [start]
    stop_sampling = threading.Event()

    def sample():
        while not stop_sampling.is_set():
            try:
                peak[0] = max(peak[0], rss_mb(proc.pid))
            except OSError:
                return
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        # 1. Nested 100,000 deep: one sentence, nothing run.
        deep = b'{"name":"store:x","args":{"v":' + b"[" * 100000 + b"]" * 100000 + b"}}"
        status, reply = invoke_raw(port, token, deep)
        if status != 200 or "too deeply nested" not in json.loads(reply).get("error", ""):
            fail(f"the deep call answered {status} {reply[:200]!r}")
        normal_call(port, token, "after the deep call")

        # 2. A 20 MB body is refused on its length, before it is sent.
        status, reply = invoke_raw(port, token, b"", content_length=20_000_000)
        if status != 413:
            fail(f"a 20 MB call answered {status}")

        # 3. 200 connections naming another Host, then silent.
        wrong = []
        for _ in range(200):
            s = connect(port)
            s.sendall(b"POST /bridge/invoke HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/json\r\n"
                      b"Content-Length: 8000000\r\n\r\n")
            wrong.append(s)
        normal_call(port, token, "beside 200 connections with a wrong Host")
        for s in wrong:
            status, _ = read_response(s)
            if status != 403:
                fail(f"a connection with a wrong Host answered {status}")
            s.close()

        # 4. 2,000 idle connections.
        idle = [connect(port) for _ in range(2000)]
        for i in range(5):
            normal_call(port, token, f"beside 2,000 idle connections ({i + 1})")
        for s in idle:
            s.close()

        # 5. A slow 8 MB call beside ordinary ones.
        body = b'{"name":"install_state","args":{"pad":"' + b"a" * (8 * 1024 * 1024 - 60) + b'"}}'
        slow_reply = {}

        def slow():
            s = connect(port)
            s.settimeout(30)
            s.sendall((f"POST /bridge/invoke HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                       f"X-Kestro-Token: {token}\r\nContent-Length: {len(body)}\r\n\r\n").encode())
            step = 256 * 1024
            for at in range(0, len(body), step):
                s.sendall(body[at:at + step])
                time.sleep(0.05)
            slow_reply["answer"] = read_response(s)
            s.close()

        t = threading.Thread(target=slow)
        t.start()
        while t.is_alive():
            normal_call(port, token, "beside a slow 8 MB call")
            time.sleep(0.1)
        t.join()
        status, reply = slow_reply.get("answer", (0, b""))
        if status != 200 or json.loads(reply).get("ok") is not True:
            fail(f"the slow 8 MB call answered {status} {reply[:200]!r}")
    finally:
        stop_sampling.set()
        sampler.join()
    if proc.poll() is not None:
        fail(f"the preview ended with {proc.returncode}")
    if peak[0] - start > LIMIT_MB:
        fail(f"the preview grew by {peak[0] - start:.0f} MB")
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("the preview did not end on SIGTERM")
    if code != 0:
        fail(f"the preview ended with {code} on SIGTERM: {proc.stderr.read().decode()[-2000:]}")
    print(f"ok - the preview lived through every load, {peak[0] - start:.0f} MB above its start")


if __name__ == "__main__":
    main()
