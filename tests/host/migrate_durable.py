#!/usr/bin/env python3
"""`kestro-pos --migrate` replaces the shop's file so that a power cut at any moment leaves one
whole file, read from the program's own system calls under strace.

   migrate_durable.py path/to/kestro-pos

A shop's file is left with a write-ahead log holding a committed row (as when the program was
stopped without closing it), then migrated: the migrated copy is flushed before it takes the
file's name, the folder is flushed after the rename and before anything of the old file is
removed, the old file's log is gone before the copy takes the name (it would be read as the new
file's own), and the row the log held is in the file afterwards.
"""
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile


def fail(message):
    print("not ok - " + message, file=sys.stderr)
    sys.exit(1)


def main():
    binary = os.path.abspath(sys.argv[1])
    strace = shutil.which("strace")
    if not strace:
        fail("strace is missing: ./kestro installs the Debian package strace")
    with tempfile.TemporaryDirectory(prefix="kestro-migrate-") as tmp:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"), HOME=tmp)
        made = os.path.join(tmp, "made")
        shop = os.path.join(tmp, "shop")
        os.mkdir(made)
        os.mkdir(shop)
        first = subprocess.run([binary, "--migrate", os.path.join(made, "shop.db")], env=env, capture_output=True,
                               text=True, timeout=60)
        if first.returncode != 0:
            fail("the new file was not made: " + first.stderr)

        # A committed row that only the log holds, copied as a stopped program leaves it.
        con = sqlite3.connect(os.path.join(made, "shop.db"))
        con.execute("PRAGMA journal_mode = WAL")
        con.execute("PRAGMA wal_autocheckpoint = 0")
        con.execute("INSERT INTO business (id, name, created_at) VALUES ('logged', 'Only in the log', "
                    "'2026-03-01T08:00:00.000Z')")
        con.commit()
        for name in ("shop.db", "shop.db-wal"):
            shutil.copyfile(os.path.join(made, name), os.path.join(shop, name))
        con.close()
        if os.path.getsize(os.path.join(shop, "shop.db-wal")) == 0:
            fail("the fixture's log is empty")

        trace = os.path.join(tmp, "trace.txt")
        run = subprocess.run([strace, "-f", "-qq", "-y", "-o", trace, "-e",
                              "trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat", binary, "--migrate",
                              os.path.join(shop, "shop.db")], env=env, capture_output=True, text=True, timeout=120)
        if run.returncode != 0 or run.stdout != "97\n":
            fail(f"--migrate answered {run.returncode} {run.stdout!r}: {run.stderr}")
        with open(trace) as f:
            calls = [line.split(" ", 1)[1].strip() for line in f if " " in line]

        db = os.path.join(shop, "shop.db")
        work = db + ".migrating"
        wal = db + "-wal"

        def flushes(path):
            return re.compile(r"^f(data)?sync\(\d+<" + re.escape(path) + r">\) = 0$")

        renamed = [i for i, c in enumerate(calls)
                   if re.match(r"^rename(at2?)?\(.*\"" + re.escape(work) + r"\", .*\"" + re.escape(db) + r"\"", c)
                   and c.endswith("= 0")]
        if len(renamed) != 1:
            fail("the migrated copy was not renamed over the file once:\n" + "\n".join(calls))
        at = renamed[0]
        if not any(flushes(work).match(c) for c in calls[:at]):
            fail("the migrated copy was not flushed before the rename:\n" + "\n".join(calls[:at + 1]))
        folder_flush = next((i for i in range(at + 1, len(calls)) if flushes(shop).match(calls[i])), None)
        if folder_flush is None:
            fail("the folder was not flushed after the rename:\n" + "\n".join(calls[at:]))

        def removes_wal(c):
            return re.match(r"^unlink(at)?\(.*\"" + re.escape(wal) + r"\"", c)

        if not any(removes_wal(c) and c.endswith("= 0") for c in calls[:at]):
            fail("the old file's log was not folded and gone before the rename:\n" + "\n".join(calls[:at + 1]))
        for i in range(at + 1, len(calls)):
            if removes_wal(calls[i]) and (i < folder_flush or not calls[i].endswith("ENOENT (No such file or directory)")):
                fail("a log of the old file was still beside the new one after the rename: " + calls[i])
        for left in (wal, db + "-shm", work):
            if os.path.exists(left):
                fail(left + " was left behind")

        con = sqlite3.connect(db)
        if con.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
            fail("the migrated file is damaged")
        if con.execute("SELECT name FROM business WHERE id = 'logged'").fetchone() != ("Only in the log",):
            fail("the row the log held was lost")
        con.close()
    print("ok - --migrate flushes its copy, renames it, flushes the folder and leaves no log of the old file")


if __name__ == "__main__":
    main()
