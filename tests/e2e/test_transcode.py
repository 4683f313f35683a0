"""A channel recorded as it comes and, beside it, transcoded: a smaller
H.264 + AAC rendition and a radio-only MP3 output, both sent over UDP and
read back as a client would."""

import json
import signal
import socket
import subprocess
from pathlib import Path
from types import SimpleNamespace

import pytest

from conftest import (Listener, ProgramFolder, UdpCapture, ffprobe_json, free_port, ini_text,
                      ts_sync_errors, wait_for)

COMMON = ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}})
TERMINATED = "Encoder terminated!\r\n"
VIDEO_KBPS, AUDIO_KBPS, RADIO_KBPS = 500, 64, 128
SMALL = (f"-c:v libx264 -preset veryfast -s 640x360 -b:v {VIDEO_KBPS}k "
         f"-c:a aac -b:a {AUDIO_KBPS}k -f mpegts")
RADIO = f"-vn -c:a libmp3lame -b:a {RADIO_KBPS}k -f mpegts"


@pytest.fixture(scope="module")
def source_ts(media_dir):
    """Ten seconds of moving, grainy pictures: content on which a rate
    control has to work for its target (a plain test card undershoots it)."""
    path = media_dir / "transcode_source.ts"
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25,noise=alls=12:allf=t",
         "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
         "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "2M", "-g", "25",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-f", "mpegts", str(path)],
        check=True)
    return path


@pytest.fixture(scope="module")
def run(tmp_path_factory, source_ts):
    """One run of a channel over the file: output 1 copied and recorded,
    output 2 transcoded small, output 3 radio only; the UDP outputs are
    captured from the start of the run to its end."""
    root = tmp_path_factory.mktemp("transcode")
    program = ProgramFolder(root / "prog")
    captures = {n: UdpCapture(free_port(socket.SOCK_DGRAM)) for n in ("2", "3")}
    listener = Listener(program.mailslot_dir)
    wait_for(lambda: (program.mailslot_dir / "Quorvane").exists(), 10, what="listener socket")
    program.write_common(COMMON)
    udp = lambda n, codec: {"Protocol": 0, "Stream": f"127.0.0.1:{captures[n].port}?pkt_size=1316",
                            "Codec": codec}
    program.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": source_ts},
        "1": {"Protocol": 1, "Stream": free_port(), "Ext": 1,
              "Record": f"{root}/rec/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
        "2": udp("2", SMALL),
        "3": udp("3", RADIO),
    }))
    program.start("-DEBUG")
    try:
        log = program.event_log
        log.wait(lambda e: e["text"].startswith(TERMINATED), 60, what="the end of the first run")
        # The next run starts a second or two later: what is captured now is
        # the first run whole.
        saved = {n: c.save(root / f"udp{n}.ts") for n, c in captures.items()}
        created = log.wait(lambda e: e["text"].endswith(" created."), 5)[0]["text"]
        recorded = Path(created[: -len(" created.")])
        ended = [e["text"] for e in log.entries() if e["text"].startswith(TERMINATED)][0]
        yield SimpleNamespace(recorded=recorded, small=saved["2"], radio=saved["3"], ended=ended)
    finally:
        code = program.stop(signal.SIGINT)
        listener.close()
        for capture in captures.values():
            capture.close()
    # A sanitizer's report, or any other unclean exit, fails the module.
    assert code == 0 and "Sanitizer" not in program.last_output, program.last_output[-3000:]


def packets(path, stream_type):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", stream_type, "-show_packets",
         "-show_entries", "packet=dts_time,size", "-of", "json", str(path)],
        capture_output=True, timeout=60, check=True)
    return [p for p in json.loads(out.stdout)["packets"] if p.get("dts_time") is not None]


def measured_kbps(path, stream_type):
    """Bit rate over the whole stream, from its packets."""
    pkts = packets(path, stream_type)
    assert len(pkts) > 20
    span = float(pkts[-1]["dts_time"]) - float(pkts[0]["dts_time"])
    # The last packet's duration: one packet's worth of the average.
    span *= len(pkts) / (len(pkts) - 1)
    return sum(int(p["size"]) for p in pkts) * 8 / span / 1000, span


def by_type(info):
    return {s["codec_type"]: s for s in info["streams"]}


def test_the_run_ends_normally(run):
    assert run.ended == TERMINATED


def test_copied_output_is_recorded_as_it_comes(run):
    info = ffprobe_json(run.recorded)
    streams = by_type(info)
    assert streams["video"]["codec_name"] == "h264"
    assert (streams["video"]["width"], streams["video"]["height"]) == (640, 480)
    assert streams["audio"]["codec_name"] == "aac"
    assert ts_sync_errors(run.recorded) == []


def test_transcoded_output_has_the_size_codecs_and_bit_rates_asked_for(run):
    assert ts_sync_errors(run.small) == []
    info = ffprobe_json(run.small)
    assert info["format"]["format_name"] == "mpegts"
    streams = by_type(info)
    video, audio = streams["video"], streams["audio"]
    assert video["codec_name"] == "h264"
    assert (video["width"], video["height"]) == (640, 360)
    assert audio["codec_name"] == "aac"
    assert abs(float(video["start_time"]) - float(audio["start_time"])) < 0.1

    video_kbps, span = measured_kbps(run.small, "v")
    assert span > 8
    assert VIDEO_KBPS * 0.65 <= video_kbps <= VIDEO_KBPS * 1.35, video_kbps
    audio_kbps, _ = measured_kbps(run.small, "a")
    assert AUDIO_KBPS * 0.65 <= audio_kbps <= AUDIO_KBPS * 1.35, audio_kbps
    for kind in ("v", "a"):
        times = [float(p["dts_time"]) for p in packets(run.small, kind)]
        assert all(b > a for a, b in zip(times, times[1:])), kind


def test_radio_output_is_mp3_alone(run):
    assert ts_sync_errors(run.radio) == []
    info = ffprobe_json(run.radio)
    assert info["format"]["format_name"] == "mpegts"
    assert [s["codec_type"] for s in info["streams"]] == ["audio"]
    audio = info["streams"][0]
    assert audio["codec_name"] == "mp3"
    assert int(audio["bit_rate"]) == RADIO_KBPS * 1000
    kbps, span = measured_kbps(run.radio, "a")
    assert span > 8
    assert RADIO_KBPS * 0.9 <= kbps <= RADIO_KBPS * 1.1, kbps
