#!/usr/bin/env bash
# Soak run: one channel in minute split mode fed over UDP by the ffmpeg tool,
# the input restarted every few minutes (short gaps the run rides out, and
# long ones that end the run), live clients joining and leaving, a metrics
# scrape every few seconds. At the end: every recorded byte accounted for
# (record_in_byte against the files), resident memory and open descriptors
# over time.
#   scripts/soak.sh [minutes, default 60]
# Needs a release build in build/bin (scripts/build.sh release).
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 - "${1:-60}" <<'PY'
import random
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path
import tempfile

sys.path.insert(0, "tests/e2e")
from conftest import ProgramFolder, fetch_metrics, free_port, ini_text, make_ts, wait_for

minutes = float(sys.argv[1])
work = Path(tempfile.mkdtemp(prefix="vorn-soak-"))
media = make_ts(work / "soak.ts", seconds=30, size="640x360",
                extra=("-b:v", "1500k", "-maxrate", "1500k", "-bufsize", "1M"))
udp, live, metrics = free_port(socket.SOCK_DGRAM), free_port(), free_port()
program = ProgramFolder(work / "prog")
program.write_common(ini_text({"Common": {"Split": "M", "DailyFolder": "yyyy-mm-dd"}}))
program.write_channel("OKAL_TV1", ini_text({
    "OKAL_TV1": {"Input": f"udp://127.0.0.1:{udp}", "Monitoring": metrics},
    "1": {"Protocol": 1, "Stream": live, "Ext": 1, "Record": f"{work}/rec/#Date/#TVName/",
          "Codec": "-c copy -f mpegts"},
}))


def start_source():
    return subprocess.Popen(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1",
         "-i", str(media), "-c", "copy", "-f", "mpegts", f"udp://127.0.0.1:{udp}?pkt_size=1316"],
        stdin=subprocess.DEVNULL)


def recorded():
    return sum(p.stat().st_size for p in (work / "rec").glob("*/OKAL_TV1/*.ts"))


def proc_figures(pid):
    rss = 0
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
    return rss, len(list(Path(f"/proc/{pid}/fd").iterdir()))


stop = threading.Event()
clients_served = [0, 0]  # sessions, bytes


def client_churn():
    rnd = random.Random(1)

    def one(seconds):
        try:
            with socket.create_connection(("127.0.0.1", live), timeout=10) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                end = time.monotonic() + seconds
                while time.monotonic() < end and not stop.is_set():
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    clients_served[1] += len(chunk)
            clients_served[0] += 1
        except OSError:
            pass

    while not stop.is_set():
        for _ in range(rnd.randint(1, 8)):
            threading.Thread(target=one, args=(rnd.uniform(2, 40),), daemon=True).start()
        stop.wait(rnd.uniform(3, 10))


source = start_source()
proc = program.start("-DEBUG")
wait_for(lambda: recorded() > 100_000, 60, what="recording")
threading.Thread(target=client_churn, daemon=True).start()
samples = []
began = time.monotonic()
next_restart, restarts = began + 180, 0
print(f"soak: {minutes} min in {work}, pid {proc.pid}", flush=True)
while time.monotonic() - began < minutes * 60:
    if program.proc.poll() is not None:
        print("the recorder exited", file=sys.stderr)
        sys.exit(1)
    now = time.monotonic()
    if now >= next_restart:
        source.kill()
        source.wait()
        restarts += 1
        time.sleep(13 if restarts % 3 == 0 else 2)  # every third gap ends the run
        source = start_source()
        next_restart = time.monotonic() + random.uniform(120, 240)
    rss, fds = proc_figures(proc.pid)
    try:
        conns = fetch_metrics(metrics).get("stream_active_connections", -1)
    except subprocess.CalledProcessError:
        conns = -1
    samples.append((now - began, rss, fds, conns))
    time.sleep(5)

stop.set()
time.sleep(2)
source.kill()
source.wait()
# Quiet input, file still open: the counter and the files must agree exactly.
last, since = None, time.monotonic()
while time.monotonic() - since < 2:
    size = recorded()
    if size != last:
        last, since = size, time.monotonic()
    time.sleep(0.2)
values = fetch_metrics(metrics)
rss_end, fds_end = proc_figures(proc.pid)
program.stop(signal.SIGINT)
files = len(list((work / "rec").glob("*/OKAL_TV1/*.ts")))

warm = [s for s in samples if s[0] >= 60] or samples
third = max(1, len(warm) // 3)
first_rss = sum(s[1] for s in warm[:third]) / third
last_rss = sum(s[1] for s in warm[-third:]) / third
print(f"duration            {minutes:.1f} min, {len(samples)} samples, {restarts} input restarts")
print(f"client sessions     {clients_served[0]} ended, {clients_served[1] / 1e6:.1f} MB received")
print(f"recording           {files} files, {last} B on disk, record_in_byte "
      f"{values.get('record_in_byte')} -> {'EQUAL' if values.get('record_in_byte') == last else 'DIFFERENT'}")
print(f"RSS (kB)            first third {first_rss:.0f}, last third {last_rss:.0f}, "
      f"max {max(s[1] for s in warm)}, growth {100 * (last_rss - first_rss) / first_rss:+.1f} %")
print(f"open descriptors    start {warm[0][2]}, end {fds_end}, max {max(s[2] for s in warm)}")
print("samples (s, RSS kB, fds, stream connections):")
for s in samples[:: max(1, len(samples) // 20)]:
    print(f"  {s[0]:7.0f} {s[1]:8d} {s[2]:5d} {s[3]:4d}")
ok = values.get("record_in_byte") == last
sys.exit(0 if ok else 1)
PY
