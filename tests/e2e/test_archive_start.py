"""Time-shift and range downloads from a second that falls mid-GOP start at a
key frame (ArchiveStart=keyframe, the default): the PAT, the PMT and the key
frame come first, and the bytes are the recording's from that key frame's PAT
on. Recordings of a 1 s and a 2 s GOP, with an hourly change of file under a
replaced clock, so that a start in the new file's first GOP is covered too.
(With ArchiveStart=exact the bytes are the index's, see test_timeshift.py.)"""

import signal
import socket
import subprocess
import time
from datetime import datetime, timedelta
from types import SimpleNamespace

import pytest

from conftest import (ProgramFolder, faketime_env, free_port, ini_text, make_ts, parse_index,
                      remove_faketime_shm, wait_for)
from test_timeshift import HEAD, ask, content_length, read_all, split_answer

PACKET = 188
# The clock starts 12 s before a full hour: the recording changes files
# (split mode "H") at 10:00:00.
FAKE_START = datetime(2026, 12, 15, 9, 59, 48)
DAY = FAKE_START.strftime("%Y-%m-%d")
GOPS = (1, 2)
# Key frames every 1 or 2 s (25 fps), none from 8 s to 13.5 s of the input:
# the change of file at 10:00:00 falls in that gap whatever the service's
# start-up took (up to 4 s), so the new file's first seconds come before its
# first key frame.
KEY_FRAMES = "expr:eq(mod(n,{0}),0)*not(between(n,200,337))+eq(n,338)"


def start_points(data):
    """Offsets of the PAT packets written just before a video key frame: the
    last PAT before a video PES start whose adaptation field sets the
    random-access indicator (video PID: the first PES of stream id 0xE0-0xEF)."""
    points, pat, video = [], None, None
    for at in range(0, len(data) - PACKET + 1, PACKET):
        p = data[at:at + PACKET]
        assert p[0] == 0x47, at
        if not p[1] & 0x40:
            continue
        pid = ((p[1] & 0x1F) << 8) | p[2]
        if pid == 0:
            pat = at
            continue
        control = (p[3] >> 4) & 3
        if not control & 1:
            continue
        payload, rai = 4, False
        if control & 2:
            rai = p[4] > 0 and bool(p[5] & 0x40)
            payload = 5 + p[4]
        if payload + 4 > PACKET or p[payload:payload + 3] != b"\0\0\1":
            continue
        if video is None and 0xE0 <= p[payload + 3] <= 0xEF:
            video = pid
        if pid != video:
            continue
        if rai and pat is not None:
            points.append(pat)
        pat = None
    return points


@pytest.fixture(scope="module")
def services(tmp_path_factory, media_dir):
    """One channel per GOP length, started together on the replaced clock."""
    svcs = {}
    for gop in GOPS:
        media = make_ts(media_dir / f"archive_gop{gop}.ts", seconds=40, extra=(
            "-g", "250", "-sc_threshold", "0", "-force_key_frames", KEY_FRAMES.format(25 * gop)))
        root = tmp_path_factory.mktemp(f"archive_gop{gop}")
        program = ProgramFolder(root / "prog")
        port = free_port()
        program.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
        program.write_channel("OKAL_TV1", ini_text({
            "OKAL_TV1": {"Input": media, "Monitoring": free_port()},
            "1": {"Protocol": 1, "Stream": port, "Ext": 1, "Record": f"{root}/rec/#Date/#TVName/",
                  "Codec": "-c copy -f mpegts"},
        }))
        env = faketime_env(FAKE_START.strftime("%Y-%m-%d %H:%M:%S"))
        env["Temp"] = env["TMPDIR"] = str(root)
        proc = program.start("-DEBUG", extra_env=env)
        svcs[gop] = SimpleNamespace(gop=gop, program=program, proc=proc, port=port,
                                    folder=root / "rec" / DAY / "OKAL_TV1")
    try:
        # Six seconds into the new hour's file: both files hold what the
        # cases ask for.
        for svc in svcs.values():
            wait_for(lambda: [e for e in entries(svc) if e[0] >= "10:00:07"], 90, interval=0.2,
                     what="a recording past 10:00:07")
        yield svcs
    finally:
        for svc in svcs.values():
            svc.program.stop(signal.SIGINT)
            remove_faketime_shm(svc.proc.pid)


def entries(svc):
    index = svc.folder / "index.txt"
    return parse_index(index)[0] if index.exists() else []


