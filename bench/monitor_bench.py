#!/usr/bin/env python3
"""quarlo-monitor watching a busy CI-V bus: builds side by side on one stream.

Every monitor gets a pseudo-terminal of its own; one feeder writes the same
stream into all of them at a given byte rate, in chunks as a USB adapter
delivers them (the streams of watch_bench.py). For each monitor it prints
CPU of the whole process (all threads) in % of one core and in microseconds
per frame, the lines it printed against the frames fed, and RSS before and
after.

  monitor_bench.py --monitor before=OLD/quarlo-monitor --monitor after=build/release/monitor/quarlo-monitor \\
                   [--stream scope --chunk 7] [--seconds 20]
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import watch_stream  # noqa: E402
from watch_programs import cpu_ns, open_pty, rss_kb  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--monitor", action="append", required=True, metavar="[NAME=]EXE",
                    help="a quarlo-monitor executable; repeat to run builds side by side")
    ap.add_argument("--stream", choices=["classic", "scope"], default="classic")
    ap.add_argument("--rate", type=float, help="bytes per second (default 1920 for classic, 6900 for scope)")
    ap.add_argument("--chunk", type=int, default=64, help="bytes per write, as an adapter delivers them")
    ap.add_argument("--seconds", type=float, default=20.0, help="measured time")
    ap.add_argument("--warmup", type=float, default=2.0, help="seconds fed before measuring")
    args = ap.parse_args()
    rate = args.rate or (6900 if args.stream == "scope" else 1920)
    speed = 115200 if args.stream == "scope" else 19200
    watch_stream.use_stream(args.stream)

    work = tempfile.mkdtemp(prefix="monitor-bench-")
    env = dict(os.environ, XDG_CONFIG_HOME=work)
    runs = []
    for i, spec in enumerate(args.monitor):
        name, _, exe = spec.rpartition("=")
        link = os.path.join(work, "pty%d" % i)
        master = open_pty(link)
        out = open(os.path.join(work, "out%d" % i), "w+")
        proc = subprocess.Popen([os.path.abspath(exe), "--device", link, "--speed", str(speed)],
                                stdout=out, stderr=subprocess.DEVNULL, env=env)
        runs.append({"name": name or "monitor%d" % i, "master": master, "proc": proc, "out": out})
    time.sleep(1.0)

    feeder = watch_stream.Feeder([r["master"] for r in runs], rate, args.chunk)
    thread = threading.Thread(target=feeder.run, daemon=True)
    thread.start()
    time.sleep(args.warmup)
    frames0 = feeder.frames_done
    for r in runs:
        r["cpu0"], r["rss0"] = cpu_ns(r["proc"].pid), rss_kb(r["proc"].pid)
    t0 = time.monotonic()
    time.sleep(args.seconds)
    elapsed = time.monotonic() - t0
    frames = feeder.frames_done - frames0
    for r in runs:
        r["cpu1"], r["rss1"] = cpu_ns(r["proc"].pid), rss_kb(r["proc"].pid)
    fed = feeder.frames_done
    feeder.stop.set()
    thread.join(5)
    time.sleep(1.0)
    for r in runs:
        r["proc"].send_signal(signal.SIGINT)
        r["proc"].wait(10)
        r["out"].seek(0)
        r["lines"] = sum(1 for _ in r["out"])

    print("%s stream, rate %d B/s, %d frames in %.1f s, chunks of %d bytes, load average %s"
          % (args.stream, rate, frames, elapsed, args.chunk, " ".join(open("/proc/loadavg").read().split()[:3])))
    for r in runs:
        cpu = (r["cpu1"] - r["cpu0"]) / 1e9
        print("%-10s cpu %6.2f%% of a core %8.1f us/frame  lines %d of %d frames fed  rss %d -> %d kB"
              % (r["name"], 100 * cpu / elapsed, 1e6 * cpu / max(frames, 1), r["lines"], fed, r["rss0"], r["rss1"]))


if __name__ == "__main__":
    main()
