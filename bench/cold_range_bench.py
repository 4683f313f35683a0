#!/usr/bin/python3
"""Live clients while range downloads read from a slow ("cold") disk.

The recorder records a 4.8 Mbit/s MPEG-TS stream (as a real channel) from UDP
and serves it live to N clients read by the C epoll reader of
live_fanout_bench; meanwhile range downloads of what it recorded run back to
back. The machine's virtual disk is cached by its host, so dropping pages does
not make reads slow: a preloaded shim (build/bin/slow_disk_shim.so, target
slow_disk_shim) makes every read or sendfile call on a file of the recording
folder (the index too) wait SLOW_MS milliseconds first, as a read that misses
the page cache waits for a disk. Each case runs with the shim at 0 ms (not
loaded) and at the given delays.

For each case: how many live clients kept the full rate over the window (at
least 90 % of the stream's bytes, as icecast_bench.py counts), the slowest
client's share, and the range downloads done in the window (count, bytes,
MB/s, time to the head), and the longest wait between two reads of one more
live client (a Python reader, so a few ms are its own).

Usage: cold_range_bench.py [--parallel K, default 4] [clients, default 500]
                           [delay ms ..., default 30]
Needs a release build: `cmake --build build --target live_fanout_bench
slow_disk_shim vorn-recorder`.
"""

import multiprocessing
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import shutil
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))
from conftest import ProgramFolder, free_port, ini_text, wait_for  # noqa: E402
from icecast_bench import EPOLL_READER, live_probe, media_file, stream_rate  # noqa: E402

SHIM = ROOT / "build" / "bin" / "slow_disk_shim.so"
WARMUP_S = 4.0
WINDOW_S = 12.0
RECORD_FIRST_S = 25.0


class Recorder:
    """The recorder reading the stream from UDP, one live port, recording
    under work/rec; reads of the recordings slowed by slow_ms."""

    def __init__(self, work, media, slow_ms):
        self.port, self.udp = free_port(), free_port(socket.SOCK_DGRAM)
        self.rec = work / f"rec{slow_ms}"
        self.program = ProgramFolder(work / f"prog{slow_ms}")
        self.program.write_common(ini_text({"Common": {"Split": "H",
                                                       "DailyFolder": "yyyy-mm-dd"}}))
        self.program.write_channel("OKAL_TV1", ini_text({
            "OKAL_TV1": {"Input": f"udp://127.0.0.1:{self.udp}"},
            "1": {"Protocol": 1, "Stream": self.port, "Ext": 1,
                  "Record": f"{self.rec}/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
        }))
        self.source = subprocess.Popen(
            ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1",
             "-i", str(media), "-c", "copy", "-f", "mpegts",
             f"udp://127.0.0.1:{self.udp}?pkt_size=1316"], stdin=subprocess.DEVNULL)
        env = {}
        if slow_ms > 0:
            env = {"LD_PRELOAD": str(SHIM), "SLOW_DISK_PREFIX": f"{self.rec}/",
                   "SLOW_DISK_MS": str(slow_ms), "SLOW_DISK_REPORT": "1"}
        self.proc = self.program.start("-DEBUG", extra_env=env)
        wait_for(lambda: live_probe(self.port, "/"), 30, what="the recorder's live stream")

    def range_target(self):
        """The whole recording so far, as a range request's target."""
        index = next(self.rec.glob("*/OKAL_TV1/index.txt"))
        lines = [ln for ln in index.read_text().splitlines() if "=" in ln]
        day = index.parent.parent.name
        first, last = lines[0].split("=")[0], lines[-2].split("=")[0]
        return f"/?start={day}T{first}&end={day}T{last}"

    def close(self):
        self.source.kill()
        self.source.wait()
        self.program.stop(signal.SIGINT)


def download(port, target):
    """One range download: (bytes, seconds to the head, seconds in all)."""
    began = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        got, head_at, seen = 0, None, b""
        while True:
            data = s.recv(1 << 18)
            if not data:
                break
            if head_at is None:
                seen += data
                if b"\r\n\r\n" in seen:
                    head_at = time.monotonic() - began
                    got = len(seen) - seen.index(b"\r\n\r\n") - 4
                continue
            got += len(data)
    return got, head_at or float("nan"), time.monotonic() - began


