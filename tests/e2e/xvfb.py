#!/usr/bin/env python3
"""A private X server for window tests.

As a module: `with XServer() as display:` starts Xvfb on a free display
(Xvfb picks it and reports it through -displayfd, so parallel tests never
race for a number) and stops it on every way out.
As a program: `xvfb.py COMMAND ARGS...` runs one command against a fresh
server and exits with the command's status.
"""

import os
import signal
import subprocess
import sys
import time


class XServer:
    def __init__(self, width=1280, height=1024):
        self.size = f"{width}x{height}x24"
        self.proc = None
        self.display = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        return self.display

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return False


def window_env(display, base=None):
    """The environment a GTK/WebKit program needs on the private server."""
    env = dict(os.environ if base is None else base)
    env["DISPLAY"] = display
    env["GDK_BACKEND"] = "x11"
    env.pop("WAYLAND_DISPLAY", None)
    # No accessibility bus and no desktop portal exist on the private server.
    env["NO_AT_BRIDGE"] = "1"
    env["GTK_USE_PORTAL"] = "0"
    env["GSETTINGS_BACKEND"] = "memory"
    # Software rendering: the server has no GPU.
    env["LIBGL_ALWAYS_SOFTWARE"] = "1"
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    return env


def main(argv):
    if not argv:
        print("usage: xvfb.py COMMAND ARGS...", file=sys.stderr)
        return 2
    with XServer() as display:
        proc = subprocess.Popen(argv, env=window_env(display))
        # ctest stops a test with SIGTERM on timeout: pass it on, so that the
        # server is still stopped on the way out.
        signal.signal(signal.SIGTERM, lambda *_: proc.terminate())
        return proc.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
