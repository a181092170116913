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
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

import watch_stream as stream
from watch_stream import Feeder, monitor_of, printed_frames, use_stream
from watch_screen import X, LatencyObserver
from watch_programs import (SPEEDS, CuteCom, Quarlo, SyscallCounter, cpu_ns, find_window, open_pty, percentile,
                            rss_kb, start_display)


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
                    if len(printed[i]) < len(stream.FRAMES):
                        print("%s: of %d frames of the stream %d get a line (as %s shows them)" % (
                            p.name, len(stream.FRAMES), len(printed[i]), monitor_of(p.exe) or args.monitor))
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
                due = fed // len(stream.FRAMES) * len(p) + sum(1 for i in p if i < fed % len(stream.FRAMES))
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
