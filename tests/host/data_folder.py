#!/usr/bin/env python3
"""One program per data folder, and the folder the owner's alone, with the real program.

   data_folder.py path/to/kestro-pos

A first preview opens the books; a second preview on the same folder exits 1 with its sentence
while the first keeps answering; `--migrate` of the database in use is refused and leaves the
file as it was; the folder is 0700 and its files 0600; after a clean exit the database file
copied alone holds every row; after a SIGKILL of the first a new start succeeds.
"""
import hashlib
import json
import os
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import urllib.request

ALREADY_OPEN = ("Kestro POS is already open with this machine's books, so this copy did not start. "
                "Use the copy that is open, or close it first.")


def fail(message):
    print("not ok - " + message, file=sys.stderr)
    sys.exit(1)


class Preview:
    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary, "--preview"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.url = self.proc.stdout.readline().decode().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            fail(f"the preview printed {self.url!r}: {self.proc.stderr.read().decode()}")
        self.origin = self.url.split("/?")[0]
        self.token = self.url.split("token=")[1]

    def call(self, name, args=None):
        body = json.dumps({"name": name, "args": args or {}}).encode()
        req = urllib.request.Request(self.origin + "/bridge/invoke", data=body, method="POST",
                                     headers={"Content-Type": "application/json", "X-Kestro-Token": self.token})
        with urllib.request.urlopen(req, timeout=30) as r:
            reply = json.loads(r.read())
        if reply.get("ok") is not True:
            fail(f"{name} answered {reply}")
        return reply["value"]


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def counts(db_file):
    con = sqlite3.connect(f"file:{db_file}?mode=ro", uri=True)
    try:
        tables = [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
        out = {t: con.execute(f'SELECT count(*) FROM "{t}"').fetchone()[0] for t in tables}
        out["user_version"] = con.execute("PRAGMA user_version").fetchone()[0]
        return out
    finally:
        con.close()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp()
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config")
    folder = f"{work}/data/com.kestrolabs.pos"
    db = f"{folder}/kestro-pos.db"

    first = Preview(binary, env)
    first.call("choose_install_role", {"role": "counter"})
    first.call("store:init")
    if not os.path.exists(db):
        fail("the counter's start made no database")

    # The modes of the folder and of every file the books live in.
    if mode(folder) != 0o700:
        fail(f"the data folder is {oct(mode(folder))}")
    for name in ["kestro-pos.db", "kestro-pos.db-wal", "kestro-pos.db-shm", "install-role", "kestro-pos.lock",
                 "secret-protection.key"]:
        path = f"{folder}/{name}"
        if name in ("kestro-pos.db", "install-role", "kestro-pos.lock") and not os.path.exists(path):
            fail(f"{name} is missing")
        if os.path.exists(path) and mode(path) != 0o600:
            fail(f"{name} is {oct(mode(path))}")

    # A second preview on the same books.
    second = subprocess.run([binary, "--preview"], env=env, capture_output=True, timeout=30)
    if second.returncode != 1 or ALREADY_OPEN not in second.stderr.decode():
        fail(f"a second preview ended with {second.returncode}: {second.stderr.decode()!r}")
    first.call("install_state")

    # --migrate of the database in use.
    before = digest(db)
    migrated = subprocess.run([binary, "--migrate", db], env=env, capture_output=True, timeout=30)
    said = migrated.stderr.decode()
    if migrated.returncode != 1 or "is in use by Kestro POS, so it was not migrated" not in said:
        fail(f"--migrate of the database in use ended with {migrated.returncode}: {said!r}")
    if digest(db) != before:
        fail("the refused --migrate changed the database file")

    # A clean exit leaves the whole database in its one file.
    expected = counts(db)
    first.proc.send_signal(signal.SIGTERM)
    if first.proc.wait(timeout=20) != 0:
        fail(f"the preview ended with {first.proc.returncode}")
    if os.path.exists(db + "-wal") and os.path.getsize(db + "-wal") > 0:
        fail("the write-ahead log was left with content after a clean exit")
    alone = tempfile.mkdtemp()
    shutil.copy(db, f"{alone}/copy.db")
    got = counts(f"{alone}/copy.db")
    if got != expected or got["user_version"] != 97:
        fail(f"the database copied alone differs: {len(got)} tables against {len(expected)}")

    # A crash releases the folder.
    crashed = Preview(binary, env)
    crashed.call("store:init")
    crashed.proc.send_signal(signal.SIGKILL)
    crashed.proc.wait(timeout=20)
    again = Preview(binary, env)
    again.call("store:init")
    again.proc.send_signal(signal.SIGTERM)
    if again.proc.wait(timeout=20) != 0:
        fail("the start after a crash did not end cleanly")
    print("ok - one program per data folder, owner-only files, whole after a clean exit")


if __name__ == "__main__":
    main()
