#!/usr/bin/env python3
"""End-to-end benchmark: the real Quarlo window watching a busy CI-V bus.

Every program under test gets a pseudo-terminal of its own, linked as its
COM5; one feeder writes the same stream of CI-V frames into all of them at a
given byte rate, in chunks as a USB adapter delivers them. Everything runs on
one X display (a private Xvfb unless --display is given), side by side, in
one run. CuteCom (hex output) is added when it is installed.

For each program it prints: CPU of the whole process (all threads) in % of
one core and in microseconds per frame, the system calls (per 10 s, with the
commonest ones), RSS before and after. For each Quarlo window it prints the
latency percentiles from a frame's last byte written to the pty until its
line is painted: an X DAMAGE observer notes when the window is drawn, reads
the console's last rows back and finds the newest frame on screen by the
rows' background and hex length (the classic stream), or by the running
number that every frame of the scope stream carries. It also counts the
frames lost: frames fed against lines printed, after a run in which the
console has scrolled thousands of lines.

Streams (--stream, with --chunk bytes per write and --rate bytes per second):
  classic  a busy bus of older radios at 19200 baud; --chunk 64 as a driver
           hands on a full buffer, --chunk 2 as a USB adapter every millisecond
  scope    an IC-7300 with its spectrum scope on, at 115200 baud: --chunk 7
           at the default 6900 B/s is one piece every millisecond

  watch_bench.py --quarlo build/release/app/quarlo [--quarlo OTHER] [--stream scope --chunk 7] [--seconds 20]
  watch_bench.py --quarlo A --quarlo B --rate 0 --frames 10000000 --every 1000000   (soak: RSS)
  watch_bench.py --quarlo A --quarlo B --startup 9                    (start-up to first paint)

Needs Xvfb, xdotool and perf (for system calls; strace otherwise).
"""
import argparse
import ctypes
import ctypes.util
import os
import pty
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

# ---------------------------------------------------------------------------
# The stream: what a busy bus carries (frequency and mode replies and
# broadcasts, levels, meters, FB/FA from several radios), the same frames as
# ../shared/perf/feeder.py, repeated at frame boundaries.


