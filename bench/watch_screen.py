"""The window on screen: X's DAMAGE extension and reading pixels back, the
console's rows read back to find the newest frame, and the latency from a
frame's last byte to its line on screen."""
import ctypes
import ctypes.util
import select
import threading
import time

import watch_stream as stream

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
        return all(self.length(end, cw) == stream.hex_len(k - j) for j, (_, end) in enumerate(sigs))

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
        return line // len(p) * len(stream.FRAMES) + p[line % len(p)]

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
