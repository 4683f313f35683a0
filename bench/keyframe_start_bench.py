#!/usr/bin/python3
"""Time from connecting a live client to its first decodable video frame
(the whole first video key frame received), with LiveStart=keyframe and with
LiveStart=next (the old start: a plain relay of the chunks written after
joining, the anchor), over joins at random moments of a channel with a GOP
of 2 s (H.264 640x360, 25 fps, -g 50, about 2 Mbit/s, read at its native
rate). Also the extra memory per output: the recorder's RSS with three
MPEG-TS outputs of the same source under each setting, before any client.

Usage: keyframe_start_bench.py [JOINS]   (default 50 per mode)
Needs a release build in build/bin. Prints RESULT|name|keyframe|next|ratio.
"""

import random
import socket
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from conftest import ProgramFolder, free_port, ini_text, make_ts, wait_for  # noqa: E402

PACKET = 188
OUTPUTS = 3


def video_frames(body):
    """Offsets of the video PES starts and whether each is a key frame (the
    random-access indicator), in order; the video PID is the first with a
    PES stream_id 0xE0-0xEF."""
    video, frames = None, []
    for at in range(0, len(body) - PACKET + 1, PACKET):
        p = body[at:at + PACKET]
        if p[0] != 0x47 or not p[1] & 0x40:
            continue
        pid = ((p[1] & 0x1F) << 8) | p[2]
        control = (p[3] >> 4) & 3
        if not control & 1:
            continue
        payload, rai = 4, False
        if control & 2:
            rai = p[4] > 0 and bool(p[5] & 0x40)
            payload = 5 + p[4]
        pes = p[payload:payload + 4]
        if len(pes) < 4 or pes[:3] != b"\0\0\1":
            continue
        if video is None and 0xE0 <= pes[3] <= 0xEF:
            video = pid
        if pid == video:
            frames.append((at, rai))
    return frames


def join(port, out):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    t0 = time.monotonic()
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    buf, marks, head = b"", [], None
    while time.monotonic() - t0 < 8:
        chunk = s.recv(65536)
        if not chunk:
            break
        buf += chunk
        if head is None and b"\r\n\r\n" in buf:
            head = buf.index(b"\r\n\r\n") + 4
        if head is None:
            continue
        marks.append((time.monotonic() - t0, len(buf) - head))
        frames = video_frames(buf[head:])
        keys = [i for i, (_, key) in enumerate(frames) if key]
        # The key frame is whole once the next video frame has begun.
        if keys and keys[0] + 1 < len(frames):
            at, end = frames[keys[0]][0], frames[keys[0] + 1][0]
            t = next(t for t, n in marks if n >= end)
            out.append((t, at))
            break
    s.close()


def rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def run(mode, media, joins, work):
    prog = ProgramFolder(work / mode)
    ports = [free_port() for _ in range(OUTPUTS)]
    metrics = free_port()
    prog.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
    channel = {"OKAL_TV1": {"Input": media, "Monitoring": metrics, "LiveStart": mode}}
    for n, port in enumerate(ports, 1):
        channel[str(n)] = {"Protocol": 1, "Stream": f"127.0.0.1:{port}", "Ext": 1,
                           "Record": f"{work}/{mode}/rec{n}/#Date/#TVName/",
                           "Codec": "-c copy -f mpegts"}
    prog.write_channel("OKAL_TV1", ini_text(channel))
    prog.start("-DEBUG")
    try:
        wait_for(lambda: list((work / mode / "rec1").rglob("*.ts")), 60, what="recording")
        # Past the first GOPs, so that the kept bytes are a whole GOP's.
        time.sleep(5)
        samples = []
        for _ in range(10):
            samples.append(rss_kb(prog.proc.pid))
            time.sleep(0.2)
        rss = statistics.median(samples)
        out, threads = [], []
        rng = random.Random(7)
        for _ in range(joins):
            time.sleep(rng.uniform(0.1, 0.5))
            th = threading.Thread(target=join, args=(ports[0], out))
            th.start()
            threads.append(th)
        for th in threads:
            th.join()
    finally:
        prog.stop()
    return out, rss


def p99(values):
    return statistics.quantiles(values, n=100, method="inclusive")[98]


def main():
    joins = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        media = make_ts(work / "gop2.ts", seconds=45, size="640x360",
                        extra=("-g", "50", "-b:v", "2000k", "-maxrate", "2000k",
                               "-bufsize", "1000k"))
        print(f"source: {media.stat().st_size} bytes for 45 s", flush=True)
        res = {mode: run(mode, media, joins, work) for mode in ("keyframe", "next")}
    for mode, (out, rss) in res.items():
        print(f"{mode}: {len(out)} of {joins} joins got a whole key frame; "
              f"RSS {rss:.0f} kB with {OUTPUTS} outputs", flush=True)

    def fig(name, f):
        k, n = f(res["keyframe"]), f(res["next"])
        print(f"RESULT|{name}|{k:.4g}|{n:.4g}|{k / n if n else float('nan'):.3f}", flush=True)

    fig("first_decodable_frame_median_s", lambda r: statistics.median(t for t, _ in r[0]))
    fig("first_decodable_frame_p99_s", lambda r: p99([t for t, _ in r[0]]))
    fig("bytes_before_key_frame_median", lambda r: statistics.median(a for _, a in r[0]))
    fig("recorder_rss_kB", lambda r: r[1])
    extra = (res["keyframe"][1] - res["next"][1]) / OUTPUTS
    print(f"extra RSS per output with keyframe: {extra:.0f} kB", flush=True)


if __name__ == "__main__":
    main()