def make_frames(count=20000, seed=3):
    rnd = random.Random(seed)

    def bcd(n, k):
        return bytes(((n // 10 ** (2 * i)) % 10) | (((n // 10 ** (2 * i + 1)) % 10) << 4) for i in range(k))

    frames = []
    for _ in range(count):
        fm = rnd.choice([0x58, 0x56, 0x5C, 0x5A])
        to = rnd.choice([0xE0, 0x00, 0xE1])
        r = rnd.random()
        if r < .35:
            body = bytes([0x03 if to else 0x00]) + bcd(rnd.randrange(1800000, 450000000), 5)
        elif r < .5:
            body = bytes([0x04, rnd.randrange(6), rnd.randrange(1, 4)])
        elif r < .7:
            body = bytes([0x14, rnd.choice([1, 2, 3, 6])]) + bcd(rnd.randrange(256), 2)[::-1]
        elif r < .85:
            body = bytes([0x15, 0x02]) + bcd(rnd.randrange(256), 2)[::-1]
        elif r < .95:
            body = b"\xFB"
        else:
            body = b"\xFA"
        frames.append(b"\xFE\xFE" + bytes([to, fm]) + body + b"\xFD")
    return frames


def make_scope_frames(sweeps=400, seed=3):
    """What an IC-7300 (94h) sends with its spectrum scope on, as
    ../shared/perf/feeder.py makes it (sweeps of eleven 27 00 frames, the
    first with the centre frequency and span, the others 50 points each; a
    frequency broadcast or a meter reply between sweeps), but with a running
    number in every frame, so that no two lines on the screen look alike: in
    the centre frequency of the first, in the first two points of the others.
    No byte after the first is 94h: a row that begins with "94" begins a line."""
    rnd = random.Random(seed)

    def bcd(n, k):
        return bytes(((n // 10 ** (2 * i)) % 10) | (((n // 10 ** (2 * i + 1)) % 10) << 4) for i in range(k))

    def point(v):  # 0..A0h without 94h
        v %= 0xA0
        return v + (v >= 0x94)

    frames = []
    number = 0
    for sweep in range(sweeps):
        frames.append(b"\xFE\xFE\xE0\x94\x27\x00\x00\x01\x11\x00" + bcd(14100000 + 10 * sweep, 5) +
                      bcd(50000, 5) + b"\x00\xFD")
        for seq in range(2, 12):
            number += 1
            pts = bytes([point(number // 0xA0), point(number)] + [point(rnd.randrange(0, 0xA1)) for _ in range(48)])
            frames.append(b"\xFE\xFE\xE0\x94\x27\x00\x00" + bcd(seq, 1) + b"\x11" + pts + b"\xFD")
        r = rnd.random()
        if r < .3:
            frames.append(b"\xFE\xFE\x00\x94\x00" + bcd(14000000 + 10 * sweep, 5) + b"\xFD")
        elif r < .6:
            frames.append(b"\xFE\xFE\xE0\x94\x15\x02" + bcd(sweep % 100, 2)[::-1] + b"\xFD")
    return frames


# The stream in use (use_stream): its frames, all of them in a row, the byte
# offset just past each frame's FD, and the bytes of hex that the window
# prints per frame (source, destination, command, data).
FRAMES = STREAM = FRAME_ENDS = HEX_BYTES = None


def use_stream(kind):
    global FRAMES, STREAM, FRAME_ENDS, HEX_BYTES
    FRAMES = make_scope_frames() if kind == "scope" else make_frames()
    STREAM = b"".join(FRAMES)
    FRAME_ENDS = []
    end = 0
    for f in FRAMES:
        end += len(f)
        FRAME_ENDS.append(end)
    HEX_BYTES = [len(f) - 3 for f in FRAMES]


def printed_frames(monitor, speed):
    """Indices of the frames of FRAMES that get a line, found by running them
    through quarlo-monitor, which receives and prints as the window does."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    device = os.ttyname(slave)
    os.close(slave)  # the monitor opens it only when nobody holds it
    with tempfile.TemporaryFile("w+") as out:
        proc = subprocess.Popen([monitor, "--device", device, "--speed", str(speed)],
                                stdout=out, stderr=subprocess.DEVNULL)
        time.sleep(1)
        for pos in range(0, len(STREAM), 4096):
            os.write(master, STREAM[pos:pos + 4096])
            time.sleep(0.005)
        time.sleep(1)
        proc.send_signal(signal.SIGINT)
        proc.wait(10)
        out.seek(0)
        lines = []
        for line in out:
            words = []
            for w in line.split():
                if len(w) != 2 or any(c not in "0123456789ABCDEF" for c in w):
                    break
                words.append(int(w, 16))
            lines.append(bytes(words))
    os.close(master)
    printed = []
    for i, f in enumerate(FRAMES):
        if len(printed) < len(lines) and lines[len(printed)] == bytes([f[3], f[2]]) + f[4:-1]:
            printed.append(i)
    return printed


def monitor_of(exe):
    """quarlo-monitor of the same build as the window exe, or None."""
    m = os.path.join(os.path.dirname(os.path.dirname(exe)), "monitor", "quarlo-monitor")
    return m if os.path.exists(m) else None


def hex_len(index):
    return HEX_BYTES[index % len(FRAMES)]


class Feeder:
    """Writes the stream into every master at RATE bytes/s (0: as fast as the
    readers take it) in CHUNK-byte pieces; notes when each frame's last byte
    went into each master."""

    def __init__(self, masters, rate, chunk):
        self.masters = masters
        self.rate = rate
        self.chunk = chunk
        self.sent_bytes = 0
        self.frames_done = 0          # frames whose FD is in every master
        self.done_times = [[] for _ in masters]   # per master: time of each frame's FD
        self.stop = threading.Event()
        self.frame_goal = None
        self.on_frames = None         # called with the frame count after every chunk
        self.slow_frames = 0          # fed one by one, 0.1 s apart, before the rate applies
        for m in masters:
            os.set_blocking(m, False)

    def _write_all(self, index, piece):
        m = self.masters[index]
        off = 0
        while off < len(piece):
            try:
                off += os.write(m, piece[off:])
            except BlockingIOError:
                select.select([], [m], [], 0.05)
            except OSError:
                return False
        return True

    def run(self):
        t0 = time.monotonic()
        total = len(STREAM)
        next_frame = 0
        while not self.stop.is_set():
            if next_frame < self.slow_frames:
                piece = FRAMES[next_frame]
                for i in range(len(self.masters)):
                    if not self._write_all(i, piece):
                        self.stop.set()
                        return
                    self.done_times[i].append(time.monotonic())
                self.sent_bytes += len(piece)
                next_frame += 1
                self.frames_done = next_frame
                time.sleep(0.1)
                t0 = time.monotonic() - self.sent_bytes / self.rate if self.rate else t0
                continue
            if self.rate:
                due = int((time.monotonic() - t0) * self.rate)
                if self.sent_bytes >= due:
                    time.sleep(min(0.005, (self.sent_bytes - due + self.chunk) / self.rate))
                    continue
            pos = self.sent_bytes % total
            piece = STREAM[pos:pos + self.chunk]
            if len(piece) < self.chunk:
                piece += STREAM[:self.chunk - len(piece)]
            end = self.sent_bytes + len(piece)
            # Frames that this chunk completes.
            completed = []
            while True:
                f = next_frame
                frame_end = (f // len(FRAMES)) * total + FRAME_ENDS[f % len(FRAMES)]
                if frame_end > end:
                    break
                completed.append(f)
                next_frame += 1
            for i in range(len(self.masters)):
                if not self._write_all(i, piece):
                    self.stop.set()
                    return
                now = time.monotonic()
                self.done_times[i].extend(now for _ in completed)
            self.sent_bytes = end
            self.frames_done = next_frame
            if self.on_frames:
                self.on_frames(next_frame)
            if self.frame_goal is not None and next_frame >= self.frame_goal:
                self.stop.set()


# ---------------------------------------------------------------------------
# X: the DAMAGE extension and reading pixels back, through ctypes.

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class X:
    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.dmg = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
        x, d = self.x11, self.dmg
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        d.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        d.XDamageCreate.restype = ctypes.c_ulong
        d.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        d.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        # A window that goes away meanwhile is no reason to stop.
        self._handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(ctypes.cast(self._handler, ctypes.c_void_p))
        base, err = ctypes.c_int(), ctypes.c_int()
        if not d.XDamageQueryExtension(self.dpy, ctypes.byref(base), ctypes.byref(err)):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.damage_notify = base.value  # XDamageNotify = event base + 0
        self.root = x.XDefaultRootWindow(self.dpy)
        self.event = ctypes.create_string_buffer(192)

    def geometry(self, window):
        root, xx, yy = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, b, dep = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        self.x11.XGetGeometry(self.dpy, window, ctypes.byref(root), ctypes.byref(xx), ctypes.byref(yy),
                              ctypes.byref(w), ctypes.byref(h), ctypes.byref(b), ctypes.byref(dep))
        return xx.value, yy.value, w.value, h.value

    def damage(self, drawable, level):
        return self.dmg.XDamageCreate(self.dpy, drawable, level)

    def subtract(self, damage):
        self.dmg.XDamageSubtract(self.dpy, damage, 0, 0)

    def wait(self, timeout):
        """True when an event is there within timeout seconds."""
        if self.x11.XPending(self.dpy):
            return True
        ready, _, _ = select.select([self.x11.XConnectionNumber(self.dpy)], [], [], timeout)
        return bool(ready) and self.x11.XPending(self.dpy) > 0

    def next_event(self):
        """Blocks for the next event: (type, drawable or window)."""
        self.x11.XNextEvent(self.dpy, self.event)
        etype = ctypes.c_int.from_buffer(self.event, 0).value
        drawable = ctypes.c_ulong.from_buffer(self.event, 32).value
        return etype, drawable

    def pixels(self, window, x, y, w, h):
        """Rows of 32-bit pixels as bytes, or None."""
        img = self.x11.XGetImage(self.dpy, window, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        im = img.contents
        if im.bits_per_pixel != 32:
            im.destroy_image(ctypes.cast(img, ctypes.c_void_p))
            raise RuntimeError("only 32-bit pixels are read")
        raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        rows = [raw[r * im.bytes_per_line:r * im.bytes_per_line + 4 * w] for r in range(h)]
        im.destroy_image(ctypes.cast(img, ctypes.c_void_p))
        return rows


# ---------------------------------------------------------------------------
# Reading the console's rows back.

CONSOLE_HEIGHT = 333   # the console's height in the main window, bottom-aligned
# Read up to here: past the hex bytes of every frame in the stream (at most 23
# cells) and short of the device names (from cell 40 on), for cells of 6 to 10
# pixels.
READ_WIDTH = 236
MATCH_ROWS = 8         # rows compared to find the newest frame on screen
SILVER = b"\xc0\xc0\xc0"  # the shaded lines' background
WHITE = b"\xff\xff\xff"   # the window colour


class ConsoleReader:
    """Finds the row grid once (from the shaded lines), then reads each row's
    background (shaded or not) and where its hex text ends; matches the rows
    against the frames sent."""

    def __init__(self):
        self.lh = None
        self.row0 = None
        self.cw = None

    @staticmethod
    def px(row, x):
        return row[4 * x:4 * x + 3]

    @staticmethod
    def background(row):
        # Cells past the hex bytes and short of the names are padding: they
        # show the line's background, never ink.
        return row[4 * READ_WIDTH - 4:4 * READ_WIDTH - 1]

    def grid(self, rows):
        """Row height and phase from the runs of shaded pixels at the left edge."""
        runs = []
        start = None
        for y, row in enumerate(rows + [b""]):
            shaded = self.background(row) == SILVER
            if shaded and start is None:
                start = y
            elif not shaded and start is not None:
                if start > 0 and y < len(rows):
                    runs.append((start, y - start))
                start = None
        if len(runs) < 2:
            return False
        self.lh = sorted(n for _, n in runs)[len(runs) // 2]
        self.row0 = runs[0][0] % self.lh
        return True

    def ink_end(self, rows, top, bg):
        """The x just past the last ink of the row's hex text, or 0."""
        best = 0
        for dy in (self.lh // 2, self.lh * 2 // 3, self.lh // 3):
            line = rows[top + dy]
            x = READ_WIDTH
            while x > best and line[4 * x - 4:4 * x - 1] == bg:
                x -= 1
            best = max(best, x)
        return best

    def region(self, height):
        """The part of the console to read: (top, height); all of it until the
        grid is known, then only the last rows."""
        if self.lh is None:
            return 0, height
        top = max(0, height - (MATCH_ROWS + 4) * self.lh)
        top = self.row0 + -(-(top - self.row0) // self.lh) * self.lh
        return top, height - top

    def signatures(self, rows, top):
        """(shaded, ink end) of the printed rows from the bottom up; blank rows
        at the bottom and anything that is no console row are skipped. The
        rows were read from the console's row top on."""
        if self.lh is None and (top or not self.grid(rows)):
            return []
        sigs = []
        y = (self.row0 - top) % self.lh
        y += ((len(rows) - y) // self.lh - 1) * self.lh
        while y >= 0 and len(sigs) < MATCH_ROWS:
            bg = self.background(rows[y + self.lh // 2])
            if bg in (SILVER, WHITE):
                end = self.ink_end(rows, y, bg)
                if end:
                    sigs.append((bg == SILVER, end))
                elif sigs:
                    break
            elif sigs:
                break
            y -= self.lh
        return sigs

    @staticmethod
    def length(end, cw):
        # Hex text of n bytes fills 3n-1 cells; its last glyph may stop a few
        # pixels short of its cell's right edge.
        return round((end + 2) / (3 * cw) + 1 / 3)

    def fits(self, sigs, k, cw):
        return all(self.length(end, cw) == hex_len(k - j) for j, (_, end) in enumerate(sigs))

    def newest(self, sigs, low, high):
        """The newest frame k in [low, high] whose lines are the rows read, or None."""
        if len(sigs) < 3:
            return None
        for k in range(high, max(low, len(sigs) - 1) - 1, -1):
            # The first line is not shaded, the next one is, and so on.
            if any(shaded != bool((k - j) % 2) for j, (shaded, _) in enumerate(sigs)):
                continue
            if self.cw is not None:
                if self.fits(sigs, k, self.cw):
                    return k
                continue
            for cw in range(6, 11):
                if self.fits(sigs, k, cw):
                    if len(sigs) == MATCH_ROWS:
                        self.cw = cw
                    return k
        return None


class ScopeReader:
    """For the scope stream, whose lines fill several rows and look alike in
    length: finds the rows that begin a line (they begin with "94", the
    radio's address), keys each by the pixels of its first row (the running
    numbers make them differ), and counts the lines printed since the screen
    was empty by finding known lines again."""

    WIDTH = 320      # read this wide: past the running numbers for cells of up to 10 pixels
    ROWS = 24        # text rows read once the grid is known
    PREFIX = 12      # pixels of a row that show whether it begins with "94"
    SAMPLES = 16     # pixels of a row looked at for its background

    def __init__(self):
        self.lh = None
        self.row0 = None
        self.prefix = None
        self.known = {}      # key of the first row of a line on the screen -> the line's index
        self.newest = -1     # index of the newest line seen
        self.lost_track = 0  # paints on which no known line was found again

    @staticmethod
    def background(row):
        n = len(row) // 4
        samples = [row[4 * (n * i // ScopeReader.SAMPLES):4 * (n * i // ScopeReader.SAMPLES) + 3]
                   for i in range(ScopeReader.SAMPLES)]
        return max(set(samples), key=samples.count)

    def grid(self, rows):
        """Row height from the bands of ink (a line fills several rows), the
        rows' phase from where a shaded line begins."""
        bands = []
        inked = False
        for y, row in enumerate(rows):
            bg = self.background(row)
            ink = any(row[4 * x:4 * x + 3] != bg for x in range(0, len(row) // 4, 2))
            if ink and not inked:
                bands.append(y)
            inked = ink
        steps = sorted(b - a for a, b in zip(bands, bands[1:]))
        shaded = [y for y, row in enumerate(rows) if y > 0 and self.background(row) == SILVER
                  and self.background(rows[y - 1]) != SILVER]
        if len(steps) < 4 or not shaded:
            return False
        self.lh = steps[len(steps) // 2]
        self.row0 = shaded[0] % self.lh
        return True

    def region(self, height):
        if self.lh is None or self.prefix is None:
            return 0, height
        top = max(0, height - self.ROWS * self.lh)
        top = self.row0 + -(-(top - self.row0) // self.lh) * self.lh
        return top, height - top

    def rows_of(self, rows, top):
        """(key, prefix) of the text rows with ink, from the bottom up."""
        out = []
        y = (self.row0 - top) % self.lh
        y += ((len(rows) - y) // self.lh - 1) * self.lh
        while y >= 0:
            lines = [rows[y + self.lh // 3], rows[y + self.lh // 2], rows[y + self.lh * 2 // 3]]
            bg = self.background(lines[1])
            ink = tuple(tuple(line[4 * x:4 * x + 3] != bg for x in range(self.PREFIX)) for line in lines)
            blank = all(all(line[4 * x:4 * x + 3] == bg for x in range(0, len(line) // 4, 2)) for line in lines)
            if not blank:
                out.append((b"".join(lines), ink))
            y -= self.lh
        return out

    def update(self, rows, top):
        """The index of the newest line on screen, or None."""
        if self.lh is None and (top or not self.grid(rows)):
            return None
        found = self.rows_of(rows, top)
        if self.prefix is None:
            # Every line begins with "94"; rows that go on a line begin with
            # anything else. Learnt once a few lines stand on the screen, as
            # long as it still shows every line printed so far (its top row
            # has not scrolled away).
            if len(found) < 4:
                return None
            if len(found) >= len(rows) // self.lh - 1:
                self.lost_track += 1
                return None
            prefixes = [p for _, p in found]
            self.prefix = max(set(prefixes), key=prefixes.count)
            starts = [k for k, p in found if p == self.prefix]
            for j, key in enumerate(starts):
                self.known[key] = len(starts) - 1 - j
            self.newest = len(starts) - 1
            return self.newest
        starts = [k for k, p in found if p == self.prefix]
        for j, key in enumerate(starts):
            if key in self.known:
                newest = self.known[key] + j
                break
        else:
            # More lines came between two looks than the screen holds: they
            # can no longer be counted (nor matched again, as a line far
            # back may look like one of those last seen).
            self.lost_track += 1
            self.known = {}
            return None
        # Only the lines on the screen: a line that scrolled away may come
        # again, its running number wrapped round.
        self.known = {key: newest - j for j, key in enumerate(starts)}
        self.newest = max(self.newest, newest)
        return self.newest


class LatencyObserver:
    """Watches the Quarlo windows for paints; for each paint finds the newest
    frame on screen and so when every frame's line appeared."""

    def __init__(self, display, windows, feeder, scope=False, printed=None):
        self.x = X(display)
        self.scope = scope
        self.width = ScopeReader.WIDTH if scope else READ_WIDTH
        self.feeder = feeder
        self.windows = {}
        for index, win in windows:
            dmg = self.x.damage(win, 3)  # XDamageReportNonEmpty: once until subtracted
            _, _, w, h = self.x.geometry(win)
            self.windows[win] = dict(index=index, damage=dmg, w=w, h=h,
                                     # the frames that get a line (scope), as printed_frames finds them
                                     printed=printed[index] if printed else None,
                                     reader=ScopeReader() if scope else ConsoleReader(),
                                     painted=-1, lines=-1, latency={}, upper={}, unmatched=0, paints=0)
        self.x.x11.XSync(self.x.dpy, 0)
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)

    def measured(self, window, first, end):
        """Latencies and read-back bounds of the frames first..end-1, the
        number of paints and unmatched reads since first was fed."""
        s = self.windows[window]
        got = [(s["latency"][f], s["upper"][f]) for f in range(first, end) if f in s["latency"]]
        return [g[0] for g in got], [g[1] for g in got]

    def stop(self):
        self.running = False
        self.thread.join()

    @staticmethod
    def frame_of(p, line):
        """The frame that the line with this index shows, of the frames p that get a line."""
        return line // len(p) * len(FRAMES) + p[line % len(p)]

    def run(self):
        while self.running:
            if not self.x.wait(0.2):
                continue
            etype, drawable = self.x.next_event()
            if etype != self.x.damage_notify or drawable not in self.windows:
                continue
            seen = time.monotonic()
            s = self.windows[drawable]
            self.x.subtract(s["damage"])
            console = max(0, s["h"] - CONSOLE_HEIGHT)
            top, height = s["reader"].region(min(CONSOLE_HEIGHT, s["h"]))
            rows = self.x.pixels(drawable, 0, console + top, min(self.width, s["w"]), height)
            read = time.monotonic()
            if rows is None:
                continue
            times = self.feeder.done_times[s["index"]]
            s["paints"] += 1
            if self.scope:
                newest = s["reader"].update(rows, top)
                if newest is None:
                    s["unmatched"] += 1
                    continue
                for line in range(s["lines"] + 1, newest + 1):
                    f = self.frame_of(s["printed"], line)
                    if f < len(times):
                        s["latency"][f] = seen - times[f]
                        s["upper"][f] = read - times[f]
                s["lines"] = max(s["lines"], newest)
                continue
            else:
                sigs = s["reader"].signatures(rows, top)
                k = s["reader"].newest(sigs, max(0, s["painted"]), len(times) - 1)
                if k is None:
                    if sigs:
                        s["unmatched"] += 1
                    continue
            for f in range(s["painted"] + 1, k + 1):
                s["latency"][f] = seen - times[f]
                s["upper"][f] = read - times[f]
            s["painted"] = k


# ---------------------------------------------------------------------------
# Processes: CPU, RSS, system calls.

def cpu_ns(pid):
    total = 0
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
    except OSError:
        pass
    return total


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


SYSCALLS = ["read", "write", "writev", "poll", "ppoll", "futex", "epoll_wait", "recvmsg", "ioctl"]


class SyscallCounter:
    def __init__(self, pid, workdir, name):
        self.out = os.path.join(workdir, name + ".sys")
        self.tool = "perf" if shutil.which("perf") and perf_works() else "strace" if shutil.which("strace") else None
        self.proc = None
        if self.tool == "perf":
            events = ["raw_syscalls:sys_enter"] + ["syscalls:sys_enter_" + s for s in SYSCALLS]
            cmd = ["perf", "stat", "-x", ",", "-o", self.out, "-e", ",".join(events), "-p", str(pid)]
        elif self.tool == "strace":
            cmd = ["strace", "-c", "-f", "-o", self.out, "-p", str(pid)]
        else:
            return
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        """{name: count} with 'total'."""
        if not self.proc:
            return {}
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait()
        counts = {}
        with open(self.out) as f:
            for line in f:
                if self.tool == "perf":
                    parts = line.strip().split(",")
                    if len(parts) > 2 and parts[2].endswith("sys_enter") and parts[0].isdigit():
                        counts["total"] = int(parts[0])
                    elif len(parts) > 2 and parts[0].isdigit() and "sys_enter_" in parts[2]:
                        counts[parts[2].split("sys_enter_")[1]] = int(parts[0])
                else:
                    parts = line.split()
                    if len(parts) >= 5 and parts[3].isdigit():
                        counts[parts[-1]] = int(parts[3])
                    elif len(parts) >= 4 and parts[-1] == "total":
                        counts["total"] = int(parts[3])
        return counts


_perf_ok = None


def perf_works():
    global _perf_ok
    if _perf_ok is None:
        r = subprocess.run(["perf", "stat", "-e", "raw_syscalls:sys_enter", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _perf_ok = r.returncode == 0
    return _perf_ok


# ---------------------------------------------------------------------------
# Programs under test.

REG = ('Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvel-soft\\icom-civ]\r\n'
       '"port"="COM5"\r\n"speed"=dword:{speed:08x}\r\n"pnum"=dword:00000005\r\n')
# The line speed of each stream (a pty passes bytes at any).
SPEEDS = {"classic": 19200, "scope": 115200}

CUTECOM_CONF = """[sessions]
1\\BaudRate={speed}
1\\DataBits=8
1\\Device={dev}
1\\FlowControl=0
1\\History=@Invalid()
1\\MacroFile=
1\\OpenMode=3
1\\Parity=0
1\\StopBits=1
1\\autoReconnect=false
1\\name=Default
1\\showCtrlCharacters=false
1\\showTimestamp=false
size=1
"""


def open_pty(link):
    master, slave = pty.openpty()
    tty.setraw(slave)
    os.symlink(os.ttyname(slave), link)
    os.close(slave)
    return master


def find_window(pid, timeout=15.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True)
        ids = [int(w) for w in r.stdout.split()]
        if ids:
            return ids[-1]
        time.sleep(0.2)
    raise RuntimeError("no window of process %d" % pid)


class Program:
    def __init__(self, name, workdir, env):
        self.name = name
        self.dir = os.path.join(workdir, name)
        os.makedirs(self.dir)
        self.env = dict(os.environ, **env)
        self.proc = None
        self.window = None

    @property
    def pid(self):
        return self.proc.pid

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Quarlo(Program):
    def __init__(self, name, exe, workdir, env, speed):
        super().__init__(name, workdir, env)
        self.exe = exe
        links = os.path.join(self.dir, "quarlo", "dosdevices")
        os.makedirs(links)
        with open(os.path.join(self.dir, "quarlo", "HKCU.reg"), "w", newline="") as f:
            f.write(REG.format(speed=speed))
        self.link = os.path.join(links, "com5")

    def start(self):
        self.env["XDG_CONFIG_HOME"] = self.dir
        self.proc = subprocess.Popen([self.exe], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "log"), "w"))


class CuteCom(Program):
    def __init__(self, workdir, env, speed):
        super().__init__("cutecom", workdir, env)
        self.link = os.path.join(self.dir, "ttyB")
        os.makedirs(os.path.join(self.dir, ".config", "CuteCom"))
        with open(os.path.join(self.dir, ".config", "CuteCom", "CuteCom5.conf"), "w") as f:
            f.write(CUTECOM_CONF.format(dev=self.link, speed=speed))

    def start(self):
        self.env.update(HOME=self.dir, XDG_CONFIG_HOME=os.path.join(self.dir, ".config"))
        self.proc = subprocess.Popen(["cutecom"], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "log"), "w"))

    def prepare(self):
        # Hex output on, then open the device (places in its default layout).
        w = self.window
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(w)],
                             capture_output=True, text=True).stdout
        g = dict(line.split("=") for line in geo.split())
        x, y = int(g["X"]), int(g["Y"])
        subprocess.run(["xdotool", "mousemove", str(x + 101), str(y + 640), "click", "1"])
        time.sleep(0.3)
        subprocess.run(["xdotool", "mousemove", str(x + 50), str(y + 43), "click", "1"])
        time.sleep(1)


def start_display(args, workdir):
    if args.display:
        return args.display, None
    for n in range(120, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            display = ":%d" % n
            # Room for every window side by side, CuteCom's included.
            width = 800 * (len(args.quarlos) + 1)
            xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "%dx1000x24" % width, "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.exists("/tmp/.X11-unix/X%d" % n):
                    time.sleep(0.2)
                    return display, xvfb
                time.sleep(0.05)
            xvfb.kill()
    raise RuntimeError("no free display for Xvfb")


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, max(0, int(round(p / 100 * len(s) + 0.5)) - 1))]


# ---------------------------------------------------------------------------
# Runs.

def run_watch(args, workdir, display, env):
    speed = SPEEDS[args.stream]
    programs = [Quarlo(name, exe, workdir, env, speed) for name, exe in args.quarlos]
    if args.cutecom and shutil.which("cutecom"):
        programs.append(CuteCom(workdir, env, speed))
    masters = [open_pty(p.link) for p in programs]
    feeder = Feeder(masters, args.rate, args.chunk)
    if args.stream == "scope":
        # Its lines fill three rows each: the screen would be full before the
        # reader has seen enough of it to count lines from the first one.
        feeder.slow_frames = 12
    for p in programs:
        p.start()
    x_offset = 0
    for p in programs:
        p.window = find_window(p.pid)
        # Side by side, none covering another.
        subprocess.run(["xdotool", "windowmove", str(p.window), str(x_offset), "0"])
        x_offset += 800
    time.sleep(args.settle)
    for p in programs:
        if isinstance(p, CuteCom):
            p.prepare()
    quarlos = [(i, p.window) for i, p in enumerate(programs) if isinstance(p, Quarlo)]
    observer = None
    if args.latency:
        printed = None
        if args.stream == "scope":
            # Each build's own monitor receives as its window does.
            printed = {}
            for i, p in enumerate(programs):
                if isinstance(p, Quarlo):
                    printed[i] = printed_frames(monitor_of(p.exe) or args.monitor, speed)
                    if len(printed[i]) < len(FRAMES):
                        print("%s: of %d frames of the stream %d get a line (as %s shows them)" % (
                            p.name, len(FRAMES), len(printed[i]), monitor_of(p.exe) or args.monitor))
        observer = LatencyObserver(display, quarlos, feeder, args.stream == "scope", printed)
    if observer:
        observer.thread.start()

    feed = threading.Thread(target=feeder.run, daemon=True)
    feed.start()
    # Warm-up: the first lines fill the screen, so rows can be matched.
    time.sleep(args.warmup)

    start = dict(time=time.monotonic(), frames=feeder.frames_done)
    before = {p.name: (cpu_ns(p.pid), rss_kb(p.pid)) for p in programs}
    counters = {p.name: SyscallCounter(p.pid, workdir, p.name) for p in programs} if args.syscalls else {}
    if observer:
        paints0 = {win: (st["paints"], st["unmatched"]) for win, st in observer.windows.items()}
    reports = []

    def progress(frames):
        if args.every and frames - start["frames"] >= (len(reports) + 1) * args.every:
            reports.append((frames - start["frames"], time.monotonic() - start["time"],
                            {p.name: rss_kb(p.pid) for p in programs}))
            print("  %9d frames  %6.0f s  " % reports[-1][:2] +
                  "  ".join("%s %d kB" % (n, r) for n, r in reports[-1][2].items()), flush=True)

    feeder.on_frames = progress
    if args.frames:
        feeder.frame_goal = start["frames"] + args.frames
        feeder.stop.wait()
    else:
        feeder.stop.wait(args.seconds)
        feeder.stop.set()
    feed.join()
    elapsed = time.monotonic() - start["time"]
    frames = feeder.frames_done - start["frames"]
    time.sleep(args.drain)  # the last lines get painted
    after = {p.name: (cpu_ns(p.pid), rss_kb(p.pid)) for p in programs}
    syscalls = {name: c.stop() for name, c in counters.items()}
    if observer:
        observer.stop()

    print("%s stream, rate %s B/s, %d frames in %.1f s (%.0f frames/s), chunks of %d bytes, display %s, "
          "load average %s" % (args.stream, args.rate or "max", frames, elapsed, frames / elapsed, args.chunk,
                               display, " ".join(open("/proc/loadavg").read().split()[:3])))
    window = elapsed + args.drain
    for p in programs:
        cpu = (after[p.name][0] - before[p.name][0]) / 1e9
        line = "%-10s cpu %6.2f%% of a core  %7.1f us/frame  rss %d -> %d kB (%+d)" % (
            p.name, 100 * cpu / window, 1e6 * cpu / max(frames, 1), before[p.name][1], after[p.name][1],
            after[p.name][1] - before[p.name][1])
        print(line)
        s = syscalls.get(p.name)
        if s:
            per10 = 10 / window
            top = sorted(((v, k) for k, v in s.items() if k != "total" and v), reverse=True)
            print("%-10s syscalls %d per 10 s (%s: %s)" % (
                "", s.get("total", 0) * per10, counters[p.name].tool,
                ", ".join("%s %d" % (k, v * per10) for v, k in top)))
        if observer and isinstance(p, Quarlo):
            st = observer.windows[p.window]
            lat, up = observer.measured(p.window, start["frames"], start["frames"] + frames)
            lat = [1000 * v for v in lat]
            up = [1000 * v for v in up]
            missing = frames - len(lat)
            paints = st["paints"] - paints0[p.window][0]
            unmatched = st["unmatched"] - paints0[p.window][1]
            print("%-10s latency ms p50 %.2f p90 %.2f p99 %.2f max %.2f (p99 with read-back %.2f) over %d frames, "
                  "%d paints, %d unmatched reads, %d not seen painted" % (
                      "", percentile(lat, 50), percentile(lat, 90), percentile(lat, 99),
                      max(lat) if lat else float("nan"), percentile(up, 99), len(lat), paints,
                      unmatched, max(0, missing)))
            # Every frame fed since the start is a line; the newest line on
            # the screen at the end tells how many the window printed.
            shown = (st["lines"] if observer.scope else st["painted"]) + 1
            fed = feeder.frames_done
            if st["printed"] is None:
                print("%-10s frames: %d fed, %d lines printed, %d lost" % ("", fed, shown, fed - shown))
            else:
                p = st["printed"]
                due = fed // len(FRAMES) * len(p) + sum(1 for i in p if i < fed % len(FRAMES))
                if st["reader"].lost_track:
                    print("%-10s frames: %d fed, %d get a line; lines printed not known: the screen scrolled "
                          "further than it shows between two looks (%d times; the benchmark was starved)" % (
                              "", fed, due, st["reader"].lost_track))
                else:
                    print("%-10s frames: %d fed, %d lines printed, %d lost (%d by the receiver, as the monitor "
                          "drops them too; %d on the way to the screen)" % (
                              "", fed, shown, fed - shown, fed - due, due - shown))
    if args.screenshot:
        subprocess.run(["import", "-display", display, "-window", "root", args.screenshot],
                       stderr=subprocess.DEVNULL)
        print("screenshot", args.screenshot)
    for p in programs:
        p.stop()
    for m in masters:
        os.close(m)


def run_startup(args, workdir, display, env):
    x = X(display)
    x.x11.XSelectInput(x.dpy, x.root, 1 << 19)  # SubstructureNotifyMask
    root_damage = x.damage(x.root, 0)            # raw rectangles: every drawing
    x.x11.XSync(x.dpy, 0)
    MAP_NOTIFY = 19
    names = [name for name, _ in args.quarlos] + (["cutecom"] if args.cutecom and shutil.which("cutecom") else [])
    results = {n: ([], []) for n in names}
    for run in range(args.startup):
        for name in names:
            d = os.path.join(workdir, "start%d-%s" % (run, name))
            os.makedirs(d)
            envp = dict(env, XDG_CONFIG_HOME=d, HOME=d)
            exe = dict(args.quarlos).get(name, "cutecom")
            while x.x11.XPending(x.dpy):
                x.next_event()
            t0 = time.monotonic()
            proc = subprocess.Popen([exe], env=envp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            mapped = painted = None
            end = t0 + 20
            while painted is None and time.monotonic() < end:
                if not x.wait(0.5):
                    continue
                etype, _ = x.next_event()
                now = time.monotonic()
                if etype == MAP_NOTIFY and mapped is None:
                    mapped = now
                elif etype == x.damage_notify and mapped is not None:
                    painted = now
            proc.terminate()
            proc.wait()
            time.sleep(0.3)
            if mapped and painted:
                results[name][0].append(1000 * (mapped - t0))
                results[name][1].append(1000 * (painted - t0))
    x.subtract(root_damage)
    for name in names:
        m, p = results[name]
        if p:
            print("%-10s start-up ms: mapped median %.0f, first paint median %.0f (min %.0f, max %.0f) over %d runs" % (
                name, statistics.median(m), statistics.median(p), min(p), max(p), len(p)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quarlo", action="append", default=[], metavar="[NAME=]EXE",
                    help="a Quarlo executable; repeat to run builds side by side")
    ap.add_argument("--stream", choices=["classic", "scope"], default="classic",
                    help="classic: a busy bus of older radios at 19200 baud; scope: an IC-7300 with its "
                         "spectrum scope on, at 115200 baud")
    ap.add_argument("--rate", type=float, help="bytes per second into each pty (0: as fast as read; "
                                               "default 1920 for classic, 6900 for scope)")
    ap.add_argument("--chunk", type=int, default=64, help="bytes per write, as an adapter delivers them")
    ap.add_argument("--seconds", type=float, default=20, help="measured time")
    ap.add_argument("--frames", type=int, default=0, help="measure until this many frames were sent")
    ap.add_argument("--every", type=int, default=0, help="print RSS every this many frames")
    ap.add_argument("--monitor", help="quarlo-monitor, for the scope stream (default: the one of each window's build)")
    ap.add_argument("--startup", type=int, default=0, help="measure start-up this many times instead")
    ap.add_argument("--display", help="an X display to use (default: a private Xvfb)")
    ap.add_argument("--no-cutecom", dest="cutecom", action="store_false")
    ap.add_argument("--no-latency", dest="latency", action="store_false")
    ap.add_argument("--no-syscalls", dest="syscalls", action="store_false")
    ap.add_argument("--settle", type=float, default=2.0, help="seconds for the windows to come up")
    ap.add_argument("--warmup", type=float, default=3.0, help="seconds fed before measuring")
    ap.add_argument("--drain", type=float, default=1.0, help="seconds after feeding before the last readings")
    ap.add_argument("--screenshot", help="a PNG of the display at the end")
    args = ap.parse_args()
    if not args.quarlo:
        ap.error("at least one --quarlo")
    if args.rate is None:
        args.rate = 6900 if args.stream == "scope" else 1920
    use_stream(args.stream)
    if args.stream == "scope" and args.latency and not args.monitor and not all(
            monitor_of(os.path.abspath(q.rpartition("=")[2])) for q in args.quarlo):
        ap.error("the scope stream needs quarlo-monitor (built beside each window, or --monitor) "
                 "to tell which frames get a line")
    if args.rate == 0:
        args.latency = False  # the screen cannot keep up with every line then: no latency
    args.quarlos = []
    for i, q in enumerate(args.quarlo):
        name, _, exe = q.rpartition("=")
        args.quarlos.append((name or ("quarlo" if len(args.quarlo) == 1 else "quarlo%d" % (i + 1)),
                             os.path.abspath(exe)))
    workdir = tempfile.mkdtemp(prefix="quarlo-watch-")
    display, xvfb = start_display(args, workdir)
    env = {"DISPLAY": display}
    os.environ["DISPLAY"] = display  # for xdotool and import
    try:
        if args.startup:
            run_startup(args, workdir, display, env)
        else:
            run_watch(args, workdir, display, env)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
