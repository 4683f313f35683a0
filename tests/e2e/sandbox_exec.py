"""Runs a program under the kernel restrictions that the unit's
MemoryDenyWriteExecute= and RestrictAddressFamilies= stand for, where no
systemd can start it: no memory mapping may gain execute rights while
writable (PR_SET_MDWE), and socket() refuses every address family but
AF_UNIX, AF_INET, AF_INET6 and AF_NETLINK (a seccomp filter, which also sets
no_new_privs). Both pass to the program through exec.

    /usr/bin/python3 sandbox_exec.py PROGRAM [ARG...]
"""

import ctypes
import errno
import os
import socket
import sys

import seccomp

PR_SET_MDWE = 65
PR_MDWE_REFUSE_EXEC_GAIN = 1
AF_MAX = 46
ALLOWED_FAMILIES = {socket.AF_UNIX, socket.AF_INET, socket.AF_INET6, socket.AF_NETLINK}


def main():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0:
        sys.exit("sandbox_exec: PR_SET_MDWE: " + os.strerror(ctypes.get_errno()))
    rules = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    for family in range(AF_MAX):
        if family not in ALLOWED_FAMILIES:
            rules.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket",
                           seccomp.Arg(0, seccomp.EQ, family))
    rules.load()
    os.execv(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
