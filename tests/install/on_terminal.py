#!/usr/bin/python3
"""Runs a command with its standard output on a pseudo-terminal and copies
what it writes there to our standard output; ends with the command's status.

    on_terminal.py COMMAND [ARGUMENTS...]
"""
import os
import pty
import sys

pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
while True:
    try:
        data = os.read(fd, 4096)
    except OSError:  # the terminal is gone once the command has ended
        break
    if not data:
        break
    os.write(1, data)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
