#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal of a given width and copies what it
writes to standard output, byte for byte (output post-processing is off, so
CR LF stays CR LF).

usage: pty_run.py COLS TIMEOUT [--key] [--stdin-null] [--stdout=FILE] -- PROGRAM ARGS...

--key         answer "Hit any key" prompts: a key half a second after the
              prompt shows, again every second until the program ends
--stdin-null  standard input from /dev/null instead of the terminal
--stdout=FILE standard output into FILE instead of the terminal

Exit status: the program's, or 124 when it ran out of time. On standard
error: "echo-restored" or "echo-off" for the terminal's mode at the end."""
import os, pty, select, signal, struct, sys, termios, fcntl, time


def main():
    args = sys.argv[1:]
    cols, timeout = int(args[0]), float(args[1])
    split = args.index("--")
    flags, program = args[2:split], args[split + 1:]
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, cols, 0, 0))
        mode = termios.tcgetattr(0)
        mode[1] &= ~termios.OPOST
        termios.tcsetattr(0, termios.TCSANOW, mode)
        if "--stdin-null" in flags:
            null = os.open("/dev/null", os.O_RDONLY)
            os.dup2(null, 0)
        for flag in flags:
            if flag.startswith("--stdout="):
                out_fd = os.open(flag[len("--stdout="):], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(out_fd, 1)
        os.execv(program[0], program)
    out = b""
    deadline = time.monotonic() + timeout
    prompt_seen_at = None
    next_key = None
    status = None
    while True:
        now = time.monotonic()
        if now > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.stdout.buffer.write(out)
            sys.exit(124)
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if not data:
                break
            out += data
        if "--key" in flags and prompt_seen_at is None and b"Hit any key" in out:
            prompt_seen_at = now
            next_key = now + 0.5
        if next_key is not None and now >= next_key:
            os.write(master, b"x")
            next_key = now + 1.0
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = st
            # Take what is still buffered.
            while select.select([master], [], [], 0.1)[0]:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    break
                if not data:
                    break
                out += data
            break
    try:
        lflag = termios.tcgetattr(master)[3]
        sys.stderr.write("echo-restored\n" if lflag & termios.ECHO and lflag & termios.ICANON
                         else "echo-off\n")
    except termios.error:
        sys.stderr.write("mode-unknown\n")
    if status is None:
        _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(out)
    sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 125)


main()
