#!/usr/bin/env python3
"""OwLore end to end: the installed program in a real window on a private X
server, with a fresh home directory.

    app_e2e.py --build-dir BUILD [--test NAME | --only TEXT | --list]

Installs BUILD into a temporary prefix and starts prefix/bin/owlore, so that
the launcher, the resource directory beside the program and the install rules
are exercised as a user meets them. Speech is real (espeak-ng); sound goes to a
stand-in `pw-play` first on PATH, which takes about as long as a short
sentence, checks that it was handed a real audio file and logs it. Screenshots
are kept in tests/e2e/artifacts/.
"""

import argparse
import array
import gettext
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11 import X11  # noqa: E402
from xvfb import XServer, window_env  # noqa: E402

# Set from --books: the folder of real books written by others.
MOBY_DICK = None
SHAYO_SHIFT_JIS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "text", "shayo.cp932.txt")
ARTIFACTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "artifacts")
VERSION = "9.8.7-e2e"
SPLASH_S = 3.8 + 0.5 + 1.0  # the page's splash, its fade-out, and a margin

BOOK_TEXT = """The fox ran across the field. The owl watched from the old oak! Did the hare sleep at all?
It did not. Night fell over the quiet wood. A lantern swung by the mill.
The miller counted his sacks twice. Somewhere a dog barked once. The stars came out one by one.
Morning was still far away. The owl closed its eyes at last. The end came softly.
"""

FAKE_PLAYER = """#!/bin/sh
# Stands in for the sound server's player: checks that it got a real WAV
# file, logs it, and takes about as long as a short sentence.
if [ -s "$1" ] && head -c 4 "$1" | grep -q RIFF; then echo "ok $1" >> "{log}"; else echo "bad $1" >> "{log}"; fi
sleep 0.4
"""


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def copy_moby_dick(path):
    check(os.path.isfile(MOBY_DICK), f"{MOBY_DICK} is missing (--books names the folder of real books)")
    shutil.copy(MOBY_DICK, path)


