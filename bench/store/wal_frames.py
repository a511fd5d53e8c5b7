#!/usr/bin/env python3
"""Which b-trees one stored message dirties: runs COMMAND (a store run on DB, e.g.
`zx_bench_store --db DB --only upsert`) while holding DB open, so that the run's closing leaves its
write-ahead log in place, then reads the log's frames since its last restart and prints the frames
per commit, in all and per table or index (SQLite's dbstat). Use a copy of a store, never a store
that must stay as it is: COMMAND writes to it.

usage: wal_frames.py DB COMMAND...
"""
import collections
import sqlite3
import struct
import subprocess
import sys

WAL_HEADER = struct.Struct(">IIIIII")  # magic, version, page size, checkpoint, salt 1, salt 2
FRAME_HEADER = struct.Struct(">IIII")  # page number, size after commit (0 inside a transaction), salts


def current_frames(wal: bytes):
    """(page number, commit) of each frame written since the log's last restart."""
    _, _, page_size, _, salt1, salt2 = WAL_HEADER.unpack_from(wal, 0)
    offset = 32
    while offset + 24 + page_size <= len(wal):
        page, commit, frame_salt1, frame_salt2 = FRAME_HEADER.unpack_from(wal, offset)
        if (frame_salt1, frame_salt2) != (salt1, salt2):
            return  # an older generation of the log follows
        yield page, commit != 0
        offset += 24 + page_size


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    db, command = sys.argv[1], sys.argv[2:]
    holder = sqlite3.connect(db)
    holder.execute("SELECT count(*) FROM sqlite_schema").fetchall()
    subprocess.run(command, check=True)
    with open(db + "-wal", "rb") as wal:
        frames = list(current_frames(wal.read()))
    owner = dict(holder.execute("SELECT pageno, name FROM dbstat"))
    commits = sum(1 for _, commit in frames if commit)
    if commits == 0:
        print("no commit in the log")
        return 1
    per_tree = collections.Counter(owner.get(page, "free list / unused") for page, _ in frames)
    print(f"{len(frames)} frames, {commits} commits, {len(frames) / commits:.1f} frames per commit")
    for name, count in per_tree.most_common():
        print(f"{name:<40} {count / commits:6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
