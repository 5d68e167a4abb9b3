#!/usr/bin/env bash
# Writes the seeds of sftp_packet_fuzz: a steering byte, then what OpenSSH's sftp-server answers to a version
# exchange, the limits request, a real path, a directory read, a missing file and a file read.
# Run it again only to change the seeds; the files it writes are checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/sftp_packet
rm -rf "$here"
mkdir -p "$here"
python3 - "$here" <<'PY'
import os, struct, subprocess, sys, tempfile, time
out = sys.argv[1]
work = tempfile.mkdtemp()
for name in ("b.txt", "C.md", ".env"):
    open(os.path.join(work, name), "w").write("x" * 100)
os.mkdir(os.path.join(work, "Src"))
os.symlink("Src", os.path.join(work, "a"))
def s(b): return struct.pack(">I", len(b)) + b
def pkt(t, body): return struct.pack(">IB", len(body) + 1, t) + body
def req(t, i, body=b""): return pkt(t, struct.pack(">I", i) + body)
def run(name, *requests):
    # The server stops at end of input without writing what it holds, so its answers are
    # read before its input closes.
    p = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=work)
    p.stdin.write(pkt(1, struct.pack(">I", 3)) + b"".join(requests))
    p.stdin.flush()
    os.set_blocking(p.stdout.fileno(), False)
    got, end = b"", time.time() + 1.0
    while time.time() < end:
        try:
            got += os.read(p.stdout.fileno(), 65536)
        except BlockingIOError:
            time.sleep(0.05)
    p.stdin.close()
    p.wait()
    open(os.path.join(out, name), "wb").write(bytes([len(name)]) + got)  # steering byte, then the stream
run("version")
run("limits", req(200, 1, s(b"limits@openssh.com")))
run("realpath", req(16, 1, s(b".")), req(16, 2, s(work.encode())))
run("readdir", req(11, 1, s(work.encode())), req(12, 2, s(b"0")), req(12, 3, s(b"0")), req(4, 4, s(b"0")))
run("missing", req(17, 1, s(b"/nonexistent")), req(7, 2, s(os.path.join(work, "a").encode())))
run("read", req(3, 1, s(os.path.join(work, "b.txt").encode()) + struct.pack(">II", 1, 0)),
    req(5, 2, s(b"0") + struct.pack(">QI", 0, 60)), req(5, 3, s(b"0") + struct.pack(">QI", 60, 60)),
    req(5, 4, s(b"0") + struct.pack(">QI", 200, 60)))
PY
