#!/usr/bin/env python3
"""The shared port under pressure: quarlo-monitor --share between a radio
(a pseudo-terminal read and written at a line's pace) and a program that
misbehaves. Each monitor given runs every case in turn, in one run, so that
two builds are compared side by side:

  flood    at 115200 baud a program writes FE FE 94 E0 03 FD as fast as
           the share takes it for 10 s (--flood-seconds), then closes: the
           monitor's memory before, at the end and at its peak, what the
           program got rid of, and what still reached the radio after it
           closed (a pseudo-terminal keeps 4 KB that no flush reaches);
  unread   at 115200 baud the radio sends a scope stream (6 KB/s) to a
           program that holds the share and never reads: memory over time
           and CPU;
  hang-up  the radio falls silent and that program closes: CPU, wake-ups
           and read/write calls of the monitor in the next 3 s;
  nobody   the scope stream with no program on the share: memory, and what
           the first program to open it then gets of the old bytes;
  cost     the scope stream in 7-byte pieces (a USB adapter's millisecond),
           6 KB/s (--rate), into every monitor at once, each given monitor
           alone, sharing to a program that reads, sharing with nobody on
           the share, and sharing after a program held it and left: CPU and
           wake-ups of each, and whether the program got every byte.

Usage: share_load.py [--seconds N] [--flood-seconds N] [--cases flood,unread,nobody,cost] [--rate B] MONITOR [MONITOR...]
(--seconds sets the length of the unread, nobody and cost cases, 30 by
default; hang-up comes with unread.)
"""
import argparse, os, pty, random, select, signal, subprocess, sys, tempfile, threading, time, tty

TICK = os.sysconf("SC_CLK_TCK")


