"""Small X11 helpers for the window tests: xdotool for finding windows and
input, ImageMagick for screenshots and pixels, and libX11 through ctypes for
the one thing xdotool cannot do, asking a window to close as a window
manager's close button does (WM_DELETE_WINDOW)."""

import ctypes
import subprocess
import time


class X11:
    def __init__(self, env):
        self.env = env

    def _run(self, *argv, check=True):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def windows_of(self, pid):
        out = self._run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, pid, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            windows = self.windows_of(pid)
            if windows:
                return windows[0]
            time.sleep(0.2)
        raise TimeoutError(f"no window of process {pid} within {timeout} s")

    def title(self, window):
        return self._run("xdotool", "getwindowname", str(window), check=False).rstrip("\n")

    def wait_title(self, window, expected, timeout):
        deadline = time.monotonic() + timeout
        seen = None
        while time.monotonic() < deadline:
            seen = self.title(window)
            if seen == expected:
                return seen
            time.sleep(0.2)
        raise AssertionError(f"window title {seen!r}, expected {expected!r}")

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        out = self._run("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def resize(self, window, width, height):
        self._run("xdotool", "windowsize", "--sync", str(window), str(width), str(height))

    def click(self, x, y):
        self._run("xdotool", "mousemove", "--sync", str(x), str(y))
        time.sleep(0.2)
        self._run("xdotool", "click", "1")

    def key(self, x, y, key):
        # Without a window manager the keyboard follows the pointer.
        self._run("xdotool", "mousemove", "--sync", str(x), str(y))
        self._run("xdotool", "key", key)

    def screenshot(self, path):
        self._run("import", "-window", "root", path)

    def mean_colour(self, image, x, y, size=16):
        """Mean (r, g, b) of the size x size square at x, y of a screenshot."""
        out = self._run("convert", image, "-crop", f"{size}x{size}+{x}+{y}", "+repage", "-resize", "1x1!",
                        "-format", "%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]", "info:")
        return tuple(int(v) for v in out.split())

    def stacking(self):
        """The top-level windows of the screen, bottom to top (XQueryTree's order)."""
        xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                    ctypes.POINTER(ctypes.c_uint)]
        xlib.XFree.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = xlib.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            raise RuntimeError("cannot open the X display")
        try:
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if not xlib.XQueryTree(display, xlib.XDefaultRootWindow(display), ctypes.byref(root),
                                   ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
                raise RuntimeError("XQueryTree failed")
            windows = [children[i] for i in range(count.value)]
            if children:
                xlib.XFree(children)
            return windows
        finally:
            xlib.XCloseDisplay(display)

    def close_window(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window."""
        xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        display = xlib.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            raise RuntimeError("cannot open the X display")
        try:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.xclient.data[1] = 0  # CurrentTime
            xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            xlib.XFlush(display)
        finally:
            xlib.XCloseDisplay(display)
