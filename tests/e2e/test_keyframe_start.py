"""Live clients that join mid-GOP: with LiveStart=keyframe they start at the
last key frame with the stream's tables before it; with LiveStart=next they
get the chunks written after they joined. Either way their bytes are the
recording's bytes from some offset on."""

import subprocess
import time

import pytest

from conftest import ProgramFolder, ini_text, make_ts, wait_for
from test_streaming import LiveClient, connect_when_listening, free_ports

PACKET = 188


@pytest.fixture(scope="module")
def gop2_input(media_dir):
    # 10 s at 25 fps with a key frame every 50 frames: a GOP of 2 s.
    return make_ts(media_dir / "gop2.ts", seconds=10, extra=("-g", "50"))


def start_channel(tmp_path, input_path, live_start, codec="-c copy -f mpegts", ext=1):
    prog = ProgramFolder(tmp_path / "prog")
    ports = free_ports()
    prog.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
    own = {"Input": input_path, "Monitoring": ports.metrics, "LiveStart": live_start}
    prog.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": own,
        "1": {"Protocol": 1, "Stream": f"127.0.0.1:{ports.live}", "Ext": ext,
              "Record": f"{tmp_path}/rec/#Date/#TVName/", "Codec": codec},
    }))
    prog.start("-DEBUG")
    return prog, ports


def recording(tmp):
    folders = list((tmp / "rec").glob("*/OKAL_TV1"))
    return sorted(p for p in folders[0].iterdir() if p.suffix in (".ts", ".mp4")) \
        if folders else []


def pid(packet):
    return ((packet[1] & 0x1F) << 8) | packet[2]


def join_mid_gop(tmp_path, ports, seconds=3):
    """Waits until the first run is some seconds in (3: mid-way through its
    second GOP), joins, and returns the client with the recording's size at
    joining."""
    wait_for(lambda: recording(tmp_path) and recording(tmp_path)[0].stat().st_size > 0, 60,
             what="the first recording bytes")
    time.sleep(seconds)
    size_at_join = recording(tmp_path)[0].stat().st_size
    client = connect_when_listening(ports.live)
    wait_for(lambda: len(client.body) > 200_000 or client.closed, 30, what="live bytes")
    time.sleep(0.5)
    return client, size_at_join


def offset_in_recording(tmp_path, body):
    recorded = b"".join(f.read_bytes() for f in recording(tmp_path))
    at = recorded.find(bytes(body[:4096]))
    assert at >= 0, "the live bytes are not in the recording"
    n = min(len(body), len(recorded) - at)
    assert bytes(body[:n]) == recorded[at:at + n]
    return at


def first_video_frame(tmp_path, body, name="joined.ts"):
    path = tmp_path / name
    path.write_bytes(bytes(body))
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=key_frame", "-of", "default=nw=1:nk=1", "-read_intervals", "%+#5", str(path)],
        capture_output=True, text=True, timeout=60, check=True)
    return out.stdout.split(), out.stderr


def test_a_client_joining_mid_gop_starts_at_the_last_key_frame(tmp_path, gop2_input):
    prog, ports = start_channel(tmp_path, gop2_input, "keyframe")
    try:
        client, size_at_join = join_mid_gop(tmp_path, ports)
        body = bytes(client.body)
        client.close()
        assert len(body) > 3 * PACKET
        # Whole packets from byte 0: PAT, then PMT (FFmpeg's PMT PID), then
        # the video PES start with the random-access indicator.
        assert all(body[i] == 0x47 for i in range(0, len(body) - PACKET + 1, PACKET))
        assert pid(body[0:PACKET]) == 0 and body[1] & 0x40
        assert pid(body[PACKET:2 * PACKET]) == 0x1000
        at = offset_in_recording(tmp_path, body)
        # Bytes written before the join: the last key frame's.
        assert at < size_at_join, (at, size_at_join)
        assert at % PACKET == 0
        flags, errors = first_video_frame(tmp_path, body)
        assert flags and flags[0] == "1", flags
        assert errors == "", errors
    finally:
        prog.stop()


def test_live_start_next_gives_the_chunks_written_after_joining(tmp_path, gop2_input):
    prog, ports = start_channel(tmp_path, gop2_input, "next")
    try:
        client, size_at_join = join_mid_gop(tmp_path, ports)
        body = bytes(client.body)
        client.close()
        at = offset_in_recording(tmp_path, body)
        # A chunk or two may have been on their way to the clients when the
        # size was read; never a GOP's worth from before.
        assert at >= size_at_join - 2 * 64 * PACKET, (at, size_at_join)
        assert body[0] == 0x47
    finally:
        prog.stop()


def mkv_header_size(body):
    # The first Cluster follows the header.
    return body.find(bytes([0x1F, 0x43, 0xB6, 0x75]))


def mp4_header_size(body):
    # ftyp and moov, then the fragments (moof, mdat).
    return body.find(b"moof") - 4


def flv_header_size(body):
    """The file header, the metadata and the codec configuration tags."""
    at = 13
    while at + 11 < len(body):
        kind, size = body[at], int.from_bytes(body[at + 1:at + 4], "big")
        data = body[at + 11:at + 11 + size]
        config = kind == 18 or (kind in (8, 9) and len(data) > 1 and data[1] == 0)
        if not config:
            return at
        at += 11 + size + 4
    return -1


# FFmpeg's Matroska muxer starts a cluster at a key frame only when the
# cluster before has 4 KiB; its time limit (1 s when it cannot seek) starts
# others anywhere. A limit above the GOP makes every key frame begin one; a
# cluster is handed on when it ends, so the second GOP's comes 4 s in.
@pytest.mark.parametrize("codec,ext,header_size,name,join_at", [
    ("-c:v copy -c:a aac -cluster_time_limit 2500 -f matroska", 1, mkv_header_size,
     "joined.mkv", 4.6),
    ("-c copy -f mp4", 2, mp4_header_size, "joined.mp4", 3),
    ("-c:v copy -c:a aac -f flv", 1, flv_header_size, "joined.flv", 3),
], ids=["matroska", "fragmented-mp4", "flv"])
def test_a_client_joining_mid_gop_gets_the_header_then_the_last_key_frame(
        tmp_path, gop2_input, codec, ext, header_size, name, join_at):
    prog, ports = start_channel(tmp_path, gop2_input, "keyframe", codec, ext)
    try:
        client, size_at_join = join_mid_gop(tmp_path, ports, join_at)
        body = bytes(client.body)
        client.close()
        recorded = b"".join(f.read_bytes() for f in recording(tmp_path))
        header = header_size(body)
        assert header > 0
        # The output's header, once, and then its bytes from a start point
        # written before the join.
        assert body[:header] == recorded[:header]
        at = recorded.find(body[header:header + 4096])
        assert header < at < size_at_join, (header, at, size_at_join)
        n = min(len(body) - header, len(recorded) - at)
        assert n > 100_000 and body[header:header + n] == recorded[at:at + n]
        flags, errors = first_video_frame(tmp_path, body, name)
        assert flags and flags[0] == "1", flags
        assert errors == "", errors
    finally:
        prog.stop()
