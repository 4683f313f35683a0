#!/usr/bin/env python3
"""Judges ThreadSanitizer report logs.

    tsan-filter.py SOURCE_ROOT LOG...

FFmpeg's libraries are not instrumented, and their frame threads hand buffers
over with atomics that TSan cannot see: TSan reports races whose accesses are
all inside those libraries. A suppressions file cannot drop only those (an
entry matches when any frame of either stack matches), so the reports are
judged here instead: a data race counts as ours when a frame of either access
stack lies in SOURCE_ROOT; every other kind of report always counts. Prints
the reports that count and exits 1 when there is one.
"""
import re
import sys

ACCESS = re.compile(r"^\s+(Previous )?(atomic )?(read|write|Read|Write|Atomic)", re.I)


def reports(text):
    block = None
    for line in text.splitlines():
        if line.startswith("WARNING: ThreadSanitizer:"):
            block = [line]
        elif block is not None:
            block.append(line)
            if line.startswith("SUMMARY: ThreadSanitizer:"):
                yield block
                block = None
    if block:
        yield block


def access_frames(block):
    """The frame lines of the access stacks (not thread creation, not the
    location's allocation)."""
    frames, inside = [], False
    for line in block[1:]:
        if ACCESS.match(line):
            inside = True
        elif not line.strip():
            inside = False
        elif inside and re.match(r"^\s+#\d+ ", line):
            frames.append(line)
        elif not re.match(r"^\s+#\d+ ", line):
            inside = False
    return frames


def counts(block, root):
    if "data race" not in block[0]:
        return True
    return any(root in frame for frame in access_frames(block))


def main():
    root, logs = sys.argv[1].rstrip("/") + "/", sys.argv[2:]
    ours = foreign = 0
    for path in logs:
        with open(path, encoding="utf-8", errors="replace") as f:
            for block in reports(f.read()):
                if counts(block, root):
                    ours += 1
                    print("\n".join(block))
                else:
                    foreign += 1
    print(f"TSan: {ours} report(s) in our code, {foreign} inside FFmpeg's libraries only")
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main())
