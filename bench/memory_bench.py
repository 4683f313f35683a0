#!/usr/bin/python3
"""Resident memory per live client, the recorder beside Icecast in the same
run and on the same stream (see icecast_bench.py for the set-up):

  * N clients reading at full rate: (RSS with them - RSS before) / N;
  * S clients that connect and then stop reading, after 20 s: what each one
    holds in the server (the recorder drops a client whose queue passes
    8 MiB; Icecast drops one that falls a queue-size behind).

The readers are live_fanout_bench's C epoll reader when it is built (see
icecast_bench.py), so that 1000 clients at full rate are possible.

Usage: memory_bench.py [N [S [MBIT]]]   (default 200 20; MBIT: a stream padded to
that rate, as icecast_bench.py --mbit)
Prints RESULT|name|recorder|icecast|ratio lines.
"""

import socket
import sys
import tempfile
import time
import shutil
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from icecast_bench import (WARMUP_S, WINDOW_S, Icecast, Recorder, media_file,  # noqa: E402
                           result, rss_kb, run_fan_out, stream_rate)

STALL_S = 20.0


def stalled(server, count):
    """RSS growth per client for `count` clients that never read."""
    before = rss_kb(server.pid)
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", server.port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(f"GET {server.path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        socks.append(s)
    peak = before
    deadline = time.monotonic() + STALL_S
    while time.monotonic() < deadline:
        peak = max(peak, rss_kb(server.pid))
        time.sleep(0.5)
    for s in socks:
        s.close()
    return (peak - before) / count


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 200
    s = int(argv[2]) if len(argv) > 2 else 20
    mbit = float(argv[3]) if len(argv) > 3 else None
    work = Path(tempfile.mkdtemp(prefix="vorn-memory-bench-"))
    try:
        media = media_file(work, mbit)
        rate = stream_rate(media)
        figures = {}
        for name, kind in (("recorder", Recorder), ("icecast", Icecast)):
            server = kind(work, media)
            try:
                # The server's own growth while it settles (buffers, the
                # recording's first files) is not the clients': it runs as
                # long without them first, and its drift is shown.
                time.sleep(2.0)
                settling = rss_kb(server.pid)
                time.sleep(WARMUP_S + WINDOW_S)
                rss0 = rss_kb(server.pid)
                full, _, _, rss = run_fan_out(server, n, rate)
                time.sleep(1.0)
                figures[name] = ((rss - rss0) / n, stalled(server, s), rss0, full,
                                 rss0 - settling)
            finally:
                server.close()
        for name, (per, per_stalled, rss0, full, drift) in figures.items():
            print(f"{name:9s}: RSS idle {rss0} kB (grew {drift} kB in {WARMUP_S + WINDOW_S:.0f} s "
                  f"without clients); {per:.1f} kB per reading client "
                  f"({full}/{n} at full rate); {per_stalled:.1f} kB per stalled client")
        ours, anchor = figures["recorder"], figures["icecast"]
        result(f"memory per reading client (N={n}), kB", ours[0], anchor[0])
        result(f"memory per stalled client (S={s}, {STALL_S:.0f} s), kB", ours[1], anchor[1])
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