def proc_value(pid, name, field):
    try:
        with open(f"/proc/{pid}/{name}") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wakeups(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        total += proc_value(f"{pid}/task/{task}", "status", "voluntary_ctxt_switches")
    return total


def io_calls(pid):
    return proc_value(pid, "io", "syscr") + proc_value(pid, "io", "syscw")


def scope_stream():
    """An IC-7300's scope sweeps as feeder.py makes them, ten a second's worth."""
    rnd = random.Random(3)
    def bcd(n, k):
        return bytes(((n // 10 ** (2 * i)) % 10) | (((n // 10 ** (2 * i + 1)) % 10) << 4) for i in range(k))
    sweep = [b"\xFE\xFE\xE0\x94\x27\x00\x00\x01\x11\x00" + bcd(14100000, 5) + bcd(50000, 5) + b"\x00\xFD"]
    for seq in range(2, 12):
        sweep.append(b"\xFE\xFE\xE0\x94\x27\x00\x00" + bcd(seq, 1) + b"\x11" +
                     bytes(rnd.randrange(0, 0xA1) for _ in range(50)) + b"\xFD")
    return b"".join(sweep)


class Radio:
    """A pseudo-terminal linked as COM5: a line that takes Rate bytes a second
    from the monitor, and sends a stream when asked."""

    def __init__(self, home, rate):
        self.main, device = pty.openpty()
        tty.setraw(device)
        link = os.path.join(home, "quarlo", "dosdevices", "com5")
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(device), link)
        os.close(device)
        os.set_blocking(self.main, False)
        self.rate, self.received, self.sending = rate, 0, False
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        stream, at, sent, start = scope_stream(), 0, 0, None
        while not self.stop:
            time.sleep(0.01)
            try:
                self.received += len(os.read(self.main, max(1, self.rate // 100)))  # the line's pace
            except (BlockingIOError, OSError):
                pass
            if not self.sending:
                start = None
                continue
            if start is None:
                start, sent = time.monotonic(), 0
            due = int((time.monotonic() - start) * 6000) - sent  # 6 KB/s, as civsim's scope
            while due > 0:
                piece = stream[at:at + min(due, 70)]
                try:
                    n = os.write(self.main, piece)
                except (BlockingIOError, OSError):
                    break
                at = (at + n) % len(stream)
                sent += n
                due -= n

    def close(self):
        self.stop = True
        self.thread.join()
        os.close(self.main)


class Monitor:
    def __init__(self, exe, home, speed):
        self.link = os.path.join(home, "civ-share")
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        self.err = open(os.path.join(home, "monitor.err"), "w+")
        self.proc = subprocess.Popen([exe, "--port", "COM5", "--speed", str(speed), "--share", self.link],
                                     stdout=subprocess.DEVNULL, stderr=self.err, env=env)
        for _ in range(200):
            if os.path.islink(self.link):
                break
            time.sleep(0.02)
        time.sleep(0.3)
        self.pid = self.proc.pid

    def rss(self):
        return proc_value(self.pid, "status", "VmRSS")

    def peak(self):
        return proc_value(self.pid, "status", "VmHWM")

    def close(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.seek(0)
        text = self.err.read()
        self.err.close()
        return text


def open_program(link):
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    return fd


def case_flood(exe, seconds):
    with tempfile.TemporaryDirectory() as home:
        radio = Radio(home, 11520)
        monitor = Monitor(exe, home, 115200)
        rss0 = monitor.rss()
        program = open_program(monitor.link)
        block, written, end = b"\xFE\xFE\x94\xE0\x03\xFD" * 682, 0, time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                written += os.write(program, block)
            except BlockingIOError:
                select.select([], [program], [], max(0, end - time.monotonic()))
        rss1, peak = monitor.rss(), monitor.peak()
        os.close(program)
        at = [radio.received]
        for _ in range(2):
            time.sleep(5)
            at.append(radio.received)
        monitor.close()
        radio.close()
        return {f"written by the program in {seconds:g} s": written,
                "monitor memory kB before, at the end, peak": f"{rss0} {rss1} {peak}",
                "bytes at the radio 0-5 s after the program closed (the line takes 11520/s)": at[1] - at[0],
                "and 5-10 s after": at[2] - at[1]}


def case_unread_and_hangup(exe, seconds):
    with tempfile.TemporaryDirectory() as home:
        radio = Radio(home, 11520)
        monitor = Monitor(exe, home, 115200)
        program = open_program(monitor.link)
        rss = [monitor.rss()]
        radio.sending = True
        t0, c0 = time.monotonic(), cpu_ticks(monitor.pid)
        for k in range(3):
            time.sleep(seconds / 3)
            rss.append(monitor.rss())
        cpu = (cpu_ticks(monitor.pid) - c0) / TICK / (time.monotonic() - t0) * 100
        radio.sending = False
        time.sleep(1)
        os.close(program)
        time.sleep(0.2)
        c1, w1, i1, t1 = cpu_ticks(monitor.pid), wakeups(monitor.pid), io_calls(monitor.pid), time.monotonic()
        time.sleep(3)
        hang = {"cpu %": round((cpu_ticks(monitor.pid) - c1) / TICK / (time.monotonic() - t1) * 100, 1),
                "wake-ups": wakeups(monitor.pid) - w1, "read/write calls": io_calls(monitor.pid) - i1}
        said = [l for l in monitor.close().splitlines() if "dropped" in l]
        radio.close()
        return ({"monitor memory kB at 0, 1/3, 2/3, 3/3": " ".join(map(str, rss)), "cpu % while unread": round(cpu, 1),
                 "said": said[:2]}, hang)


def case_nobody(exe, seconds):
    with tempfile.TemporaryDirectory() as home:
        radio = Radio(home, 11520)
        monitor = Monitor(exe, home, 115200)
        rss0 = monitor.rss()
        radio.sending = True
        time.sleep(seconds)
        radio.sending = False
        time.sleep(0.5)
        rss1 = monitor.rss()
        program = open_program(monitor.link)
        old, end = 0, time.monotonic() + 0.5
        while time.monotonic() < end:
            if select.select([program], [], [], 0.05)[0]:
                try:
                    old += len(os.read(program, 65536))
                except BlockingIOError:
                    pass
        os.close(program)
        monitor.close()
        radio.close()
        return {"monitor memory kB": f"{rss0} -> {rss1}", "old bytes the first program got": old}


def case_cost(exes, seconds, rate):
    """Every monitor on the same stream at the same time, alone and sharing."""
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        runs = []
        for i, exe in enumerate(exes):
            for way in ("alone", "sharing", "nobody on the share", "after a program left"):
                main, device = pty.openpty()
                tty.setraw(device)
                path = os.ttyname(device)
                os.close(device)
                link = os.path.join(home, f"share{len(runs)}")
                args = [exe, "--device", path, "--speed", "115200"] + (["--share", link] if way != "alone" else [])
                err = open(os.path.join(home, f"err{len(runs)}"), "w+")
                proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err, env=env)
                runs.append({"exe": exe, "way": way, "err": err, "sharing": way == "sharing", "main": main, "proc": proc,
                             "link": link, "got": 0})
        time.sleep(1)
        for run in runs:
            for _ in range(250):  # a busy machine may take a while to start them all
                if run["way"] == "alone" or os.path.islink(run["link"]):
                    break
                time.sleep(0.02)
            else:
                run["err"].seek(0)
                for other in runs:
                    other["proc"].kill()
                    other["proc"].wait()
                sys.exit(f"{run['exe']} did not share: {run['err'].read()}")
            if run["way"] == "after a program left":
                os.close(open_program(run["link"]))
            if run["sharing"]:
                run["program"] = open_program(run["link"])
        stop = False

        def read_programs():
            fds = {run["program"]: run for run in runs if run["sharing"]}
            while not stop:
                for fd in select.select(list(fds), [], [], 0.1)[0]:
                    fds[fd]["got"] += len(os.read(fd, 65536))

        reader = threading.Thread(target=read_programs)
        reader.start()
        time.sleep(0.5)
        ticks = [cpu_ticks(run["proc"].pid) for run in runs]
        wakes = [wakeups(run["proc"].pid) for run in runs]
        stream, at, sent, t0 = scope_stream(), 0, 0, time.monotonic()
        while time.monotonic() - t0 < seconds:
            if sent >= int((time.monotonic() - t0) * rate):
                time.sleep(0.0005)
                continue
            piece = stream[at:at + 7]
            at = (at + len(piece)) % len(stream)
            for run in runs:
                os.write(run["main"], piece)
            sent += len(piece)
        elapsed = time.monotonic() - t0
        cpu = [(cpu_ticks(run["proc"].pid) - t) / TICK / elapsed * 100 for run, t in zip(runs, ticks)]
        woke = [(wakeups(run["proc"].pid) - w) / elapsed for run, w in zip(runs, wakes)]
        time.sleep(1)
        stop = True
        reader.join()
        results = {exe: {} for exe in exes}
        for run, c, w in zip(runs, cpu, woke):
            run["proc"].send_signal(signal.SIGINT)
            run["proc"].wait()
            key = run["way"]
            results[run["exe"]][f"cpu % {key}"] = round(c, 2)
            results[run["exe"]][f"wake-ups a second {key}"] = round(w)
            if run["sharing"]:
                results[run["exe"]]["program got / sent"] = f"{run['got']} / {sent}"
                os.close(run["program"])
            os.close(run["main"])
        return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--flood-seconds", type=float, default=10)
    parser.add_argument("--cases", default="flood,unread,nobody,cost")
    parser.add_argument("--rate", type=int, default=6000, help="bytes a second of the cost case (11520 fills a 115200-baud line)")
    parser.add_argument("monitors", nargs="+")
    args = parser.parse_args()
    cases = args.cases.split(",")
    results = {exe: {} for exe in args.monitors}
    for exe in args.monitors:
        if "flood" in cases:
            results[exe]["flood"] = case_flood(exe, args.flood_seconds)
        if "unread" in cases:
            results[exe]["unread"], results[exe]["hang-up"] = case_unread_and_hangup(exe, args.seconds)
        if "nobody" in cases:
            results[exe]["nobody"] = case_nobody(exe, args.seconds)
    if "cost" in cases:
        for exe, values in case_cost(args.monitors, args.seconds, args.rate).items():
            results[exe]["cost"] = values
    for case in ("flood", "unread", "hang-up", "nobody", "cost"):
        if case not in results[args.monitors[0]]:
            continue
        print(case)
        for exe in args.monitors:
            print(f"  {exe}")
            for key, value in results[exe][case].items():
                print(f"    {key}: {value}")


if __name__ == "__main__":
    sys.exit(main())