def ranges_until(stop, port, target, done):
    while not stop.is_set():
        done.append(download(port, target))


def probe_gaps(port, seconds, out):
    """One more live client, in a process of its own (the downloads hold this
    one's interpreter lock): the longest wait between two reads, in ms."""
    longest, first = 0.0, True
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        s.settimeout(5)
        last = time.monotonic()
        end = last + seconds
        while last < end:
            if not s.recv(1 << 16):
                break
            now = time.monotonic()
            if not first:
                longest = max(longest, (now - last) * 1000)
            first, last = False, now
    out.put(longest)


def run_case(work, media, rate, clients, slow_ms, parallel):
    recorder = Recorder(work, media, slow_ms)
    try:
        time.sleep(RECORD_FIRST_S)
        target = recorder.range_target()
        reader = subprocess.Popen(
            [str(EPOLL_READER), "--connect", str(recorder.port), "--path", "/",
             "--clients", str(clients), "--warmup", str(WARMUP_S), "--seconds", str(WINDOW_S)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        stop, done, gaps, workers = threading.Event(), [], multiprocessing.Queue(), []
        try:
            for line in reader.stdout:
                if line.startswith("WINDOW start"):
                    workers = [threading.Thread(target=ranges_until,
                                                args=(stop, recorder.port, target, done))
                               for _ in range(parallel)]
                    probe = multiprocessing.Process(target=probe_gaps,
                                                    args=(recorder.port, WINDOW_S, gaps))
                    probe.start()
                    for w in workers:
                        w.start()
                elif line.startswith("WINDOW end"):
                    stop.set()
                elif line.startswith("READ|"):
                    counts = [int(v) for v in line.strip().split("|")[2:]]
                    break
        finally:
            stop.set()
            for w in workers:
                w.join(timeout=120)
            longest = gaps.get(timeout=30) if workers else float("nan")
            reader.stdin.close()
            reader.wait(timeout=30)
        expected = rate * WINDOW_S
        full = sum(1 for c in counts if c >= 0.9 * expected)
        slowest = min(counts) / expected if counts else 0.0
        sizes = [d[0] for d in done]
        heads = sorted(d[1] * 1000 for d in done)
        seconds = sum(d[2] for d in done)
        label = f"slow disk {slow_ms} ms/call" if slow_ms else "no slow-down"
        print(f"{label:22s} live: {full}/{clients} clients at full rate, slowest "
              f"{slowest * 100:.0f} % of the stream's bytes | ranges: {len(done)} of "
              f"{sizes[0] / 1e6 if sizes else 0:.1f} MB done, {sum(sizes) / 1e6:.0f} MB at "
              f"{sum(sizes) / 1e6 / max(seconds, 1e-9):.0f} MB/s, head p50 "
              f"{heads[len(heads) // 2] if heads else float('nan'):.1f} ms max "
              f"{heads[-1] if heads else float('nan'):.1f} ms | probe client's longest wait "
              f"{longest:.0f} ms", flush=True)
        print(f"RESULT|live clients at full rate during ranges, disk {slow_ms} ms/call|"
              f"{full}|{clients}|{full / clients:.3f}", flush=True)
    finally:
        recorder.close()


def main(argv):
    args = list(argv[1:])
    parallel = 4
    if args[:1] == ["--parallel"]:
        parallel, args = int(args[1]), args[2:]
    clients = int(args[0]) if args else 500
    delays = [int(a) for a in args[1:]] or [30]
    for need in (EPOLL_READER, SHIM):
        if not need.exists():
            print(f"{need} is missing: cmake --build build --target live_fanout_bench "
                  "slow_disk_shim", file=sys.stderr)
            return 2
    work = Path(tempfile.mkdtemp(prefix="vorn-cold-range-"))
    try:
        media = media_file(work, 4.8)
        rate = stream_rate(media)
        print(f"stream {rate * 8 / 1e6:.2f} Mbit/s; {clients} live clients; recorded "
              f"{RECORD_FIRST_S:.0f} s first; warm-up {WARMUP_S}s, window {WINDOW_S}s; "
              f"{parallel} downloads of the whole recording as a range, each back to back, in the "
              "window; one more live client times its longest wait between reads", flush=True)
        for slow_ms in [0] + delays:
            run_case(work, media, rate, clients, slow_ms, parallel)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
