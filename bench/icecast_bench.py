#!/usr/bin/python3
"""Live fan-out of the recorder beside Icecast, fed the same MPEG-TS stream at
its native rate, with N clients on 127.0.0.1 reading as fast as they can:
the C epoll reader of live_fanout_bench (build/bin, target live_fanout_bench)
when it is built, else Python asyncio readers, which saturate first.

For each N: how many clients kept the full rate (at least 90 % of the
stream's bytes over the measured window), and the server's CPU seconds per
delivered GB (the recorder's figure includes its own ingest and recording;
Icecast's source is a separate ffmpeg process, not counted). Also the
resident memory per client, which memory_bench.py reports.

Usage: icecast_bench.py [--mbit R] [N...]   (default 50 200; R: a stream padded to R
Mbit/s, e.g. 4.8 as a real channel, instead of the default 2 Mbit/s file)
Needs Debian's icecast2 (scripts/bench-all.sh installs it) and a release
build in build/bin. Prints a line per figure: RESULT|name|recorder|icecast|ratio.
"""

import asyncio
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from conftest import ProgramFolder, free_port, ini_text, make_ts, wait_for  # noqa: E402

WARMUP_S = 4.0
WINDOW_S = 12.0


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def result(name, ours, anchor, unit=""):
    ratio = ours / anchor if anchor else float("nan")
    print(f"RESULT|{name}|{ours:.4g}{unit}|{anchor:.4g}{unit}|{ratio:.3f}", flush=True)


EPOLL_READER = ROOT / "build" / "bin" / "live_fanout_bench"


def media_file(work, mbit=None):
    if mbit:
        # A channel at a constant rate: noisy pictures so that the encoder
        # needs the whole rate, and filler where it does not (padding of the
        # multiplex would not survive the servers' remux).
        video = f"{mbit - 0.3:.2f}M"
        return make_ts(work / f"fanout{mbit}.ts", seconds=20, size="1280x720",
                       extra=("-vf", "noise=alls=30:allf=t", "-b:v", video, "-minrate", video,
                              "-maxrate", video, "-bufsize", video,
                              "-x264-params", "nal-hrd=cbr:force-cfr=1"))
    # A stream of some 2 Mbit/s, as a standard-definition channel.
    return make_ts(work / "fanout.ts", seconds=20, size="640x360",
                   extra=("-b:v", "2M", "-maxrate", "2M", "-bufsize", "1M"))


def stream_rate(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                          "-of", "csv=p=0", str(path)], capture_output=True, text=True,
                         check=True).stdout
    return path.stat().st_size / float(out.strip())


class Recorder:
    """The recorder reading the stream from UDP, one live port, recording."""

    def __init__(self, work, media):
        self.port, self.udp = free_port(), free_port(socket.SOCK_DGRAM)
        self.program = ProgramFolder(work / "prog")
        self.program.write_common(ini_text({"Common": {"Split": "H",
                                                       "DailyFolder": "yyyy-mm-dd"}}))
        self.program.write_channel("OKAL_TV1", ini_text({
            "OKAL_TV1": {"Input": f"udp://127.0.0.1:{self.udp}"},
            "1": {"Protocol": 1, "Stream": self.port, "Ext": 1,
                  "Record": f"{work}/rec/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
        }))
        self.source = subprocess.Popen(
            ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1",
             "-i", str(media), "-c", "copy", "-f", "mpegts",
             f"udp://127.0.0.1:{self.udp}?pkt_size=1316"], stdin=subprocess.DEVNULL)
        self.proc = self.program.start("-DEBUG")
        self.pid = self.proc.pid
        self.path = "/"
        wait_for(lambda: live_probe(self.port, "/"), 30, what="the recorder's live stream")

    def close(self):
        self.source.kill()
        self.source.wait()
        self.program.stop(signal.SIGINT)


class Icecast:
    """Debian's icecast2 with a configuration in a temporary folder, fed by
    ffmpeg over the Icecast source protocol."""

    def __init__(self, work, media):
        self.port = free_port()
        folder = work / "icecast"
        (folder / "log").mkdir(parents=True)
        os.chmod(folder / "log", 0o777)
        conf = folder / "icecast.xml"
        conf.write_text(f"""<icecast>
  <limits><clients>5000</clients><sources>2</sources><queue-size>1048576</queue-size>
    <burst-size>65535</burst-size><source-timeout>10</source-timeout></limits>
  <authentication><source-password>bench</source-password>
    <admin-user>admin</admin-user><admin-password>bench</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>{self.port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>1</fileserve>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>{folder}/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging><accesslog>-</accesslog><errorlog>error.log</errorlog><loglevel>1</loglevel>
  </logging>
  <security><chroot>0</chroot>
    <changeowner><user>icecast2</user><group>icecast</group></changeowner></security>
</icecast>
""")
        # Icecast drops root for its own user, who must reach its folders.
        os.chmod(work, 0o755)
        os.chmod(folder, 0o755)
        self.proc = subprocess.Popen(["icecast2", "-c", str(conf)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        wait_for(lambda: port_open(self.port), 10, what="icecast listening")
        self.media, self.source, self.path = media, None, "/live.ts"
        wait_for(self._fed, 30, interval=0.5, what="the icecast mount")

    def _fed(self):
        # Icecast may refuse a source while it is still starting: feed again.
        if self.source is None or self.source.poll() is not None:
            self.source = subprocess.Popen(
                ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1",
                 "-i", str(self.media), "-c", "copy", "-content_type", "video/mp2t",
                 "-f", "mpegts", f"icecast://source:bench@127.0.0.1:{self.port}/live.ts"],
                stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.0)
        return live_probe(self.port, self.path)

    def close(self):
        self.source.kill()
        self.source.wait()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def live_probe(port, path):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=3) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            got = 0
            while got < 20_000:
                chunk = s.recv(65536)
                if not chunk:
                    return False
                got += len(chunk)
            return True
    except OSError:
        return False


