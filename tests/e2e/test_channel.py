"""A running channel: the encoder's runs over a file input that ends again and
again, its UDP and HLS outputs as real clients read them, the reports to the
managing program, and an input that is not there yet."""

import re
import shutil
import signal
import socket
import subprocess
import time
from datetime import datetime
from pathlib import Path
from types import SimpleNamespace

import pytest

from conftest import (Listener, ProgramFolder, UdpCapture, fetch_metrics, ffprobe_json,
                      free_port, ini_text, make_ts, stream_ids, ts_sync_errors, wait_for)

COMMON = ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}})
TERMINATED = "Encoder terminated!\r\n"
RATE = re.compile(r"^OKAL_TV1:\d+\.\d\dmbps$")

# Stream ids and a service name of the input's own, none of them ffmpeg's
# defaults, so that the outputs show the recorder's options at work.
INPUT_IDS = {"video": 481, "audio": 482}


@pytest.fixture(scope="module")
def own_ids_ts(media_dir):
    return make_ts(media_dir / "own_ids.ts", seconds=4, extra=(
        "-streamid", f"0:{INPUT_IDS['video']}", "-streamid", f"1:{INPUT_IDS['audio']}",
        "-metadata", "service_name=INPUT", "-metadata", "service_provider=SOURCE"))


@pytest.fixture(scope="module")
def channel(tmp_path_factory, own_ids_ts):
    """One channel with a recorded live output, two UDP outputs (2, and 4
    which has no adapter) and an HLS output, watched from its start by UDP
    receivers and the managing program."""
    root = tmp_path_factory.mktemp("channel")
    program = ProgramFolder(root / "prog")
    captures = {n: UdpCapture(free_port(socket.SOCK_DGRAM)) for n in ("2", "4")}
    listener = Listener(program.mailslot_dir)
    wait_for(lambda: (program.mailslot_dir / "Quorvane").exists(), 10, what="listener socket")
    program.write_common(COMMON)
    udp = {n: {"Protocol": 0, "Stream": f"127.0.0.1:{c.port}?pkt_size=1316",
               "Codec": "-c copy -f mpegts"} for n, c in captures.items()}
    program.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": own_ids_ts},
        "1": {"Protocol": 1, "Stream": free_port(), "Ext": 1,
              "Record": f"{root}/rec/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
        "2": udp["2"],
        "3": {"Protocol": 3, "Stream": free_port(),
              "Record": f"{root}/hls/#TVName/#CodecID/index.m3u8",
              "Codec": "-c copy -f hls -hls_time 2 -hls_list_size 5"},
        "4": udp["4"],
    }))
    program.start("-DEBUG")
    yield SimpleNamespace(root=root, program=program, captures=captures, listener=listener)
    program.stop(signal.SIGINT)
    listener.close()
    for capture in captures.values():
        capture.close()


@pytest.mark.parametrize("output", ["2", "4"])
def test_udp_output_is_mpegts_with_the_inputs_ids_and_channel_names(channel, tmp_path, output):
    receiver = channel.captures[output]
    # About two seconds of the stream (the input runs at some 37 kB/s).
    wait_for(lambda: receiver.size() > 80_000, 40, what="UDP datagrams")
    capture = receiver.save(tmp_path / "udp.ts")

    # The URL's packet size reaches the UDP protocol: whole TS packets.
    assert max(receiver.sizes) <= 1316
    assert all(size % 188 == 0 for size in receiver.sizes)
    assert capture.stat().st_size % 188 == 0
    assert ts_sync_errors(capture) == []
    info = ffprobe_json(capture)
    assert info["format"]["format_name"] == "mpegts"
    assert {s["codec_name"] for s in info["streams"]} == {"h264", "aac"}
    assert stream_ids(info) == INPUT_IDS
    tags = info["programs"][0]["tags"]
    assert tags["service_name"] == "OKAL_TV1"
    assert tags["service_provider"] == "VORNCo"


def playlist_segments(playlist):
    if not playlist.exists():
        return []
    return [l for l in playlist.read_text().splitlines() if l and not l.startswith("#")]


def test_hls_output_playlist_and_segments_are_readable(channel, tmp_path):
    folder = channel.root / "hls" / "OKAL_TV1" / "3"
    playlist = folder / "index.m3u8"
    wait_for(lambda: playlist_segments(playlist), 40, what="a segment in the playlist")

    # The next run rewrites the playlist: read a copy of it and its segments.
    snapshot = tmp_path / "hls"
    snapshot.mkdir()
    text = playlist.read_text()
    segments = [l for l in text.splitlines() if l and not l.startswith("#")]
    for name in segments:
        shutil.copy2(folder / name, snapshot / name)
    (snapshot / "index.m3u8").write_text(text)

    assert text.startswith("#EXTM3U")
    info = ffprobe_json(snapshot / "index.m3u8")
    assert {s["codec_name"] for s in info["streams"]} == {"h264", "aac"}
    for name in segments:
        seg = snapshot / name
        assert ts_sync_errors(seg) == [], name
        assert ffprobe_json(seg)["format"]["format_name"] == "mpegts"


def run_markers(texts):
    """The event log reduced to the three steps of a run."""
    marks = []
    for t in texts:
        if t.startswith("Openning "):
            marks.append("open")
        elif t == "started":
            marks.append("started")
        elif t.startswith(TERMINATED):
            marks.append("end")
    return marks


