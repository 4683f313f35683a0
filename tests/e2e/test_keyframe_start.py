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


def start_channel(tmp_path, input_path, live_start):
    prog = ProgramFolder(tmp_path / "prog")
    ports = free_ports()
    prog.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
    own = {"Input": input_path, "Monitoring": ports.metrics, "LiveStart": live_start}
    prog.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": own,
        "1": {"Protocol": 1, "Stream": f"127.0.0.1:{ports.live}", "Ext": 1,
              "Record": f"{tmp_path}/rec/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
    }))
    prog.start("-DEBUG")
    return prog, ports


def recording(tmp):
    folders = list((tmp / "rec").glob("*/OKAL_TV1"))
    return sorted(folders[0].glob("*.ts")) if folders else []


def pid(packet):
    return ((packet[1] & 0x1F) << 8) | packet[2]


def join_mid_gop(tmp_path, ports):
    """Waits until the first run is 3 s in (mid-way through its second GOP),
    joins, and returns the client with the recording's size at joining."""
    wait_for(lambda: recording(tmp_path) and recording(tmp_path)[0].stat().st_size > 0, 60,
             what="the first recording bytes")
    time.sleep(3)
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


def first_video_frame(tmp_path, body):
    path = tmp_path / "joined.ts"
    path.write_bytes(bytes(body))
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=key_frame", "-of", "csv=p=0", "-read_intervals", "%+#5", str(path)],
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
