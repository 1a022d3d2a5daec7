#!/usr/bin/python3
# A stand-in for the mpv program: records its arguments and every IPC line it gets,
# serves its IPC socket, and answers "loadfile" as a playing mpv would (a duration,
# a line on standard output and one on standard error that name the URL).
# FAKE_MPV_RECORD names a directory for "args" (NUL-separated) and "ipc.log";
# FAKE_MPV_START_DELAY (seconds) holds the start back, as a slow mpv would.
import json
import os
import socket
import sys
import threading
import time

time.sleep(float(os.environ.get("FAKE_MPV_START_DELAY", "0")))
record = os.environ.get("FAKE_MPV_RECORD", "")
args = sys.argv[1:]
if record:
    tmp = os.path.join(record, "args.%d" % os.getpid())
    with open(tmp, "wb") as f:
        f.write(b"".join(a.encode() + b"\0" for a in args))
    os.replace(tmp, os.path.join(record, "args"))

ipc = ""
for a in args:
    if a.startswith("--input-ipc-server="):
        ipc = a.split("=", 1)[1]
if not ipc:
    sys.exit(2)
try:
    os.unlink(ipc)
except OSError:
    pass
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(ipc)
server.listen(8)
log_lock = threading.Lock()


def serve(conn):
    buf = b""
    while True:
        try:
            data = conn.recv(65536)
        except OSError:
            break
        if not data:
            break
        buf += data
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            if record:
                with log_lock, open(os.path.join(record, "ipc.log"), "ab") as f:
                    f.write(line + b"\n")
            try:
                cmd = json.loads(line).get("command", [])
            except (ValueError, AttributeError):
                continue
            out = [{"request_id": 0, "error": "success"}]
            if cmd and cmd[0] == "loadfile":
                url = str(cmd[1]) if len(cmd) > 1 else ""
                print("Playing: " + url, flush=True)
                print("Failed to open " + url + ".", file=sys.stderr, flush=True)
                out.append({"event": "start-file", "playlist_entry_id": 1})
                out.append({"event": "property-change", "id": 2, "name": "duration", "data": 60.0})
                out.append({"event": "property-change", "id": 3, "name": "pause", "data": False})
            try:
                conn.sendall(b"".join(json.dumps(o).encode() + b"\n" for o in out))
            except OSError:
                break
    conn.close()


while True:
    c, _ = server.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
