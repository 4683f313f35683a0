#!/usr/bin/python3
"""Time from connecting a live client to the start of its first video key
frame (the first byte a player can decode a picture from), with
LiveStart=keyframe and with LiveStart=next (the old start, the anchor),
over joins at random moments of a channel with a GOP of 2 s (H.264, 25 fps,
-g 50, read at its native rate). Also how many bytes each join received
before that key frame (the burst).

Usage: keyframe_start_bench.py [JOINS]   (default 20 per mode)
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


def key_frame_offset(body):
    """Offset of the first video PES start with the random-access indicator
    (the first video PID is the first with a PES stream_id 0xE0-0xEF)."""
    video = None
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
        if pid == video and rai:
            return at
    return None


def join(port, out):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    t0 = time.monotonic()
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    buf, marks, head = b"", [], None
    while time.monotonic() - t0 < 6:
        chunk = s.recv(65536)
        if not chunk:
            break
        buf += chunk
        if head is None and b"\r\n\r\n" in buf:
            head = buf.index(b"\r\n\r\n") + 4
        if head is not None:
            marks.append((time.monotonic() - t0, len(buf) - head))
            at = key_frame_offset(buf[head:])
            if at is not None:
                # Seconds until the key frame's first packet had arrived.
                t = next(t for t, n in marks if n >= at + PACKET)
                out.append((t, at))
                break
    s.close()


def run(mode, media, joins, work):
    prog = ProgramFolder(work / mode)
    port, metrics = free_port(), free_port()
    prog.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
    prog.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": media, "Monitoring": metrics, "LiveStart": mode},
        "1": {"Protocol": 1, "Stream": f"127.0.0.1:{port}", "Ext": 1,
              "Record": f"{work}/{mode}/rec/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
    }))
    prog.start("-DEBUG")
    try:
        wait_for(lambda: list((work / mode / "rec").rglob("*.ts")), 60, what="recording")
        time.sleep(3)
        out, threads = [], []
        rng = random.Random(7)
        for _ in range(joins):
            time.sleep(rng.uniform(0.1, 0.6))
            th = threading.Thread(target=join, args=(port, out))
            th.start()
            threads.append(th)
        for th in threads:
            th.join()
    finally:
        prog.stop()
    return out


def main():
    joins = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        media = make_ts(work / "gop2.ts", seconds=30, extra=("-g", "50"))
        res = {mode: run(mode, media, joins, work) for mode in ("keyframe", "next")}
    for mode, out in res.items():
        print(f"{mode}: {len(out)} of {joins} joins saw a key frame", flush=True)

    def fig(name, f):
        k, n = f(res["keyframe"]), f(res["next"])
        print(f"RESULT|{name}|{k:.4g}|{n:.4g}|{k / n if n else float('nan'):.3f}", flush=True)

    fig("first_key_frame_median_s", lambda out: statistics.median(t for t, _ in out))
    fig("first_key_frame_max_s", lambda out: max(t for t, _ in out))
    fig("bytes_before_key_frame_median", lambda out: statistics.median(a for _, a in out))


if __name__ == "__main__":
    main()