def parse_time(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f")


def test_the_input_ends_and_runs_start_again_and_again(channel):
    log = channel.program.event_log
    log_entries = wait_for(
        lambda: (lambda es: es if sum(e["text"].startswith(TERMINATED) for e in es) >= 3
                 else None)(log.entries()), 60, what="three ended runs")

    texts = [e["text"] for e in log_entries]
    marks = run_markers(texts)
    assert marks[:9] == ["open", "started", "end"] * 3, marks
    # A file input ends normally: no reason.
    ends = [e for e in log_entries if e["text"].startswith(TERMINATED)]
    assert [e["text"] for e in ends[:3]] == [TERMINATED] * 3
    assert all(e["type"] == 1 for e in ends)
    # The next run opens within about two seconds of the end of the last.
    opens = [e for e in log_entries if e["text"].startswith("Openning ")]
    for end, following in zip(ends, opens[1:]):
        gap = (parse_time(following["time"]) - parse_time(end["time"])).total_seconds()
        # One or two ticks, and one more when a tick finds the task still
        # finishing; a loaded machine adds its share.
        assert 0.5 <= gap <= 5.0, gap

    # The managing program hears each run: start, a bit rate a second, end.
    lines = wait_for(lambda: (lambda ls: ls if ls.count("OKAL_TV1:") >= 3 else None)(
        channel.listener.texts()), 20, what="three end notifications")
    runs = []
    for line in lines:
        if line == "OKAL_TV1:Started":
            runs.append([])
        else:
            assert runs, f"{line!r} before any start"
            runs[-1].append(line)
    assert len(runs) >= 3
    for run in runs[:3]:
        *rates, end = run
        assert end == "OKAL_TV1:"
        assert 2 <= len(rates) <= 6, run
        assert all(RATE.match(r) for r in rates), run
        # About 0.3 Mbit/s: kbit/s over 1024 with two decimals.
        assert all(0.05 <= float(r[9:-4]) <= 2.0 for r in rates), run


def test_unreachable_udp_input_is_retried_until_a_source_appears(program, short_ts, tmp_path):
    port = free_port(socket.SOCK_DGRAM)
    source = f"udp://127.0.0.1:{port}"
    monitoring = free_port()
    program.write_common(COMMON)
    program.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": source, "Monitoring": monitoring},
        "1": {"Protocol": 1, "Stream": free_port(), "Ext": 1,
              "Record": f"{tmp_path}/rec/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
    }))
    program.start("-DEBUG")
    log = program.event_log

    def failures():
        return [e for e in log.entries() if e["type"] == 1]

    wait_for(lambda: len(failures()) >= 2, 45, what="two failed attempts")
    entries = log.entries()
    assert "started" not in [e["text"] for e in entries]
    opens = [e for e in entries if e["text"] == "Openning " + source]
    errors = failures()
    assert len(opens) >= 2
    # Each attempt waits out the ten-second read timeout, then the next tick
    # comes a second later.
    waits = [(parse_time(err["time"]) - parse_time(op["time"])).total_seconds()
             for op, err in zip(opens, errors)]
    assert all(8.0 <= w <= 16.0 for w in waits), waits
    period = (parse_time(opens[1]["time"]) - parse_time(opens[0]["time"])).total_seconds()
    assert 9.0 <= period <= 18.0, period
    # The metrics answer while the main thread waits on the input.
    idle = fetch_metrics(monitoring)
    assert (idle["running"], idle["input_in_byte"]) == (0, 0)
    assert "record_in_byte" not in idle

    sender = subprocess.Popen(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1",
         "-i", str(short_ts), "-c", "copy", "-f", "mpegts", f"{source}?pkt_size=1316"],
        stdin=subprocess.DEVNULL)
    try:
        log.wait(lambda e: e["text"] == "started", 40, what="started")
        created = log.wait(lambda e: e["text"].endswith(" created."), 10)[0]["text"]
        record = Path(created[: -len(" created.")])
        assert record.parent.parent.parent == tmp_path / "rec"
        first = wait_for(lambda: record.stat().st_size, 10, what="recorded bytes")
        time.sleep(2)
        assert record.stat().st_size > first + 20_000
        busy = fetch_metrics(monitoring)
        assert busy["running"] == 1 and busy["record_in_byte"] > 20_000
    finally:
        sender.terminate()
        sender.wait(timeout=10)


@pytest.fixture(scope="module")
def long_ts(media_dir):
    return make_ts(media_dir / "long.ts", seconds=30)


def test_a_stop_leaves_a_playlist_of_the_written_segments(program, long_ts, tmp_path):
    folder = tmp_path / "hls" / "OKAL_TV1" / "3"
    playlist = folder / "index.m3u8"
    program.write_common(COMMON)
    program.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": long_ts},
        "3": {"Protocol": 3, "Stream": free_port(),
              "Record": f"{tmp_path}/hls/#TVName/#CodecID/index.m3u8",
              "Codec": "-c copy -f hls -hls_time 1"},
    }))
    program.start("-DEBUG")
    wait_for(lambda: len(playlist_segments(playlist)) >= 2, 40, what="two segments")
    assert program.stop(signal.SIGINT) == 0

    # What a player finds once the channel has stopped.
    segments = playlist_segments(playlist)
    assert len(segments) >= 2
    for name in segments:
        assert (folder / name).stat().st_size > 0, name
    info = ffprobe_json(playlist)
    assert {s["codec_name"] for s in info["streams"]} == {"h264", "aac"}
