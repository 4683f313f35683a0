#!/usr/bin/python3
"""HLS requests per second: the recorder's HLS server beside nginx (Debian's
nginx-light) serving the same files from the same folder, in the same run,
with wrk on 127.0.0.1 (a segment, the playlist, and a segment from an offset
with a Range header). Each figure is the mean of two windows per server, taken
in the order recorder, nginx, nginx, recorder.

Usage: hls_bench.py [seconds per run, default 10] [connections, default 32]
Needs wrk and nginx (scripts/bench-all.sh installs them) and a release build
in build/bin. Prints RESULT|name|recorder|nginx|ratio lines.
"""

import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from conftest import ProgramFolder, free_port, ini_text, make_ts, wait_for  # noqa: E402


def result(name, ours, anchor):
    ratio = ours / anchor if anchor else float("nan")
    print(f"RESULT|{name}|{ours:.0f}|{anchor:.0f}|{ratio:.3f}", flush=True)


def wrk(url, seconds, connections, header=None):
    args = ["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--latency"]
    if header:
        args += ["-H", header]
    out = subprocess.run(args + [url], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    p99 = re.search(r"99%\s+([\d.]+\w+)", out)
    return rps, int(errors.group(1)) if errors else 0, p99.group(1) if p99 else "?"


def start_nginx(work, folder, port):
    conf = work / "nginx.conf"
    conf.write_text(f"""daemon off;
worker_processes 2;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  types {{ application/vnd.apple.mpegurl m3u8; video/mp2t ts; }}
  server {{ listen 127.0.0.1:{port}; root {folder}; }}
}}
""")
    return subprocess.Popen(["nginx", "-c", str(conf), "-p", str(work)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main(argv):
    seconds = int(argv[1]) if len(argv) > 1 else 10
    connections = int(argv[2]) if len(argv) > 2 else 32
    for tool in ("wrk", "nginx"):
        if shutil.which(tool) is None and not Path(f"/usr/sbin/{tool}").exists():
            print(f"{tool} is not installed (scripts/bench-all.sh installs it)", file=sys.stderr)
            return 2
    work = Path(tempfile.mkdtemp(prefix="vorn-hls-bench-"))
    work.chmod(0o755)  # nginx's workers run as www-data
    program = None
    nginx = None
    try:
        # Long enough that the run (and its segments) is not restarted meanwhile.
        media = make_ts(work / "hls.ts", seconds=90, size="640x360",
                        extra=("-b:v", "2M", "-maxrate", "2M", "-bufsize", "1M"))
        hls_port, nginx_port = free_port(), free_port()
        folder = work / "hls" / "OKAL_TV1"
        program = ProgramFolder(work / "prog")
        program.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
        program.write_channel("OKAL_TV1", ini_text({
            "OKAL_TV1": {"Input": media},
            "3": {"Protocol": 3, "Stream": hls_port, "Record": f"{work}/hls/#TVName/index.m3u8",
                  "Codec": "-c copy -f hls -hls_time 2 -hls_list_size 0"},
        }))
        program.start("-DEBUG")
        wait_for(lambda: len(list(folder.glob("*.ts"))) >= 3, 60, what="three HLS segments")
        segment = sorted(folder.glob("*.ts"))[1]
        size = segment.stat().st_size
        nginx = start_nginx(work, folder, nginx_port)
        time.sleep(1.0)
        half = max(1, seconds // 2)
        print(f"segment {segment.name}: {size} B; wrk -t2 -c{connections}, 2 x {half}s per server")
        cases = [
            ("HLS segment requests/s", f"/{segment.name}", None),
            ("HLS playlist requests/s", "/index.m3u8", None),
            ("HLS segment from an offset (Range) requests/s", f"/{segment.name}",
             f"Range: bytes={size // 2}-"),
        ]
        # Each server gets two windows of half the time, in the order recorder,
        # nginx, nginx, recorder: a load on the machine that grows or falls
        # during the run then weighs on both alike.
        servers = {"recorder": hls_port, "nginx": nginx_port}
        for name, path, header in cases:
            windows = {"recorder": [], "nginx": []}
            for server in ("recorder", "nginx", "nginx", "recorder"):
                windows[server].append(wrk(f"http://127.0.0.1:{servers[server]}{path}", half,
                                           connections, header))
            rates = {}
            for server, runs in windows.items():
                rates[server] = sum(run[0] for run in runs) / len(runs)
                print(f"{server:9s} {name}: {rates[server]:.0f}/s "
                      f"(windows {', '.join(f'{run[0]:.0f}' for run in runs)}), "
                      f"p99 {', '.join(run[2] for run in runs)}, "
                      f"non-2xx {sum(run[1] for run in runs)}")
            result(name, rates["recorder"], rates["nginx"])
        return 0
    finally:
        if nginx:
            nginx.send_signal(signal.SIGQUIT)
            nginx.wait(timeout=10)
        if program:
            program.stop(signal.SIGINT)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
