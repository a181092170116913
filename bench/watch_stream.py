"""The stream that the window benchmark feeds: a busy bus of older radios
or an IC-7300's scope stream, the frames the window prints of it, and the
feeder that writes it into pseudo-terminals at a byte rate."""
import os
import pty
import random
import select
import signal
import subprocess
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
