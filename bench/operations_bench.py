#!/usr/bin/python3
"""The metrics server's cost, beside nginx serving the same bytes as static
files in the same run:

  * a /metrics scrape with 0 and with N live clients connected and reading
    (the scrape reads atomic counters: its time must not grow with N);
  * /recordings?date=… on a day whose index has 86,400 lines (one a second,
    with a few gaps), which the answer must give in under 50 ms, and
    /recordings (the list of days).

Usage: operations_bench.py [N [REQUESTS]]   (default 1000 200)
Needs nginx (scripts/bench-all.sh installs it) and a release build in
build/bin. Prints RESULT|name|recorder|nginx|ratio lines.
"""

import asyncio
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from hls_bench import start_nginx  # noqa: E402
from icecast_bench import client, live_probe, port_open, result  # noqa: E402
from conftest import ProgramFolder, free_port, ini_text, make_ts, wait_for  # noqa: E402

DAY = "2026-12-14"


class Channel:
    """The recorder reading a UDP stream, one live port, recording, metrics."""

    def __init__(self, work, media):
        self.port, self.udp, self.metrics = free_port(), free_port(socket.SOCK_DGRAM), free_port()
        self.work = work
        self.program = ProgramFolder(work / "prog")
        self.program.write_common(ini_text({"Common": {"Split": "H",
                                                       "DailyFolder": "yyyy-mm-dd"}}))
        self.program.write_channel("OKAL_TV1", ini_text({
            "OKAL_TV1": {"Input": f"udp://127.0.0.1:{self.udp}", "Monitoring": self.metrics},
            "1": {"Protocol": 1, "Stream": self.port, "Ext": 1,
                  "Record": f"{work}/rec/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
        }))
        self.source = subprocess.Popen(
            ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1",
             "-i", str(media), "-c", "copy", "-f", "mpegts",
             f"udp://127.0.0.1:{self.udp}?pkt_size=1316"], stdin=subprocess.DEVNULL)
        self.proc = self.program.start("-DEBUG")
        wait_for(lambda: live_probe(self.port, "/"), 30, what="the recorder's live stream")

    def close(self):
        self.source.kill()
        self.source.wait()
        self.program.stop(signal.SIGINT)


def get(port, path):
    """One GET on a new connection, as a scraper makes it; (ms, body)."""
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        data = bytearray()
        while chunk := s.recv(1 << 16):
            data += chunk
    took = (time.perf_counter() - started) * 1000
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    assert head.split(b" ")[1] == b"200", head
    return took, body


def timed(port, path, count):
    times = [get(port, path)[0] for _ in range(count)]
    return statistics.median(times), sorted(times)[int(len(times) * 0.99) - 1]


def write_index(folder):
    """A whole day, one line a second, a new file every hour, three gaps."""
    folder.mkdir(parents=True, exist_ok=True)
    lines, pos = [], 0
    for second in range(86_400):
        if 3600 * 5 <= second < 3600 * 5 + 30 or 50_000 <= second < 50_100:
            continue
        if second % 3600 == 0:
            pos = 0
        pos += 62_040
        h, m, s = second // 3600, second // 60 % 60, second % 60
        lines.append(f"{h:02}:{m:02}:{s:02}={second // 3600 + 1:05}.ts:{pos}\r\n")
    (folder / "index.txt").write_text("".join(lines))
    return len(lines)


async def scrapes_with_clients(ch, n, count):
    stop = asyncio.Event()
    counts = [0] * n
    start = asyncio.Event()
    tasks = []
    for i in range(n):
        tasks.append(asyncio.create_task(client(ch.port, "/", counts, i, start, stop)))
        if i % 50 == 49:
            await asyncio.sleep(0.05)
    await asyncio.sleep(3)
    connected = await asyncio.to_thread(get, ch.metrics, "/metrics")
    figures = await asyncio.to_thread(timed, ch.metrics, "/metrics", count)
    anchor = await asyncio.to_thread(timed, ch.anchor_port, "/metrics.txt", count)
    stop.set()
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    return figures, anchor, connected[1]


def main(argv):
    n = int(argv[1]) if len(argv) > 1 else 1000
    count = int(argv[2]) if len(argv) > 2 else 200
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4 * n + 1024)), hard))
    work = Path(tempfile.mkdtemp(prefix="vorn-operations-bench-"))
    work.chmod(0o755)  # nginx's workers read the static copies
    ch = nginx = None
    try:
        # A light stream (some 300 kbit/s), so that N Python readers keep up.
        ch = Channel(work, make_ts(work / "operations.ts", seconds=10))
        lines = write_index(work / "rec" / DAY / "OKAL_TV1")
        static = work / "static"
        static.mkdir()
        nginx_port = free_port()
        nginx = start_nginx(work, static, nginx_port)
        wait_for(lambda: port_open(nginx_port), 10, what="nginx")

        time.sleep(2)
        idle = timed(ch.metrics, "/metrics", count)
        (static / "metrics.txt").write_bytes(get(ch.metrics, "/metrics")[1])
        anchor = timed(nginx_port, "/metrics.txt", count)
        ch.anchor_port = nginx_port
        busy, busy_anchor, body = asyncio.run(scrapes_with_clients(ch, n, count))
        live = [l for l in body.decode().splitlines() if l.startswith('vorn_live_clients{')]
        print(f"scrape with clients connected: {live}")
        result("scrape p50, 0 clients (ms)", idle[0], anchor[0])
        result("scrape p99, 0 clients (ms)", idle[1], anchor[1])
        # nginx measured while the same clients read from the recorder.
        result(f"scrape p50, {n} live clients (ms)", busy[0], busy_anchor[0])
        result(f"scrape p99, {n} live clients (ms)", busy[1], busy_anchor[1])

        path = f"/recordings?date={DAY}"
        (static / "day.json").write_bytes(get(ch.metrics, path)[1])
        (static / "index.txt").write_bytes((work / "rec" / DAY / "OKAL_TV1" / "index.txt").read_bytes())
        day = timed(ch.metrics, path, count // 4)
        result(f"/recordings one day, {lines}-line index, p50 (ms)", day[0],
               timed(nginx_port, "/index.txt", count // 4)[0])
        result(f"/recordings one day, {lines}-line index, p99 (ms)", day[1],
               timed(nginx_port, "/index.txt", count // 4)[1])
        days = timed(ch.metrics, "/recordings", count // 4)
        result("/recordings list of days, p50 (ms)", days[0],
               timed(nginx_port, "/day.json", count // 4)[0])
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        if ch:
            ch.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