class Fixture:
    """A temporary install, home directory and library of books."""

    def __init__(self, build_dir, root):
        self.root = root
        self.prefix = os.path.join(root, "prefix")
        subprocess.run(["cmake", "--install", build_dir, "--prefix", self.prefix],
                       check=True, stdout=subprocess.DEVNULL)
        self.program = os.path.join(self.prefix, "bin", "owlore")
        check(os.path.islink(self.program), "bin/owlore is not the launcher link")
        resources = os.path.join(self.prefix, "libexec", "owlore")
        check(os.path.isfile(os.path.join(resources, "Assets", "OwLore User Manual.pdf")),
              "the manual is not installed beside the program")
        # The title must show the version found beside the installed program.
        with open(os.path.join(resources, "version.txt"), "w") as f:
            f.write(f"  {VERSION}\n")
        self.books = os.path.join(root, "books")
        os.makedirs(self.books)
        self.fakebin = os.path.join(root, "fakebin")
        os.makedirs(self.fakebin)
        self.player_log = os.path.join(root, "player.log")
        player = os.path.join(self.fakebin, "pw-play")
        with open(player, "w") as f:
            f.write(FAKE_PLAYER.replace("{log}", self.player_log))
        os.chmod(player, 0o755)

    def new_home(self, name):
        home = os.path.join(self.root, name)
        os.makedirs(os.path.join(home, ".local", "share", "OwLore"))
        return home

    def data_dir(self, home):
        return os.path.join(home, ".local", "share", "OwLore")

    def write_history(self, home, history):
        with open(os.path.join(self.data_dir(home), "history.json"), "w") as f:
            json.dump(history, f, indent=2)

    def read_history(self, home):
        try:
            with open(os.path.join(self.data_dir(home), "history.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None  # missing, or caught halfway through a rewrite


class App:
    def __init__(self, fixture, display, home, log_name, fakebin=None, bus=None, args=(), cwd=None, extra_env=None,
                 accessible=False):
        env = window_env(display)
        if accessible:
            # The bus's own accessibility bus is started on demand; GTK and WebKit join it.
            env.pop("NO_AT_BRIDGE", None)
        env["HOME"] = home
        env.pop("XDG_DATA_HOME", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("XDG_RUNTIME_DIR", None)
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus
        env["PATH"] = (fakebin or fixture.fakebin) + os.pathsep + env.get("PATH", "")
        env.update(extra_env or {})
        self.env = env
        self.x = X11(env)
        self.log = open(os.path.join(ARTIFACTS, log_name), "w")
        self.proc = subprocess.Popen([fixture.program, *args], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     cwd=cwd or home)
        self.window = self.x.wait_window(self.proc.pid, 60)

    def shot(self, name):
        path = os.path.join(ARTIFACTS, name)
        self.x.screenshot(path)
        return path

    def area(self):
        return self.x.geometry(self.window)

    def messages(self):
        """The application's message dialogs now on screen: its windows titled with its name."""
        return [w for w in self.x.windows_of(self.proc.pid) if w != self.window and self.x.title(w) == "OwLore"]

    def wait_messages(self, count, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            shown = self.messages()
            if len(shown) == count:
                return shown
            time.sleep(0.2)
        raise Failure(f"{len(self.messages())} message dialogs on screen, expected {count}")

    def press_on(self, window, key):
        x, y, w, h = self.x.geometry(window)
        self.x.key(x + w // 2, y + h // 2, key)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def page_margin_luminance(app, image):
    """Brightness of the page at its left margin, half way down: the light
    theme's background unless something covers the page."""
    x, y, _, h = app.area()
    return luminance(app.x.mean_colour(image, x + 20, y + h // 2))


# The light theme's sentence mark: the accent at 40 % over the page.
HIGHLIGHT_RGB = (232, 210, 182)


def highlighted_pixels(app, image):
    """How many pixels of the window's reading area have the colour of the sentence mark."""
    x, y, w, h = app.area()
    out = subprocess.run(["convert", image, "-crop", f"{w}x{h - 120}+{x}+{y}", "+repage", "-fuzz", "3%",
                          "-fill", "white", "-opaque", "rgb(%d,%d,%d)" % HIGHLIGHT_RGB, "-fill", "black",
                          "+opaque", "white", "-format", "%[fx:int(mean*w*h+.5)]", "info:"],
                         check=True, capture_output=True, text=True).stdout
    return int(out)


def test_reopens_the_last_book_and_reads_it_aloud(fixture, display):
    book = os.path.join(fixture.books, "The Little Test - Ada Writer.txt")
    with open(book, "w") as f:
        f.write(BOOK_TEXT)
    home = fixture.new_home("home-reading")
    fixture.write_history(home, {"last_opened_file": book, book: 2})
    app = App(fixture, display, home, "reading.log")
    try:
        app.x.wait_title(app.window, f"The Little Test (Ada Writer) - OwLore v{VERSION}", 60)
        app.shot("00-splash.png")
        time.sleep(SPLASH_S)
        opened = app.shot("01-book-reopened.png")
        check(page_margin_luminance(app, opened) > 180, "the page is covered after the splash")
        # The sentence the book reopens at is marked before anything plays.
        marked = highlighted_pixels(app, opened)
        check(marked > 1000, f"the restored sentence is not highlighted ({marked} pixels of the mark)")

        x, y, w, h = app.area()
        check((w, h) == (1000, 700), f"window is {w}x{h}, expected 1000x700")
        # The play button, in the control bar that floats 30 px above the
        # bottom of the window and is 64 px tall.
        app.x.click(*bar_button(app, 4))

        seen = []
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and len(set(seen)) < 4:
            history = fixture.read_history(home)
            if history and isinstance(history.get(book), int) and (not seen or seen[-1] != history[book]):
                seen.append(history[book])
                if len(seen) == 2:
                    app.shot("02-playing.png")
            time.sleep(0.05)
        check(len(set(seen)) >= 4, f"history.json recorded {seen}, expected advancing sentence indices")
        check(seen == sorted(seen), f"sentence indices went backwards: {seen}")
        check(seen[0] >= 2, f"playback did not resume at the saved sentence 2: {seen}")
        check(fixture.read_history(home).get("last_opened_file") == book, "last_opened_file changed")

        with open(fixture.player_log) as f:
            played = f.read().split("\n")
        played = [line for line in played if line]
        check(len(played) >= 2, f"the player was started {len(played)} times")
        check(all(line.startswith("ok ") for line in played), f"the player got no audio file: {played}")

        # Closing the window while it reads ends the program at once.
        check(app.proc.poll() is None, "the program ended while reading")
        started = time.monotonic()
        app.x.close_window(app.window)
        code = app.proc.wait(timeout=15)
        check(code == 0, f"the program ended with status {code}")
        print(f"  read sentences {seen}; closed in {time.monotonic() - started:.2f} s")
    finally:
        app.stop()


def test_an_unreadable_last_book_shows_a_message_after_the_splash(fixture, display):
    book = os.path.join(fixture.books, "Broken - Nobody.epub")
    with open(book, "wb") as f:
        f.write(b"PK\x03\x04 this is not a zip archive at all")
    home = fixture.new_home("home-broken")
    fixture.write_history(home, {"last_opened_file": book, book: 5})
    app = App(fixture, display, home, "broken.log")
    try:
        shown_at = time.monotonic()
        app.x.wait_title(app.window, f"OwLore v{VERSION}", 60)
        # The message is a dialog of its own, titled with the application's
        # name; it waits until the splash has gone, and the page behind it
        # keeps running (the splash fades instead of freezing).
        dialogs = app.wait_messages(1, 30)
        waited = time.monotonic() - shown_at
        check(waited >= 3.8, f"the message came {waited:.1f} s after the window, over the splash")
        time.sleep(0.5)
        shot = app.shot("03-message.png")
        check(page_margin_luminance(app, shot) > 180, "the splash still covers the page behind the message")
        check(app.x.title(app.window) == f"OwLore v{VERSION}", "the title changed for an unreadable book")

        app.press_on(dialogs[0], "Return")
        app.wait_messages(0, 10)
        app.shot("04-message-closed.png")
        history = fixture.read_history(home)
        check(history == {"last_opened_file": book, book: 5}, f"history.json changed: {history}")
        app.x.close_window(app.window)
        app.proc.wait(timeout=15)
    finally:
        app.stop()


def crafted_epub(path, tag):
    """An EPUB whose only chapter is a million unclosed tags, in markup that
    is not XML, so the HTML rules apply: what crashed (optgroup) or stalled
    (rb) the reader before it learnt to refuse them."""
    import zipfile
    opf = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">'
           '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Crafted</dc:title></metadata>'
           '<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>'
           '<spine><itemref idref="c"/></spine></package>')
    container = ('<?xml version="1.0"?><container version="1.0" '
                 'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                 '<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>'
                 '</rootfiles></container>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container)
        z.writestr("content.opf", opf)
        z.writestr("c.xhtml", "<html><body>" + f"<{tag}>" * 1000000 + "Start & end.</body></html>")


def test_a_crafted_last_book_leaves_the_window_up_with_a_message(fixture, display):
    for tag in ("optgroup", "rb"):
        book = os.path.join(fixture.books, f"Crafted {tag} - Nobody.epub")
        crafted_epub(book, tag)
        home = fixture.new_home(f"home-crafted-{tag}")
        fixture.write_history(home, {"last_opened_file": book, book: 3})
        app = App(fixture, display, home, f"crafted-{tag}.log")
        try:
            app.x.wait_title(app.window, f"OwLore v{VERSION}", 60)
            dialogs = app.wait_messages(1, 60)
            time.sleep(0.5)
            app.shot(f"05-crafted-{tag}-message.png")
            check(app.proc.poll() is None, f"the program ended on a crafted book ({tag})")
            app.press_on(dialogs[0], "Return")
            app.wait_messages(0, 10)
            check(app.proc.poll() is None, f"the program ended after the message ({tag})")
            check(app.x.title(app.window) == f"OwLore v{VERSION}", "the title changed for an unreadable book")
            history = fixture.read_history(home)
            check(history == {"last_opened_file": book, book: 3}, f"history.json changed: {history}")
            app.x.close_window(app.window)
            app.proc.wait(timeout=15)
        finally:
            app.stop()
        with open(os.path.join(ARTIFACTS, f"crafted-{tag}.log")) as log:
            text = log.read()
        check("EPUB Parse Error: 'c.xhtml'" in text, f"no parse error line for the crafted {tag} chapter: {text[-500:]}")


FAILING_PLAYER = """#!/bin/sh
# Fails as aplay does on a machine without a sound device, and logs each start.
echo "started $1" >> "{log}"
echo "aplay: main:831: audio open error: No such file or directory" >&2
exit 1
"""


def test_without_sound_output_playback_stops_with_one_message(fixture, display):
    book = os.path.join(fixture.books, "Quiet Night - Ada Writer.txt")
    with open(book, "w") as f:
        f.write(BOOK_TEXT)
    home = fixture.new_home("home-silent")
    fakebin = os.path.join(fixture.root, "fakebin-silent")
    os.makedirs(fakebin)
    log = os.path.join(fixture.root, "silent-player.log")
    player = os.path.join(fakebin, "pw-play")
    with open(player, "w") as f:
        f.write(FAILING_PLAYER.replace("{log}", log))
    os.chmod(player, 0o755)
    fixture.write_history(home, {"last_opened_file": book, book: 1})
    app = App(fixture, display, home, "silent.log", fakebin=fakebin)
    try:
        app.x.wait_title(app.window, f"Quiet Night (Ada Writer) - OwLore v{VERSION}", 60)
        time.sleep(SPLASH_S)
        x, y, w, h = app.area()
        app.x.click(x + w // 2, y + h - 30 - 32)
        dialogs = app.wait_messages(1, 30)
        time.sleep(3)  # long enough to race through the book, were it still playing
        app.shot("05-no-sound.png")
        check(len(app.messages()) == 1, f"{len(app.messages())} message dialogs, expected one")
        with open(log) as f:
            starts = [line for line in f.read().split("\n") if line]
        check(len(starts) == 1, f"the player was started {len(starts)} times")
        history = fixture.read_history(home)
        check(history.get(book) == 1, f"playback moved on without sound: {history}")
        app.press_on(dialogs[0], "Escape")
        app.wait_messages(0, 10)
        app.x.close_window(app.window)
        app.proc.wait(timeout=15)
    finally:
        app.stop()


def test_the_window_keeps_its_size(fixture, display):
    home = fixture.new_home("home-window")
    app = App(fixture, display, home, "window-1.log")
    try:
        app.x.wait_title(app.window, f"OwLore v{VERSION}", 60)
        app.x.resize(app.window, 1111, 777)
        time.sleep(1.5)
        app.x.close_window(app.window)
        app.proc.wait(timeout=15)
    finally:
        app.stop()
    with open(os.path.join(fixture.data_dir(home), "settings.json")) as f:
        settings = json.load(f)
    check(settings.get("window") == {"width": 1111, "height": 777, "maximized": False},
          f"settings.json holds {settings}")
    app = App(fixture, display, home, "window-2.log")
    try:
        app.x.wait_title(app.window, f"OwLore v{VERSION}", 60)
        _, _, w, h = app.area()
        check((w, h) == (1111, 777), f"window reopened at {w}x{h}, expected 1111x777")
        app.x.close_window(app.window)
        app.proc.wait(timeout=15)
    finally:
        app.stop()


class SessionBus:
    """A private session bus, as dbus-run-session gives one."""

    def __enter__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        check(self.address, "dbus-daemon gave no address")
        return self.address

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        return False


def gdbus(bus, *args):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus)
    result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.owlore",
                             "--object-path", "/org/mpris/MediaPlayer2", "--method", *args],
                            env=env, capture_output=True, text=True, timeout=30)
    return result.stdout.strip() if result.returncode == 0 else None


def wait_status(bus, status, timeout=30):
    deadline = time.monotonic() + timeout
    seen = None
    while time.monotonic() < deadline:
        seen = gdbus(bus, "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "PlaybackStatus")
        if seen == f"(<'{status}'>,)":
            return
        time.sleep(0.2)
    raise Failure(f"PlaybackStatus is {seen}, expected {status}")


def test_media_keys_on_the_session_bus(fixture, display):
    book = os.path.join(fixture.books, "Media Keys - Ada Writer.txt")
    with open(book, "w") as f:
        f.write(BOOK_TEXT)
    home = fixture.new_home("home-mpris")
    fixture.write_history(home, {"last_opened_file": book, book: 0})
    with SessionBus() as bus:
        app = App(fixture, display, home, "mpris.log", bus=bus)
        try:
            app.x.wait_title(app.window, f"Media Keys (Ada Writer) - OwLore v{VERSION}", 60)
            wait_status(bus, "Paused")
            metadata = gdbus(bus, "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "Metadata")
            check("'xesam:title': <'Media Keys'>" in metadata, f"Metadata: {metadata}")
            check("'xesam:artist': <['Ada Writer']>" in metadata, f"Metadata: {metadata}")
            time.sleep(SPLASH_S)
            check(gdbus(bus, "org.mpris.MediaPlayer2.Player.PlayPause") is not None, "PlayPause failed")
            wait_status(bus, "Playing")
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not (fixture.read_history(home) or {}).get(book):
                time.sleep(0.1)
            check((fixture.read_history(home) or {}).get(book, 0) >= 1, "the media key did not start reading")
            app.shot("06-playing-from-media-key.png")
            check(gdbus(bus, "org.mpris.MediaPlayer2.Player.PlayPause") is not None, "PlayPause failed")
            wait_status(bus, "Paused")
            app.x.close_window(app.window)
            app.proc.wait(timeout=15)
        finally:
            app.stop()


def write_book(fixture, title):
    path = os.path.join(fixture.books, f"{title} - Ada Writer.txt")
    with open(path, "w") as f:
        f.write(BOOK_TEXT)
    return path


def book_title(title):
    return f"{title} (Ada Writer) - OwLore v{VERSION}"


def wait_title_seeing(app, expected, timeout=60):
    """Waits for the window's title and returns every title shown until then."""
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        title = app.x.title(app.window)
        if not seen or seen[-1] != title:
            seen.append(title)
        if title == expected:
            return seen
        time.sleep(0.05)
    raise Failure(f"window titles {seen}, expected {expected!r}")


def check_reads_from_the_start(fixture, app, home, book):
    """Space reads the book from its first sentence, and a second Space pauses."""
    x, y, w, h = app.area()
    app.x.key(x + w // 2, y + h // 3, "space")
    seen = wait_positions(fixture, home, book, 2)
    app.x.key(x + w // 2, y + h // 3, "space")
    check(seen and seen[0] == 0, f"reading did not start at the first sentence: {seen}")


def test_a_book_named_on_the_command_line_opens_in_place_of_the_last(fixture, display):
    last = write_book(fixture, "Last Night")
    named = write_book(fixture, "Named Morning")
    third = write_book(fixture, "Third Day")
    home = fixture.new_home("home-command-line")
    fixture.write_history(home, {"last_opened_file": last, last: 2, named: 5})
    # Named relative to the directory it is started in, as a file manager or a shell does.
    app = App(fixture, display, home, "command-line.log", args=[os.path.basename(named)], cwd=fixture.books)
    other = None
    try:
        titles = wait_title_seeing(app, book_title("Named Morning"))
        check(book_title("Last Night") not in titles, f"the last book was shown first: {titles}")
        time.sleep(SPLASH_S)
        shot = app.shot("10-command-line-book.png")
        check(page_margin_luminance(app, shot) > 180, "the page is covered after the splash")
        history = fixture.read_history(home)
        check(history == {"last_opened_file": named, last: 2, named: 5}, f"history.json holds {history}")
        # As from the Open Book dialog, the saved place is not used.
        check_reads_from_the_start(fixture, app, home, named)

        # Without a session bus each start stands alone, with a window of its own.
        other = App(fixture, display, home, "command-line-2.log", args=[third])
        other.x.wait_title(other.window, book_title("Third Day"), 60)
        check(other.window != app.window, "the second start showed no window of its own")
        check(app.x.title(app.window) == book_title("Named Morning"), "the first window's book changed")
        for running in (other, app):
            running.x.close_window(running.window)
            check(running.proc.wait(timeout=15) == 0, "the program did not end cleanly")
    finally:
        app.stop()
        if other:
            other.stop()


def owlore_windows(app):
    out = app.x._run("xdotool", "search", "--onlyvisible", "--classname", "owlore", check=False)
    return [int(w) for w in out.split()]


def cover_the_window(app):
    """Another application's window over OwLore's whole screen; returns its process."""
    cover = subprocess.Popen(["xmessage", "-geometry", "1280x1024+0+0", "a window in front"], env=app.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and app.x.stacking()[-1] == app.window:
        time.sleep(0.1)
    check(app.x.stacking()[-1] != app.window, "the covering window did not come over OwLore's")
    return cover


def wait_in_front(app, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and app.x.stacking()[-1] != app.window:
        time.sleep(0.1)
    check(app.x.stacking()[-1] == app.window, "the window did not come to the front")


def test_a_second_start_hands_its_book_to_the_window(fixture, display):
    first = write_book(fixture, "First Light")
    second = write_book(fixture, "Second Wind")
    home = fixture.new_home("home-single")
    fixture.write_history(home, {second: 4})
    with SessionBus() as bus:
        app = App(fixture, display, home, "single.log", bus=bus, args=[first])
        covers = []
        try:
            app.x.wait_title(app.window, book_title("First Light"), 60)
            time.sleep(SPLASH_S)
            covers.append(cover_the_window(app))

            # The second start is in another directory and names its book relative to it.
            started = time.monotonic()
            handed = subprocess.run([fixture.program, os.path.basename(second)], env=app.env, cwd=fixture.books,
                                    capture_output=True, text=True, timeout=60)
            check(handed.returncode == 0, f"the second start ended with {handed.returncode}: {handed.stderr}")
            # It leaves the bus as GLib wants, so GLib has nothing to warn about on its terminal.
            check((handed.stdout, handed.stderr) == ("", ""),
                  f"the second start printed {handed.stdout!r} and {handed.stderr!r}")
            took = time.monotonic() - started
            app.x.wait_title(app.window, book_title("Second Wind"), 30)
            wait_in_front(app)
            check(owlore_windows(app) == [app.window], f"OwLore's windows: {owlore_windows(app)}")
            shot = app.shot("11-handed-over.png")
            check(page_margin_luminance(app, shot) > 180, "the handed-over book is not shown")
            check(fixture.read_history(home).get("last_opened_file") == second, "the handed-over book is not the last")
            check_reads_from_the_start(fixture, app, home, second)

            # A start without a book only brings the window to the front.
            covers.append(cover_the_window(app))
            bare = subprocess.run([fixture.program], env=app.env, cwd=home, capture_output=True, text=True, timeout=60)
            check(bare.returncode == 0, f"a start without a book ended with {bare.returncode}")
            check((bare.stdout, bare.stderr) == ("", ""), f"a start without a book printed {bare.stdout!r} and {bare.stderr!r}")
            wait_in_front(app)
            check(owlore_windows(app) == [app.window], f"OwLore's windows: {owlore_windows(app)}")
            check(app.x.title(app.window) == book_title("Second Wind"), "a start without a book changed the book")
            print(f"  the second start handed over its book in {took:.2f} s")
            app.x.close_window(app.window)
            check(app.proc.wait(timeout=15) == 0, "the program did not end cleanly")
        finally:
            for cover in covers:
                cover.kill()
                cover.wait()
            app.stop()


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def test_a_pipe_or_a_device_handed_to_the_window_gets_a_message(fixture, display):
    first = write_book(fixture, "First Light")
    second = write_book(fixture, "Still Here")
    fifo = os.path.join(fixture.books, "pipe.txt")
    os.mkfifo(fifo)
    home = fixture.new_home("home-hostile")
    with SessionBus() as bus:
        app = App(fixture, display, home, "hostile.log", bus=bus, args=[first])
        try:
            app.x.wait_title(app.window, book_title("First Light"), 60)
            time.sleep(SPLASH_S)
            before = rss_mib(app.proc.pid)
            # Nobody writes into the pipe, and the device never ends: each is
            # refused at once with a message, and the window goes on.
            for n, path in enumerate([fifo, "/dev/zero"]):
                handed = subprocess.run([fixture.program, path], env=app.env, cwd=home, capture_output=True,
                                        text=True, timeout=60)
                check(handed.returncode == 0, f"the second start ended with {handed.returncode}: {handed.stderr}")
                dialogs = app.wait_messages(1, 20)
                app.shot(f"15-refused-{n}.png")
                app.press_on(dialogs[0], "Return")
                app.wait_messages(0, 10)
                check(app.x.title(app.window) == book_title("First Light"), "a refused file replaced the book")
            grown = rss_mib(app.proc.pid) - before
            check(grown < 100, f"the window grew by {grown:.0f} MiB reading what is no book")
            # Nothing is left waiting on the pipe: the next book opens.
            subprocess.run([fixture.program, second], env=app.env, cwd=home, capture_output=True, timeout=60)
            app.x.wait_title(app.window, book_title("Still Here"), 30)
            history = fixture.read_history(home)
            check(fifo not in history and "/dev/zero" not in history, f"history.json names a refused file: {history}")
            app.x.close_window(app.window)
            check(app.proc.wait(timeout=15) == 0, "the program did not end cleanly")
        finally:
            app.stop()


def test_a_data_directory_that_cannot_be_made_stops_start_up(fixture, display):
    blocker = os.path.join(fixture.root, "not-a-directory")
    with open(blocker, "w") as f:
        f.write("a file where the home directory should be")
    env = window_env(display)
    env["HOME"] = blocker
    env.pop("XDG_DATA_HOME", None)
    result = subprocess.run([fixture.program], env=env, capture_output=True, text=True, timeout=60)
    check(result.returncode == 1, f"exit status {result.returncode}, expected 1")
    check("cannot create the data directory" in result.stderr, f"no message on standard error: {result.stderr!r}")


# A desktop without a file manager: xdg-open finds no program for a folder,
# says so and ends with its status for that, as the real one does.
NO_FILE_MANAGER = """#!/bin/sh
echo "$@" >> "{log}"
echo "xdg-open: no method available for opening '$1'" >&2
exit 3
"""


def wait_new_window(app, known, title=None, timeout=60):
    """A window of the program that is not among known (and has the title, if given)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for w in app.x.windows_of(app.proc.pid):
            if w not in known and (title is None or app.x.title(w) == title):
                return w
        time.sleep(0.2)
    raise Failure(f"no new window{' titled ' + repr(title) if title else ''} within {timeout} s")


def test_an_export_says_what_it_made_and_why_the_folder_is_not_shown(fixture, display):
    book = write_book(fixture, "Export Night")
    home = fixture.new_home("home-export")
    fixture.write_history(home, {"last_opened_file": book, book: 0})
    fakebin = os.path.join(fixture.root, "fakebin-no-file-manager")
    shutil.copytree(fixture.fakebin, fakebin)
    opener_log = os.path.join(fixture.root, "xdg-open.log")
    with open(os.path.join(fakebin, "xdg-open"), "w") as f:
        f.write(NO_FILE_MANAGER.replace("{log}", opener_log))
    os.chmod(os.path.join(fakebin, "xdg-open"), 0o755)
    shelf = os.path.join(fixture.root, "shelf")
    os.makedirs(shelf)
    target = os.path.join(shelf, "Export Night - Ada Writer.epub")
    # Started in the folder it is to save in, where the save dialog opens, so that its proposed name is taken
    # as it stands: typing a path races the dialog's completion.
    app = App(fixture, display, home, "export.log", fakebin=fakebin, cwd=shelf)
    try:
        app.x.wait_title(app.window, book_title("Export Night"), 60)
        time.sleep(SPLASH_S)
        x, y, w, h = app.area()
        cx, cy = x + w // 2, y + h // 2
        # The export dialog, its format set to the read-along book from the keyboard: into the title
        # field (the panel is centred), on to the format, one choice down, Enter.
        app.x.key(cx, cy, "ctrl+e")
        time.sleep(1.5)
        app.x.click(cx + 110, cy - 74)
        for key in ("Tab", "Tab", "Down"):
            app.x.key(cx + 110, cy - 74, key)
            time.sleep(0.3)
        app.shot("20-export-read-along.png")
        known = app.x.windows_of(app.proc.pid)
        app.x.key(cx + 110, cy - 74, "Return")
        save = wait_new_window(app, known, "Save File")
        time.sleep(1.0)
        sx, sy, sw, sh = app.x.geometry(save)
        app.shot("21-save-dialog.png")
        app.x.key(sx + sw // 2, sy + sh // 2, "Return")
        done = app.wait_messages(1, 120)[0]
        time.sleep(0.5)
        app.shot("22-read-along-written.png")
        check(os.path.isfile(target), f"{target} was not written")
        # Show in Folder, the button beside OK: a message that says why nothing showed the folder.
        mx, my, mw, mh = app.x.geometry(done)
        app.x.click(mx + mw * 3 // 4, my + mh - 20)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and (done in app.messages() or not app.messages()):
            time.sleep(0.2)
        shown = app.messages()
        check(len(shown) == 1 and done not in shown, f"message dialogs after Show in Folder: {shown}")
        time.sleep(0.5)
        app.shot("23-folder-not-shown.png")
        with open(opener_log) as f:
            check(f.read() == shelf + "\n", "xdg-open was not asked to open the folder")
        app.press_on(shown[0], "Return")
        app.wait_messages(0, 10)
        app.x.close_window(app.window)
        check(app.proc.wait(timeout=15) == 0, "the program did not end cleanly")
    finally:
        app.stop()


def latest_chunk(log_path):
    """The last "Processing chunk N/TOTAL" of an application log, as (N, TOTAL), or None."""
    with open(log_path, errors="replace") as f:
        found = re.findall(r"Processing chunk (\d+)/(\d+)", f.read())
    return tuple(map(int, found[-1])) if found else None


def export_m4b_from_the_window(app):
    """Ctrl+E, Enter in the export dialog (an M4B, the book's title and author), Enter in the save dialog,
    which opens in the folder the program was started in and proposes the book's name."""
    x, y, w, h = app.area()
    cx, cy = x + w // 2, y + h // 2
    app.x.key(cx, cy, "ctrl+e")
    time.sleep(1.5)
    app.x.click(cx + 110, cy - 74)
    known = app.x.windows_of(app.proc.pid)
    app.x.key(cx + 110, cy - 74, "Return")
    save = wait_new_window(app, known, "Save File")
    time.sleep(1.0)
    sx, sy, sw, sh = app.x.geometry(save)
    app.x.key(sx + sw // 2, sy + sh // 2, "Return")


def decoded(path):
    """The audio of an audiobook as 16-bit samples, and its chapter marks."""
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-"],
                         capture_output=True, check=True).stdout
    chapters = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json", path],
                                         capture_output=True, check=True, text=True).stdout)["chapters"]
    return pcm, [(c["start"], c["end"], c["tags"].get("title")) for c in chapters]


def test_an_export_killed_with_the_window_resumes_after_a_restart(fixture, display):
    book = os.path.join(fixture.books, "metamorphosis.epub")
    shutil.copy(os.path.join(os.path.dirname(MOBY_DICK), "epubrs-Metamorphosis-jackson.epub"), book)
    home = fixture.new_home("home-resume")
    fixture.write_history(home, {"last_opened_file": book, book: 0})
    # espeak-ng's English voice, the fastest, so that the whole export takes seconds.
    with open(os.path.join(fixture.data_dir(home), "settings.json"), "w") as f:
        json.dump({"voice": "gmw/en"}, f)
    shelf = os.path.join(fixture.root, "shelf-resume")
    os.makedirs(shelf)
    def start_exporting(log_name):
        app = App(fixture, display, home, log_name, cwd=shelf)
        try:
            app.x.wait_title(app.window, f"Metamorphosis (Franz Kafka) - OwLore v{VERSION}", 60)
            time.sleep(SPLASH_S)
            export_m4b_from_the_window(app)
        except BaseException:
            app.stop()
            raise
        return app

    app = start_exporting("export-killed.log")
    try:
        # Killed half-way, once the journal beside the part file has something to go on from.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            chunk = latest_chunk(app.log.name)
            journals = [n for n in os.listdir(shelf) if n.endswith(".journal")]
            if chunk and chunk[0] >= chunk[1] // 2 and journals and os.path.getsize(os.path.join(shelf, journals[0])) > 4096:
                break
            time.sleep(0.1)
        else:
            raise Failure(f"the export did not get half-way: {latest_chunk(app.log.name)}, {os.listdir(shelf)}")
        app.shot("30-export-before-the-kill.png")
        app.proc.kill()
        app.proc.wait()
    finally:
        app.stop()
    left = sorted(os.listdir(shelf))
    check(any(".m4b.part-" in n and not n.endswith(".journal") for n in left) and
          any(n.endswith(".journal") for n in left), f"the killed export left {left}")
    time.sleep(1.0)  # the speech workers end with their window

    app = start_exporting("export-resumed.log")
    try:
        deadline = time.monotonic() + 60
        resumed = None
        while time.monotonic() < deadline and not resumed:
            with open(app.log.name, errors="replace") as f:
                resumed = re.search(r"Resuming from sentence \d+ \((\d+) % done before\)", f.read())
            time.sleep(0.1)
        check(resumed, "the second export did not resume the first")
        app.shot("31-export-resuming.png")
        check(int(resumed.group(1)) >= 30, f"resumed at {resumed.group(1)} %")
        done = app.wait_messages(1, 180)[0]
        app.shot("32-resumed-export-written.png")
        app.press_on(done, "Return")
        app.wait_messages(0, 10)
        app.x.close_window(app.window)
        check(app.proc.wait(timeout=15) == 0, "the program did not end cleanly")
    finally:
        app.stop()
    written = sorted(os.listdir(shelf))
    check(len(written) == 1 and written[0].endswith(".m4b"), f"beside the audiobook: {written}")
    first_chunk = re.findall(r"Processing chunk (\d+)/", open(os.path.join(ARTIFACTS, "export-resumed.log")).read())
    check(first_chunk and int(first_chunk[0]) > 1, "the resumed export spoke the book from its start")

    # The same audio and chapter marks as the book exported in one go.
    whole = os.path.join(fixture.root, "whole.m4b")
    exporter = os.path.join(os.path.dirname(os.path.realpath(fixture.program)), "owlore-export")
    subprocess.run([exporter, "--voice", "gmw/en", book, whole], check=True, capture_output=True,
                   env=dict(os.environ, HOME=home))
    resumed_audio, resumed_marks = decoded(os.path.join(shelf, written[0]))
    whole_audio, whole_marks = decoded(whole)
    check(resumed_marks == whole_marks and len(whole_marks) > 5, f"chapter marks {resumed_marks} against {whole_marks}")
    check(resumed_audio == whole_audio,
          f"the resumed export's audio ({len(resumed_audio)} bytes) is not the uninterrupted one's ({len(whole_audio)})")


KEYBOARD_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "ui", "keyboard.js")


def window_keys():
    """The keys the page answers to, named as people write them: the keys of its
    command and reading tables in keyboard.js, and Escape and Enter of the dialogs."""
    with open(KEYBOARD_JS) as f:
        source = f.read()
    keys = {"Escape", "Enter"}
    for table in ("COMMAND_KEYS", "READING_KEYS"):
        body = source[source.index(f"const {table} = {{"):]
        body = body[:body.index("\n};")]
        for name in re.findall(r"^\s*'([^']+)':", body, re.M):
            *mods, key = name.split("+") if name != "Ctrl+," else ["Ctrl", ","]
            key = {" ": "Space"}.get(key, key).removeprefix("Arrow")
            key = re.sub(r"(?<=[a-z])(?=[A-Z])", " ", key)
            keys.add("+".join(mods + [key.upper() if len(key) == 1 else key]))
    return keys


def test_the_command_line_tells_the_version_and_the_keys(fixture, display):
    env = window_env(display)
    env["HOME"] = fixture.new_home("home-usage")
    version = subprocess.run([fixture.program, "--version"], env=env, capture_output=True, text=True, timeout=60)
    check((version.returncode, version.stdout, version.stderr) == (0, f"owlore {VERSION}\n", ""),
          f"--version: {version.returncode}, {version.stdout!r}, {version.stderr!r}")
    usage = subprocess.run([fixture.program, "--help"], env=env, capture_output=True, text=True, timeout=60)
    check(usage.returncode == 0 and usage.stderr == "", f"--help: {usage.returncode}, {usage.stderr!r}")
    for part in ("[FILE...]", "--version", "Keys in the window:", "The user manual (F1 in the window)", "owlore(1)"):
        check(part in usage.stdout, f"--help does not say {part!r}:\n{usage.stdout}")
    # Every key of the window is in the list, each named in the column before its meaning.
    section = usage.stdout[usage.stdout.index("Keys in the window:"):].split("\n\n")[0].splitlines()[1:]
    named = {name for line in section for name in line.strip().split("  ")[0].split(", ")}
    missing = window_keys() - named
    check(not missing, f"--help does not name the keys {sorted(missing)}:\n{usage.stdout}")
    # A near miss of --version is still a wrong option.
    wrong = subprocess.run([fixture.program, "--versio"], env=env, capture_output=True, text=True, timeout=60)
    check(wrong.returncode == 2 and "--versio" in wrong.stderr and wrong.stdout == "",
          f"a wrong option: {wrong.returncode}, {wrong.stdout!r}, {wrong.stderr!r}")


def rss_mib(pid):
    """Resident memory of the process and all processes below it, in MiB."""
    total = 0
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            children.setdefault(int(stat[stat.rfind(")") + 2:].split()[1]), []).append(int(entry))
        except OSError:
            continue
    todo = [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total // 1024


def bar_button(app, index):
    """Centre of control bar button index (0-based, left to right): nine buttons in three groups."""
    x, y, w, h = app.area()
    widths = [44, 44, 44, 44, 56, 44, 44, 44, 44]
    gaps_after = [10, 10, 30, 15, 15, 30, 10, 10, 0]
    bar = 25 * 2 + sum(widths) + sum(gaps_after)
    left = x + (w - bar) // 2 + 25
    for i in range(index):
        left += widths[i] + gaps_after[i]
    return left + widths[index] // 2, y + h - 30 - 32


def wait_positions(fixture, home, book, count, timeout=60):
    """The positions recorded from now on, until count different ones have been seen."""
    before = (fixture.read_history(home) or {}).get(book)
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and len(set(seen)) < count:
        history = fixture.read_history(home)
        if history and isinstance(history.get(book), int) and history[book] != before and \
                (not seen or seen[-1] != history[book]):
            seen.append(history[book])
        time.sleep(0.05)
    return seen


def test_keys_chapters_and_the_dark_settings_dialog(fixture, display):
    book = os.path.join(fixture.books, "moby-dick.epub")
    copy_moby_dick(book)
    home = fixture.new_home("home-keys")
    fixture.write_history(home, {"last_opened_file": book, book: 0})
    app = App(fixture, display, home, "keys.log")
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and "Moby" not in app.x.title(app.window):
            time.sleep(0.2)
        time.sleep(SPLASH_S)
        x, y, w, h = app.area()
        centre = (x + w // 2, y + h // 3)

        # Space plays, and plays on; a second Space pauses.
        app.x.key(*centre, "space")
        seen = wait_positions(fixture, home, book, 2)
        check(len(set(seen)) >= 2, f"Space did not start reading: {seen}")
        app.x.key(*centre, "space")
        time.sleep(1.0)
        paused_at = fixture.read_history(home)[book]
        time.sleep(1.5)
        check(fixture.read_history(home)[book] == paused_at, "a second Space did not pause")

        # The chapters panel: open it, move to the fifth chapter with Tab, choose it with Enter, play.
        app.x.click(*bar_button(app, 2))
        time.sleep(1.0)
        shot = app.shot("05-chapters-panel.png")
        panel = luminance(app.x.mean_colour(shot, x + w // 2 - 8, y + h // 2))
        check(panel > 200, f"no light chapters panel in the middle of the window (brightness {panel})")
        for _ in range(4):
            app.x.key(*centre, "Tab")
        app.x.key(*centre, "Return")
        time.sleep(2.0)
        app.shot("06-chapter-chosen.png")
        app.x.key(*centre, "space")
        seen = wait_positions(fixture, home, book, 2)
        check(seen and seen[0] > paused_at + 20, f"reading did not go on from the chosen chapter: {seen}, paused at {paused_at}")
        app.x.key(*centre, "space")

        # Ctrl+, opens the settings; the dark swatch dresses the dialog dark; Escape cancels.
        app.x.key(*centre, "ctrl+comma")
        time.sleep(1.0)
        panel_left = x + w // 2 - 250
        app.x.click(panel_left + 375, y + 100 + 58)  # the Display tab
        time.sleep(0.5)
        app.x.click(panel_left + 20 + 460 * 5 // 8, y + 100 + 40 + 38 + 20 + 24 + 25)  # the Dark swatch
        time.sleep(1.0)
        dark = app.shot("07-settings-dark.png")
        inside = luminance(app.x.mean_colour(dark, panel_left + 30, y + 100 + 40 + 38 + 20 + 24 + 60))
        check(inside < 110, f"the settings dialog is not dark in the dark theme (brightness {inside})")
        app.x.key(*centre, "Escape")
        time.sleep(1.0)
        back = app.shot("08-settings-cancelled.png")
        check(page_margin_luminance(app, back) > 180, "Escape did not cancel back to the light theme")
        print(f"  chapter jump read from {seen[0]}; memory {rss_mib(app.proc.pid)} MiB")
        app.x.close_window(app.window)
        app.proc.wait(timeout=15)
    finally:
        app.stop()


def test_a_big_book_opens_at_its_place(fixture, display):
    book = os.path.join(fixture.books, "Big Book - Many Writers.txt")
    with open(book, "w") as f:
        for i in range(100000):
            f.write(f"Sentence {i} tells a little more of the story{', and goes on a while' * (i % 4)}.")
            f.write("\n\n" if i % 25 == 24 else " ")
    home = fixture.new_home("home-big")
    fixture.write_history(home, {"last_opened_file": book, book: 99990})
    app = App(fixture, display, home, "big.log")
    try:
        app.x.wait_title(app.window, f"Big Book (Many Writers) - OwLore v{VERSION}", 60)
        time.sleep(SPLASH_S + 2)
        shot = app.shot("09-big-book.png")
        check(page_margin_luminance(app, shot) > 180, "the page is covered after the splash")
        x, y, w, h = app.area()
        app.x.key(x + w // 2, y + h // 3, "space")
        seen = wait_positions(fixture, home, book, 2)
        check(seen and seen[0] >= 99990, f"the big book did not read on from its saved place: {seen}")
        app.x.key(x + w // 2, y + h // 3, "space")
        print(f"  big book memory {rss_mib(app.proc.pid)} MiB")
        app.x.close_window(app.window)
        app.proc.wait(timeout=15)
    finally:
        app.stop()


def test_a_shift_jis_aozora_book_reads_under_its_own_title(fixture, display):
    """Aozora Bunko's own form of a book, Shift_JIS with CR LF line ends, opens as Japanese text under the title
    and author its header names, and is read aloud, its ruby readings and all."""
    book = os.path.join(fixture.books, "shayo.txt")
    shutil.copy(SHAYO_SHIFT_JIS, book)
    home = fixture.new_home("home-shift-jis")
    fixture.write_history(home, {"last_opened_file": book, book: 0})
    app = App(fixture, display, home, "shift-jis.log")
    try:
        app.x.wait_title(app.window, f"\u659c\u967d (\u592a\u5bb0\u6cbb) - OwLore v{VERSION}", 60)
        time.sleep(SPLASH_S)
        app.shot("10-shift-jis-book.png")
        x, y, w, h = app.area()
        app.x.key(x + w // 2, y + h // 3, "space")
        seen = wait_positions(fixture, home, book, 2)
        check(len(set(seen)) >= 2, f"the Shift_JIS book was not read aloud: {seen}")
        app.x.key(x + w // 2, y + h // 3, "space")
        app.x.close_window(app.window)
        app.proc.wait(timeout=15)
    finally:
        app.stop()


KEEPING_PLAYER = """#!/bin/sh
# Stands in for the sound server's player and keeps a numbered copy of
# every file it is handed, for the test to listen to afterwards.
n=$(ls "{dir}" | wc -l)
cp "$1" "{dir}/$(printf %04d "$n").wav"
sleep 0.3
"""


def wav_peak(path, start=0.0, end=None):
    """The largest sample magnitude of a 16-bit WAV file between start and end seconds."""
    with wave.open(path) as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        check(width == 2, f"{path} is not 16-bit")
        w.setpos(int(start * rate))
        frames = w.readframes((int(end * rate) if end else w.getnframes()) - int(start * rate))
    samples = array.array("h", frames)
    return max((abs(v) for v in samples), default=0)


def test_the_sleep_timer_fades_out_and_stops_at_a_sentence_end(fixture, display):
    book = os.path.join(fixture.books, "Long Night - Ada Writer.txt")
    with open(book, "w") as f:
        f.write(BOOK_TEXT * 40)
    sentences = 40 * 12
    home = fixture.new_home("home-sleep")
    fixture.write_history(home, {"last_opened_file": book, book: 0})
    fakebin = os.path.join(fixture.root, "fakebin-keeping")
    heard = os.path.join(fixture.root, "heard")
    os.makedirs(fakebin)
    os.makedirs(heard)
    player = os.path.join(fakebin, "pw-play")
    with open(player, "w") as f:
        f.write(KEEPING_PLAYER.replace("{dir}", heard))
    os.chmod(player, 0o755)
    # A minute of the timer lasts a second here: 15 minutes are 15 s of reading.
    app = App(fixture, display, home, "sleep.log", fakebin=fakebin, extra_env={"OWLORE_TEST_SLEEP_MINUTE_MS": "1000"})
    try:
        app.x.wait_title(app.window, f"Long Night (Ada Writer) - OwLore v{VERSION}", 60)
        time.sleep(SPLASH_S)
        x, y, w, h = app.area()
        centre = (x + w // 2, y + h // 3)
        # T opens the menu on Off; two steps down is 15 minutes. Set while paused, it waits for Play.
        app.x.key(*centre, "t")
        time.sleep(0.5)
        app.shot("11-sleep-menu.png")
        for key in ("Down", "Down", "Return"):
            app.x.key(*centre, key)
        time.sleep(2.0)
        check(not os.listdir(heard), "choosing the timer started reading")
        app.x.key(*centre, "space")
        started = time.monotonic()
        time.sleep(3.0)
        app.shot("12-sleep-counting.png")

        # Reading stops on its own once the 15 s are up, with the sentence then heard.
        last, still_since = None, time.monotonic()
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and time.monotonic() - still_since < 5:
            position = (fixture.read_history(home) or {}).get(book, last)
            if position != last:
                last, still_since = position, time.monotonic()
            time.sleep(0.1)
        stopped_after = still_since - started
        check(time.monotonic() - still_since >= 5, "reading did not stop")
        check(12 < stopped_after < 40, f"reading stopped {stopped_after:.1f} s after Play")
        check(last is not None and last < sentences - 1, f"reading went on to the end of the book ({last})")
        app.shot("13-sleep-stopped.png")

        files = sorted(os.listdir(heard))
        check(len(files) > 3, f"only {len(files)} sentences were heard")
        full = max(wav_peak(os.path.join(heard, f)) for f in files[:3])
        last_file = os.path.join(heard, files[-1])
        faded = wav_peak(last_file)
        with wave.open(last_file) as w:
            length = w.getnframes() / w.getframerate()
        ending = wav_peak(last_file, start=max(0.0, length - 0.15))
        check(faded < full * 0.5, f"the last sentence was not faded: peak {faded} against {full}")
        check(ending < full * 0.02, f"the last sentence does not end in silence: peak {ending} against {full}")
        print(f"  stopped {stopped_after:.1f} s after Play, at sentence {last}; "
              f"peaks {full} at first, {faded} in the last sentence")
        app.x.close_window(app.window)
        app.proc.wait(timeout=15)
    finally:
        app.stop()


def chapter_starts(fixture, book):
    """The first sentence with words of each chapter of book that has one, as owlore-inspect reads it."""
    inspect = os.path.join(fixture.prefix, "libexec", "owlore", "owlore-inspect")
    read = json.loads(subprocess.run([inspect, book], check=True, capture_output=True, text=True).stdout)
    starts, first = [], 0
    for chapter in read["chapters"]:
        words = [i for i, s in enumerate(chapter["sentences"]) if any(c.isalnum() for c in s)]
        if words:
            starts.append(first + words[0])
        first += len(chapter["sentences"])
    return starts


def test_ctrl_arrows_move_by_chapter(fixture, display):
    book = os.path.join(fixture.books, "moby-dick-chapters.epub")
    copy_moby_dick(book)
    starts = chapter_starts(fixture, book)
    check(len(starts) > 5, f"Moby-Dick has {len(starts)} chapters with words")
    home = fixture.new_home("home-chapter-keys")
    fixture.write_history(home, {"last_opened_file": book, book: starts[0]})
    app = App(fixture, display, home, "chapter-keys.log")
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and "Moby" not in app.x.title(app.window):
            time.sleep(0.2)
        time.sleep(SPLASH_S)
        x, y, w, h = app.area()
        centre = (x + w // 2, y + h // 3)
        # [keys pressed while paused, the chapter reading then starts at]
        steps = [(["ctrl+Right", "ctrl+Right", "ctrl+Right"], 3), (["ctrl+Left"], 2), (["ctrl+Left", "ctrl+Left"], 0)]
        for keys, chapter in steps:
            for key in keys:
                app.x.key(*centre, key)
                time.sleep(0.3)
            app.x.key(*centre, "space")
            seen = wait_positions(fixture, home, book, 1)
            app.x.key(*centre, "space")
            check(seen and seen[0] == starts[chapter],
                  f"after {keys} reading started at {seen[:1]}, not at chapter {chapter}'s start {starts[chapter]}")
            time.sleep(1.0)
        app.shot("14-chapter-keys.png")
        app.x.close_window(app.window)
        app.proc.wait(timeout=15)
    finally:
        app.stop()


def a11y_tree(bus, pid):
    """The program's accessibility tree as a screen reader reads it (a11y_tree.py), one record per object."""
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus)
    env.pop("NO_AT_BRIDGE", None)
    # Debian's own interpreter, for which python3-pyatspi is installed, whichever one runs the tests.
    result = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_tree.py"),
                             str(pid)], env=env, capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"a11y_tree.py failed: {result.stderr[-2000:]}")
    return json.loads(result.stdout)


def a11y_wait(bus, pid, found, what, timeout=60):
    """The tree once found(nodes) gives something true, which is returned with it."""
    deadline = time.monotonic() + timeout
    nodes = []
    while time.monotonic() < deadline:
        nodes = a11y_tree(bus, pid)
        hit = found(nodes)
        if hit:
            return nodes, hit
        time.sleep(0.5)
    with open(os.path.join(ARTIFACTS, "a11y-tree.json"), "w") as f:
        json.dump(nodes, f, indent=1, ensure_ascii=False)
    raise Failure(f"not in the accessibility tree: {what} (the tree is in a11y-tree.json)")


def inside(nodes, node, ancestor):
    while node is not None:
        if node is ancestor:
            return True
        node = nodes[node["parent"]] if node["parent"] is not None else None
    return False


def focused(nodes):
    """The object with the keyboard focus in the page or a dialog of the window."""
    hits = [n for n in nodes if "focused" in n["states"]]
    return hits[-1] if hits else None


def test_a_screen_reader_reads_the_window(fixture, display):
    book = os.path.join(fixture.books, "moby-dick.epub")
    copy_moby_dick(book)
    home = fixture.new_home("home-a11y")
    fixture.write_history(home, {"last_opened_file": book, book: 0})
    # Large text: the desktop's font resolution at 144 dpi, one and a half times the usual 96.
    subprocess.run(["xrdb", "-merge"], input="Xft.dpi: 144\n", text=True, env=window_env(display), check=True)
    with SessionBus() as bus:
        app = App(fixture, display, home, "a11y.log", bus=bus, accessible=True)
        try:
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and "Moby" not in app.x.title(app.window):
                time.sleep(0.2)
            time.sleep(SPLASH_S)
            pid = app.proc.pid
            x, y, w, h = app.area()
            centre = (x + w // 2, y + h // 3)

            # The document is named after the book; its title is the one level-one heading, chapters are headings below.
            def document(nodes):
                return next((n for n in nodes if n["role"].startswith("document") and "Moby" in n["name"]), None)
            nodes, doc = a11y_wait(bus, pid, document, "a document named after the book")
            headings = [(n["attrs"].get("level"), n["name"] or n["text"]) for n in nodes if n["role"] == "heading"]
            check(headings and headings[0][0] == "1" and "Moby" in headings[0][1], f"headings: {headings[:5]}")
            check(sum(1 for level, _ in headings if level == "2") >= 10, f"too few chapter headings: {headings[:12]}")
            print(f"  document {doc['name']!r}, {len(headings)} headings, first {headings[:3]}")
            # The page follows the desktop's text scaling: its 44 px buttons are one and a half times as large.
            button = next((n for n in nodes if n["role"] == "push button" and n["name"].startswith("Settings (")), None)
            check(button and button["extents"] and abs(button["extents"][3] - 66) <= 3,
                  f"the Settings button at 144 dpi: {button}")
            app.shot("09-large-text.png")

            # Tab to the book, Right: the next sentence is marked current and read out by the live region.
            app.x.key(*centre, "Tab")
            time.sleep(0.5)
            app.x.key(*centre, "Right")

            def announced(nodes):
                return next((n for n in nodes if n["attrs"].get("container-live") == "polite" and n["text"].strip()
                             or n["attrs"].get("live") == "polite" and n["text"].strip()), None)
            nodes, region = a11y_wait(bus, pid, announced, "the live region reading the sentence moved to")

            # The sentence moved to is the current one (aria-current: the attribute "current" and the state active).
            def current(nodes):
                return next((n for n in nodes if n["attrs"].get("current") == "location" and "active" in n["states"]
                             and n["text"].strip() == region["text"].strip()), None)
            nodes, marked = a11y_wait(bus, pid, current, "the sentence read out, marked as the current one")
            print(f"  announced {region['text'][:60]!r}; current: {marked['role']} {marked['text'][:40]!r}")

            # Settings: a dialog with its name takes the focus, its fields are labelled, and Escape gives the
            # focus back to the button that opened it.
            app.x.key(*centre, "Tab")
            time.sleep(0.5)
            app.x.key(*centre, "Return")

            def settings(nodes):
                dialog = next((n for n in nodes if n["role"] == "dialog" and n["name"] == "Settings"
                               and "showing" in n["states"]), None)
                return dialog if dialog and inside(nodes, focused(nodes), dialog) else None
            nodes, dialog = a11y_wait(bus, pid, settings, "the Settings dialog with the focus inside it")
            named = {n["name"] for n in nodes if inside(nodes, n, dialog)}
            for name in ("Audio", "Display", "Voice", "Speed: 1.0x", "Save", "Cancel", "Close"):
                check(name in named, f"nothing in the Settings dialog is named {name!r}: {sorted(named)[:30]}")
            app.x.key(*centre, "Escape")
            nodes, back = a11y_wait(bus, pid, lambda nodes: (f := focused(nodes)) and f["name"].startswith("Settings (")
                                    and f, "the focus back on the Settings button")

            # Export: the dialog's fields are named Title and Author and hold the book's.
            app.x.key(*centre, "ctrl+e")

            def export(nodes):
                dialog = next((n for n in nodes if n["role"] == "dialog" and n["name"].startswith("Export")
                               and "showing" in n["states"]), None)
                return dialog if dialog and inside(nodes, focused(nodes), dialog) else None
            nodes, dialog = a11y_wait(bus, pid, export, "the export dialog with the focus inside it")
            fields = {n["name"]: n["text"] for n in nodes if inside(nodes, n, dialog) and n["role"] == "entry"}
            check("Moby" in fields.get("Title", ""), f"the export dialog's fields: {fields}")
            check("Author" in fields, f"the export dialog's fields: {fields}")
            app.shot("10-export-dialog-a11y.png")
            app.x.key(*centre, "Escape")
            a11y_wait(bus, pid, lambda nodes: not any(n["role"] == "dialog" and "showing" in n["states"] for n in nodes)
                      and (f := focused(nodes)) and not f["name"].startswith("Export") and f, "the export dialog closed")
            app.x.close_window(app.window)
            app.proc.wait(timeout=15)
        finally:
            app.stop()

        # A message is an alert (GTK names it by its kind, "Error") that says what went wrong.
        broken = os.path.join(fixture.books, "Broken - Nobody.epub")
        with open(broken, "wb") as f:
            f.write(b"PK\x03\x04 not a zip archive")
        fixture.write_history(home, {"last_opened_file": broken})
        app = App(fixture, display, home, "a11y-message.log", bus=bus, accessible=True)
        try:
            dialogs = app.wait_messages(1, 30)

            def alert(nodes):
                found = next((n for n in nodes if n["role"] == "alert" and "showing" in n["states"]), None)
                said = found and [n["name"] or n["text"] for n in nodes if inside(nodes, n, found)]
                return found if said and any("Failed to read document." in t for t in said) else None
            a11y_wait(bus, app.proc.pid, alert, "the message as an alert saying \"Failed to read document.\"")
            app.press_on(dialogs[0], "Return")
            app.wait_messages(0, 10)
            app.x.close_window(app.window)
            app.proc.wait(timeout=15)
        finally:
            app.stop()


def test_the_window_in_japanese_and_in_arabic(fixture, display):
    """The window, its dialog and the host's file dialog in the language the environment asks for, laid out
    right to left in Arabic; the screenshots show them whole."""
    book = os.path.join(fixture.books, "moby-dick.epub")
    copy_moby_dick(book)
    for lang, rtl in (("ja", False), ("ar", True)):
        t = gettext.translation("owlore", os.path.join(fixture.prefix, "share", "locale"), [lang]).gettext
        home = fixture.new_home(f"home-{lang}")
        fixture.write_history(home, {"last_opened_file": book, book: 3})
        with SessionBus() as bus:
            app = App(fixture, display, home, f"language-{lang}.log", bus=bus, accessible=True,
                      extra_env={"LC_ALL": "C.UTF-8", "LANGUAGE": lang})
            try:
                pid = app.proc.pid
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and "Moby" not in app.x.title(app.window):
                    time.sleep(0.2)
                time.sleep(SPLASH_S)

                def buttons(nodes):
                    named = {n["name"]: n for n in nodes if n["role"] == "push button" and n["extents"]}
                    wanted = [named.get(t("Settings (Ctrl+,)")), named.get(t("Open Book (Ctrl+O)")),
                              named.get(t("Previous (Left), previous chapter (Ctrl+Left)")),
                              named.get(t("Next (Right), next chapter (Ctrl+Right)"))]
                    return wanted if all(wanted) else None
                _, (settings, open_book, previous, following) = a11y_wait(
                    bus, pid, buttons, f"the control bar's buttons named in {lang}")
                # Mirrored in Arabic: Settings at the right end, Open Book at the left; playback keeps its order.
                check((settings["extents"][0] > open_book["extents"][0]) == rtl,
                      f"{lang}: Settings at x {settings['extents'][0]}, Open Book at x {open_book['extents'][0]}")
                check(previous["extents"][0] < following["extents"][0], f"{lang}: Previous and Next swapped")
                app.shot(f"10-window-{lang}.png")
                x, y, w, h = app.area()
                centre = (x + w // 2, y + h // 3)

                app.x.key(*centre, "ctrl+comma")

                def settings_dialog(nodes):
                    return next((n for n in nodes if n["role"] == "dialog" and n["name"] == t("Settings")
                                 and "showing" in n["states"]), None)
                a11y_wait(bus, pid, settings_dialog, f"the settings dialog named in {lang}")
                time.sleep(0.5)
                app.shot(f"11-settings-{lang}.png")
                app.x.key(*centre, "Escape")
                time.sleep(0.5)

                # The host's own dialog: its title and buttons from the catalogue, mirrored in Arabic.
                app.x.key(*centre, "ctrl+o")
                dialog = wait_new_window(app, {app.window}, t("Open File"))
                def dialog_buttons(nodes):
                    names = {n["name"].replace("_", ""): n for n in nodes if n["role"] == "push button"
                             and n["extents"] and "showing" in n["states"]}
                    wanted = [names.get(t("_Cancel").replace("_", "")), names.get(t("_Open").replace("_", ""))]
                    return wanted if all(wanted) else None
                _, (cancel, accept) = a11y_wait(bus, pid, dialog_buttons, f"the file dialog's buttons in {lang}")
                check((cancel["extents"][0] > accept["extents"][0]) == rtl,
                      f"{lang}: the file dialog's Cancel at x {cancel['extents'][0]}, Open at {accept['extents'][0]}")
                time.sleep(0.5)
                app.shot(f"12-open-dialog-{lang}.png")
                app.press_on(dialog, "Escape")
            finally:
                app.stop()


TESTS = [test_reopens_the_last_book_and_reads_it_aloud,
         test_an_unreadable_last_book_shows_a_message_after_the_splash,
         test_a_crafted_last_book_leaves_the_window_up_with_a_message,
         test_without_sound_output_playback_stops_with_one_message, test_the_window_keeps_its_size,
         test_media_keys_on_the_session_bus,
         test_a_book_named_on_the_command_line_opens_in_place_of_the_last,
         test_a_second_start_hands_its_book_to_the_window,
         test_a_pipe_or_a_device_handed_to_the_window_gets_a_message,
         test_a_data_directory_that_cannot_be_made_stops_start_up,
         test_the_command_line_tells_the_version_and_the_keys,
         test_an_export_says_what_it_made_and_why_the_folder_is_not_shown,
         test_an_export_killed_with_the_window_resumes_after_a_restart,
         test_keys_chapters_and_the_dark_settings_dialog, test_a_big_book_opens_at_its_place,
         test_a_shift_jis_aozora_book_reads_under_its_own_title,
         test_the_sleep_timer_fades_out_and_stops_at_a_sentence_end, test_ctrl_arrows_move_by_chapter,
         test_a_screen_reader_reads_the_window, test_the_window_in_japanese_and_in_arabic]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary install and homes")
    parser.add_argument("--books", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                                        "shared", "books"),
                        help="the folder of real books (idpf-moby-dick.epub is read)")
    parser.add_argument("--only", help="run only the tests whose name holds this text")
    parser.add_argument("--test", help="run only the test of this name (without test_)")
    parser.add_argument("--list", action="store_true", help="print the tests' names (without test_) and stop")
    args = parser.parse_args()
    if args.list:
        print("\n".join(test.__name__.removeprefix("test_") for test in TESTS))
        return 0
    if args.test and args.test not in [test.__name__.removeprefix("test_") for test in TESTS]:
        print(f"app_e2e: no test named {args.test}", file=sys.stderr)
        return 2
    global MOBY_DICK
    MOBY_DICK = os.path.join(args.books, "idpf-moby-dick.epub")
    for tool in ("Xvfb", "xdotool", "xmessage", "import", "convert", "espeak-ng", "dbus-daemon", "gdbus", "xrdb"):
        if not shutil.which(tool):
            print(f"app_e2e: {tool} is missing (scripts/install-deps.sh installs it)", file=sys.stderr)
            return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    root = tempfile.mkdtemp(prefix="owlore-e2e-")
    failed = 0
    try:
        fixture = Fixture(os.path.abspath(args.build_dir), root)
        for test in TESTS:
            if args.only and args.only not in test.__name__:
                continue
            if args.test and args.test != test.__name__.removeprefix("test_"):
                continue
            print(f"[ RUN  ] {test.__name__}", flush=True)
            with XServer() as display:
                try:
                    test(fixture, display)
                    print(f"[  OK  ] {test.__name__}", flush=True)
                except Exception:
                    failed += 1
                    traceback.print_exc()
                    print(f"[ FAIL ] {test.__name__}", flush=True)
    finally:
        if args.keep:
            print(f"kept {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    print(f"screenshots and logs: {ARTIFACTS}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