def first_frames(tmp_path, body):
    """The key-frame flags of the first video frames, and ffprobe's errors."""
    path = tmp_path / "start.ts"
    path.write_bytes(body)
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=key_frame",
         "-of", "csv=p=0", "-read_intervals", "%+#5", str(path)],
        capture_output=True, text=True, timeout=60, check=True)
    return [f.rstrip(",") for f in out.stdout.split()], out.stderr


def mid_gop_second(svc, name):
    """A second of file `name` whose index position is no start point, with
    the start point at or before it."""
    data = (svc.folder / name).read_bytes()
    points = start_points(data)
    # The search gives the first line of each second.
    lines, seen = [], set()
    for t, n, pos in entries(svc):
        if t not in seen and n == name:
            lines.append((t, n, pos))
        seen.add(t)
    for t, _, pos in lines[1:-3]:
        if pos not in points and any(p <= pos for p in points):
            return t, pos
    pytest.fail(f"no mid-GOP second in {name}: {lines[:5]} {points[:5]}")


def time_shift_body(svc, start_text, want):
    """The first bytes of a time-shift from start_text: at least `want`."""
    s = ask(svc.port, f"start={DAY}T{start_text}")
    s.settimeout(10)
    received = bytearray()
    deadline = time.monotonic() + 20
    while len(received) < len(HEAD) + want and time.monotonic() < deadline:
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        received += chunk
    s.close()
    assert received.startswith(HEAD), bytes(received[:200])
    return bytes(received[len(HEAD):])


def check_start(tmp_path, body, data, start, what):
    """body begins with a decodable key frame and is data's bytes from start."""
    assert len(body) > 3 * PACKET, what
    assert body == data[start:start + len(body)], (what, start, len(body))
    assert body[0] == 0x47 and ((body[1] & 0x1F) << 8 | body[2]) == 0 and body[1] & 0x40, what
    flags, errors = first_frames(tmp_path, body)
    assert flags and flags[0] == "1", (what, flags)
    assert errors == "", (what, errors)


@pytest.mark.parametrize("gop", GOPS)
def test_a_start_mid_gop_begins_at_the_last_key_frame_before_it(services, gop, tmp_path):
    svc = services[gop]
    name = entries(svc)[0][1]
    data = (svc.folder / name).read_bytes()
    start_text, pos = mid_gop_second(svc, name)
    key = max(p for p in start_points(data) if p <= pos)
    # At most one GOP before the asked second: no earlier than the position
    # of the second one GOP (and one second of margin) before it.
    asked = datetime.strptime(start_text, "%H:%M:%S")
    earliest = (asked - timedelta(seconds=gop + 1)).strftime("%H:%M:%S")
    floor = min((p for t, n, p in entries(svc) if n == name and t >= earliest), default=0)
    assert floor <= key < pos, (floor, key, pos)

    # Time-shift: the key frame's bytes and on, from the first byte.
    body = time_shift_body(svc, start_text, pos - key + 50 * PACKET)
    check_start(tmp_path, body[:len(data) - key], data, key, "time-shift")

    # Range: the same start, up to the position of the first line after the
    # end second, with its length counted from the key frame.
    end_text = (asked + timedelta(seconds=2)).strftime("%H:%M:%S")
    end_pos = next(p for t, n, p in entries(svc) if t > end_text)
    assert end_pos > pos
    query = f"start={DAY}T{start_text}&end={DAY}T{end_text}"
    head, body = split_answer(read_all(ask(svc.port, query)))
    assert head.startswith(b"HTTP/1.1 200 OK\r\n"), head
    assert content_length(head) == end_pos - key == len(body)
    check_start(tmp_path, body, data, key, "range")


@pytest.mark.parametrize("gop", GOPS)
def test_a_start_before_a_new_files_first_key_frame_begins_at_it(services, gop, tmp_path):
    svc = services[gop]
    lines = [e for e in entries(svc) if e[0] >= "10:00:00"]
    start_text, name, pos = lines[0]
    assert name != entries(svc)[0][1], "the hourly change of file"
    data = (svc.folder / name).read_bytes()
    first = start_points(data)[0]
    # The file was cut where the hour began, mid-GOP.
    assert pos < first, (pos, first)

    body = time_shift_body(svc, start_text, 100 * PACKET)
    data = (svc.folder / name).read_bytes()
    check_start(tmp_path, body, data, first, "time-shift")

    end_text = "10:00:05"
    end_pos = next(p for t, n, p in entries(svc) if t > end_text)
    query = f"start={DAY}T{start_text}&end={DAY}T{end_text}"
    head, body = split_answer(read_all(ask(svc.port, query)))
    assert content_length(head) == end_pos - first == len(body)
    check_start(tmp_path, body, data, first, "range")
