"""Runs a program under the kernel restrictions that the unit's sandbox
stands for, where no systemd can start it:
- SystemCallFilter=@system-service ~@privileged @resources with
  SystemCallErrorNumber=EPERM: a seccomp filter that allows the system calls
  of those sets (as `systemd-analyze syscall-filter` lists them) and fails
  any other with EPERM;
- RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK: socket()
  refuses every other family with EAFNOSUPPORT;
- MemoryDenyWriteExecute=yes: no mapping may gain execute rights while
  writable (PR_SET_MDWE);
- NoNewPrivileges=yes (the filter sets it).
All pass to the program through exec.

    /usr/bin/python3 sandbox_exec.py PROGRAM [ARG...]
"""

import ctypes
import errno
import os
import socket
import subprocess
import sys

import seccomp

PR_SET_MDWE = 65
PR_MDWE_REFUSE_EXEC_GAIN = 1
AF_MAX = 46
ALLOWED_FAMILIES = {socket.AF_UNIX, socket.AF_INET, socket.AF_INET6, socket.AF_NETLINK}


def syscall_sets():
    """{"@name": [member, ...]} as systemd itself defines them."""
    out = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"],
                         capture_output=True, text=True, check=True).stdout
    sets, current = {}, None
    for line in out.splitlines():
        if line.startswith("@"):
            current = sets.setdefault(line.strip(), [])
        elif current is not None and line.strip() and not line.strip().startswith("#"):
            current.append(line.strip())
    return sets


def expand(name, sets):
    if not name.startswith("@"):
        return {name}
    return set().union(*(expand(m, sets) for m in sets[name]))


def main():
    sets = syscall_sets()
    allowed = expand("@system-service", sets) - expand("@privileged", sets) \
        - expand("@resources", sets)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0:
        sys.exit("sandbox_exec: PR_SET_MDWE: " + os.strerror(ctypes.get_errno()))
    rules = seccomp.SyscallFilter(defaction=seccomp.ERRNO(errno.EPERM))
    for name in sorted(allowed - {"socket"}):
        try:
            rules.add_rule(seccomp.ALLOW, name)
        except (RuntimeError, ValueError, OSError):
            pass  # a call of another architecture
    # socket() by address family (a plain allowance would override these).
    for family in range(AF_MAX):
        action = seccomp.ALLOW if family in ALLOWED_FAMILIES else seccomp.ERRNO(errno.EAFNOSUPPORT)
        rules.add_rule(action, "socket", seccomp.Arg(0, seccomp.EQ, family))
    rules.load()
    os.execv(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