async def client(port, path, counts, i, start_counting, stop):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, limit=1 << 20)
    writer.write(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    await writer.drain()
    try:
        while not stop.is_set():
            chunk = await reader.read(1 << 18)
            if not chunk:
                break
            if start_counting.is_set():
                counts[i] += len(chunk)
    finally:
        writer.close()


async def fan_out(server, n, rate):
    """Connects n clients; returns (clients at full rate, delivered bytes,
    server CPU seconds, server RSS in kB with the clients connected)."""
    counts = [0] * n
    start_counting, stop = asyncio.Event(), asyncio.Event()
    tasks = []
    for i in range(n):
        tasks.append(asyncio.create_task(client(server.port, server.path, counts, i,
                                                start_counting, stop)))
        if i % 50 == 49:
            await asyncio.sleep(0.05)
    await asyncio.sleep(WARMUP_S)
    cpu0 = cpu_seconds(server.pid)
    start_counting.set()
    began = time.monotonic()
    await asyncio.sleep(WINDOW_S)
    stop_at = time.monotonic()
    cpu = cpu_seconds(server.pid) - cpu0
    rss = rss_kb(server.pid)
    stop.set()
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    expected = rate * (stop_at - began)
    full = sum(1 for c in counts if c >= 0.9 * expected)
    return full, sum(counts), cpu, rss


def fan_out_epoll(server, n, rate):
    """fan_out with the C epoll reader in its own process."""
    reader = subprocess.Popen(
        [str(EPOLL_READER), "--connect", str(server.port), "--path", server.path,
         "--clients", str(n), "--warmup", str(WARMUP_S), "--seconds", str(WINDOW_S)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        for line in reader.stdout:
            if line.startswith("WINDOW start"):
                cpu0 = cpu_seconds(server.pid)
            elif line.startswith("WINDOW end"):
                cpu = cpu_seconds(server.pid) - cpu0
                rss = rss_kb(server.pid)
            elif line.startswith("READ|"):
                counts = [int(v) for v in line.strip().split("|")[2:]]
                break
        expected = rate * WINDOW_S
        full = sum(1 for c in counts if c >= 0.9 * expected)
        return full, sum(counts), cpu, rss
    finally:
        reader.stdin.close()
        reader.wait(timeout=30)


def run_fan_out(server, n, rate):
    if EPOLL_READER.exists():
        return fan_out_epoll(server, n, rate)
    return asyncio.run(fan_out(server, n, rate))


def measure(server, clients, rate):
    figures = {"rss0": rss_kb(server.pid)}
    for n in clients:
        figures[n] = run_fan_out(server, n, rate)
        time.sleep(1.0)
    return figures


def main(argv):
    args = list(argv[1:])
    mbit = None
    if args[:1] == ["--mbit"]:
        mbit = float(args[1])
        args = args[2:]
    clients = [int(a) for a in args] or [50, 200]
    if shutil.which("icecast2") is None:
        print("icecast2 is not installed (scripts/bench-all.sh installs it)", file=sys.stderr)
        return 2
    work = Path(tempfile.mkdtemp(prefix="vorn-icecast-bench-"))
    try:
        media = media_file(work, mbit)
        rate = stream_rate(media)
        print(f"stream {rate * 8 / 1e6:.2f} Mbit/s; warm-up {WARMUP_S}s, window {WINDOW_S}s; "
              f"readers: {'C epoll' if EPOLL_READER.exists() else 'Python asyncio'}")
        results = {}
        for name, kind in (("recorder", Recorder), ("icecast", Icecast)):
            server = kind(work, media)
            try:
                results[name] = measure(server, clients, rate)
            finally:
                server.close()
        for n in clients:
            ours, anchor = results["recorder"][n], results["icecast"][n]
            for label, fig in (("recorder", ours), ("icecast", anchor)):
                full, delivered, cpu, rss = fig
                print(f"{label:9s} N={n:5d}: {full}/{n} clients at full rate, "
                      f"{delivered / 1e6:.1f} MB delivered, CPU {cpu:.2f} s "
                      f"({cpu / max(delivered / 1e9, 1e-9):.1f} s/GB), RSS {rss} kB")
            result(f"live fan-out N={n}: clients at full rate", ours[0], anchor[0])
            result(f"live fan-out N={n}: CPU s per delivered GB",
                   ours[2] / max(ours[1] / 1e9, 1e-9), anchor[2] / max(anchor[1] / 1e9, 1e-9))
            # Per delivered Gbit/s: CPU cores busy for each Gbit/s sent.
            result(f"live fan-out N={n}: CPU cores per delivered Gbit/s",
                   ours[2] / WINDOW_S / max(ours[1] * 8 / 1e9 / WINDOW_S, 1e-9),
                   anchor[2] / WINDOW_S / max(anchor[1] * 8 / 1e9 / WINDOW_S, 1e-9))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
