#!/usr/bin/env python3
"""Judges ThreadSanitizer report logs.

    tsan-filter.py LOG...

FFmpeg's libraries are not instrumented, and their frame threads hand buffers
over with atomics that TSan cannot see: TSan then reports races between two
accesses made inside those libraries (a buffer allocated by a decoder thread
and freed through av_buffer_unref on ours). A suppressions file cannot drop
only those: an entry matches when any frame of either stack matches, which
would also hide our thread writing a buffer that FFmpeg reads.

So the reports are judged here. A data race counts as ours when either access
happened in our code: the access stack's first frame outside the runtime
libraries (the sanitizer's interceptors, libc, libstdc++, libgcc) lies in one
of our executables, not in a shared library. Every other kind of report
(use after free, lock order, signal safety) always counts. Prints the reports
that count and exits 1 when there is one.
"""
import re
import sys

ACCESS = re.compile(r"^\s+(Previous )?(atomic )?(read|write)\b", re.I)
FRAME = re.compile(r"^\s+#\d+ .*\(([^()+]+)\+0x[0-9a-f]+\)\s*$")
RUNTIME = ("libtsan.so", "libc.so", "libstdc++.so", "libgcc_s.so", "libm.so", "ld-linux")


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


def access_modules(block):
    """For each access stack, the module of its first frame outside the runtime."""
    tops, inside = [], False
    for line in block[1:]:
        if ACCESS.match(line):
            inside = True
            continue
        frame = FRAME.match(line)
        if inside and frame:
            module = frame.group(1)
            if not module.startswith(RUNTIME):
                tops.append(module)
                inside = False
        elif not frame:
            inside = False
    return tops


def counts(block):
    if "data race" not in block[0]:
        return True
    return any(".so" not in module for module in access_modules(block))


def main():
    ours = foreign = 0
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8", errors="replace") as f:
            for block in reports(f.read()):
                if counts(block):
                    ours += 1
                    print("\n".join(block))
                else:
                    foreign += 1
    print(f"TSan: {ours} report(s) with an access in our code, "
          f"{foreign} with both accesses inside FFmpeg's libraries")
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main())
