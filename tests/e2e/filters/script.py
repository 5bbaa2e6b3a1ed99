#!/usr/bin/python3
"""A test filter that follows the steps of its command line, one conversation
step each, and logs the replies it reads:

  LOG        first argument: replies are appended here as "command=reply"
  cmd:TEXT   send a command, read nothing
  ask:TEXT   send a command and log the reply of one read
  copy       read samples to the end, writing each block back; then end the output
  read       read samples to the end
  gen:N:V    write N words of value V, then end the output
  write:N:V  write N words of value V
  end        the zero-length write that ends the output
  touch:PATH create PATH (tells a test that the filter got this far)
  sleep:S    sleep S seconds
  exit:N     end with status N
  kill:SIG   die by signal SIG (SEGV, KILL, ...)
  stop-at:S  send terminate_batch_IO when the input's name ends in S
  log-name   log the input's name ("sname?")
  report     send the error report of a failing filter (code 5)
  report-binary  the same as the client library sends it: 3 zero bytes first
  report-full    the error report of a full disk (code 101)
  break      send SIGINT to the host, as a Ctrl-C would
"""
import os
import signal
import struct
import sys
import time

log_path = sys.argv[1]


def command(text):
    os.write(1, text.encode())


def reply():
    return os.read(0, 128).decode()


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def write_all(data):
    while data:
        data = data[os.write(1, data):]


for step in sys.argv[2:]:
    kind, _, arg = step.partition(":")
    if kind == "cmd":
        command(arg)
    elif kind == "ask":
        command(arg)
        log(arg + "=" + reply())
    elif kind == "copy":
        while True:
            block = os.read(0, 4096)
            if not block:
                break
            write_all(block)
        os.write(1, b"")
    elif kind == "read":
        total = 0
        while True:
            block = os.read(0, 4096)
            if not block:
                break
            total += len(block)
        log("read=%d" % total)
    elif kind in ("gen", "write"):
        count, value = arg.split(":")
        write_all(struct.pack("<%dh" % int(count), *([int(value)] * int(count))))
        if kind == "gen":
            os.write(1, b"")
    elif kind == "end":
        os.write(1, b"")
    elif kind == "touch":
        open(arg, "w").close()
    elif kind == "sleep":
        time.sleep(float(arg))
    elif kind == "exit":
        sys.exit(int(arg))
    elif kind == "kill":
        os.kill(os.getpid(), getattr(signal, "SIG" + arg))
        time.sleep(5)
    elif kind == "log-name":
        command("sname?")
        log("sname?=" + reply())
    elif kind == "report":
        command("error_cmd= code = 5 addr = 0000:0000")
    elif kind == "report-binary":
        os.write(1, b"\0\0\0")
        command("error_cmd= code = 5 addr = 0000:0000")
    elif kind == "break":
        os.kill(os.getppid(), signal.SIGINT)
        time.sleep(5)
    elif kind == "report-full":
        command("error_cmd= code = 101 addr = 0000:0000")
    elif kind == "stop-at":
        command("sname?")
        if reply().endswith(arg):
            command("terminate_batch_IO")
