#!/usr/bin/env python3
"""A radio on the network, through quarlo-monitor --net, beside the same
radio on a serial port; civsim plays both. Each monitor given runs every
case, in one run, so that two builds are compared side by side:

  latency  a program that knows only serial ports sends a request (read the
           frequency) and waits for the answer, N times: through
           quarlo-monitor --net --share to civsim's network radio, and,
           taking turns with it, straight to civsim's serial radio (a USB
           port: no echo). civsim answers at once (--answer-delay 0), its
           serial radio at 115200 Bd both ways, its network radio as fast
           as the network carries the bytes (a real radio's LAN port has
           no line speed): the difference is what Quarlo's relay costs
           less the 1.5 ms that request and answer take on the serial line.
           Median, 99th percentile and largest, in ms, and what the
           network adds;
  scope    the IC-705's scope stream (ten sweeps a second, each one long
           frame over the network), turned on by quarlo-monitor --net, and
           beside it the same from another civsim's serial port into a
           monitor there (eleven frames a sweep): CPU % of a core over
           --seconds (utime + stime from /proc);
  lossy    the issue of a long run on a lossy network: every monitor given
           at the same time (side by side, sharing the machine's load),
           each with a civsim IC-705 of its own on the network with
           --net-loss (3 % unless --loss), quarlo-monitor --net --share,
           a program polling the frequency (03) five times a second
           through the share, the scope turned on through the share too:
           each monitor's CPU % of a core minute by minute and over the
           run (--seconds), its wake-ups a second minute by minute, its VmRSS at start and end, requests answered
           and sweeps shown;
  memory   frames through the client both ways: the program keeps a few
           requests on their way through the share and civsim answers each,
           until --frames frames have passed (requests and answers): the
           monitor's VmRSS along the way and its VmHWM at the end.

Usage: net_load.py [--cases latency,scope,memory,lossy] [--requests N]
                   [--seconds S] [--loss PERCENT] [--frames F]
                   CIVSIM MONITOR [MONITOR...]
"""
import argparse, os, re, select, signal, subprocess, sys, tempfile, termios, time, tty

from share_load import TICK, cpu_ticks, proc_value, wakeups  # what a process costs, read from /proc

REQUEST = bytes.fromhex("FEFE94E003FD")


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[4] = attrs[5] = termios.B115200
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


class Process:
    """A program whose standard error goes to a file, read for a line."""

    def __init__(self, args, home, name, env=None):
        self.err = open(os.path.join(home, name + ".err"), "w+")
        self.out = open(os.path.join(home, name + ".out"), "w+")
        full = dict(os.environ, XDG_CONFIG_HOME=home, QUARLO_PASSWORD="secret", **(env or {}))
        self.proc = subprocess.Popen(args, stdout=self.out, stderr=self.err, env=full)
        self.pid = self.proc.pid

    def wait_for(self, pattern, which="err", limit=10):
        f = self.err if which == "err" else self.out
        end = time.monotonic() + limit
        while time.monotonic() < end:
            f.seek(0)
            m = re.search(pattern, f.read())
            if m:
                return m
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        f.seek(0)
        raise RuntimeError(f"{self.proc.args[0]}: no '{pattern}' within {limit} s: {f.read()[-2000:]}")

    def close(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        self.out.close()


def civsim(exe, home, name, args):
    p = Process([exe] + args, home, name)
    return p, p.wait_for(r"network -> ([0-9.:]+)\n" if "--net-listen" in args else r"COM\d -> (\S+)\n", "out")[1]


def monitor_net(exe, home, host, extra):
    m = Process([exe, "--net", host, "--user", "op"] + extra, home, "monitor")
    m.wait_for("sharing" if "--share" in extra else "connected to")
    return m


class Answers:
    """Reads the radio's answers (FE FE E0 94 ... FD) from a descriptor."""

    def __init__(self, fd):
        self.fd, self.buf = fd, b""

    def next(self, limit=2.0):
        end = time.monotonic() + limit
        while True:
            at = self.buf.find(b"\xFD")
            if at >= 0:
                frame, self.buf = self.buf[:at + 1], self.buf[at + 1:]
                if frame.startswith(b"\xFE\xFE\xE0\x94"):
                    return True
                continue
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return False
            try:
                self.buf += os.read(self.fd, 4096)
            except BlockingIOError:
                pass


def percentiles(values):
    v = sorted(values)
    if not v:
        return "no answers"
    pick = lambda q: v[min(len(v) - 1, int(q * len(v)))]
    return {"p50": round(pick(0.5), 3), "p99": round(pick(0.99), 3), "max": round(v[-1], 3)}


def case_latency(sim, exe, requests):
    with tempfile.TemporaryDirectory() as home:
        # The serial radio at its own 115200 Bd both ways.
        quiet = ["--radio", "94@115200", "--no-tune", "--no-transceive", "--answer-delay", "0"]
        serial, device = civsim(sim, home, "serial", ["--port", "2", "--no-echo"] + quiet)
        network, host = civsim(sim, home, "network", ["--port", "3", "--net-listen", "0", "--user", "op"] + quiet)
        link = os.path.join(home, "civ-share")
        m = monitor_net(exe, home, host, ["--share", link])
        direct, shared = open_raw(device), open_raw(link)
        paths = {"serial": (direct, Answers(direct), []), "network": (shared, Answers(shared), [])}
        missing = {name: 0 for name in paths}
        for i in range(requests):
            for name, (fd, answers, times) in paths.items():
                t0 = time.perf_counter()
                os.write(fd, REQUEST)
                if answers.next():
                    times.append((time.perf_counter() - t0) * 1000)
                else:
                    missing[name] += 1
        for fd, _, _ in paths.values():
            os.close(fd)
        m.close(signal.SIGINT)
        serial.close()
        network.close()
        result = {name: percentiles(times) for name, (_, _, times) in paths.items()}
        if all(isinstance(r, dict) for r in result.values()):
            result["network - serial"] = {k: round(result["network"][k] - result["serial"][k], 3) for k in ("p50", "p99", "max")}
        result["unanswered"] = missing
        return result


def case_scope(sim, exe, seconds):
    with tempfile.TemporaryDirectory() as home:
        radio = ["--radio", "A4@115200", "--no-echo", "--no-tune", "--no-transceive"]
        serial_sim, _ = civsim(sim, home, "serial-sim", ["--port", "2"] + radio)
        net_sim, host = civsim(sim, home, "net-sim", ["--port", "3", "--net-listen", "0", "--user", "op"] + radio)
        # Each monitor turns its radio's scope on and watches it.
        scope_on = ["--send", "FE FE A4 E0 27 11 01 FD", "--wait", f"{seconds + 10}s"]
        net = monitor_net(exe, home, host, scope_on)
        serial = Process([exe, "--port", "COM2", "--speed", "115200"] + scope_on, home, "serial-monitor")
        time.sleep(2)
        t0 = time.monotonic()
        c0 = [cpu_ticks(p.pid) for p in (net, serial)]
        time.sleep(seconds)
        elapsed = time.monotonic() - t0
        cpu = [(cpu_ticks(p.pid) - c) / TICK / elapsed * 100 for p, c in zip((net, serial), c0)]
        net.close(signal.SIGINT)
        serial.close(signal.SIGINT)
        with open(os.path.join(home, "monitor.out")) as f:
            net_sweeps = sum(1 for line in f if "scope 1/1 " in line)
        with open(os.path.join(home, "serial-monitor.out")) as f:
            serial_sweeps = sum(1 for line in f if "scope 1/11 " in line)
        serial_sim.close()
        net_sim.close()
        return {"cpu % --net": round(cpu[0], 2), "cpu % serial port": round(cpu[1], 2),
                "sweeps shown --net / serial": f"{net_sweeps} / {serial_sweeps} in about {round(elapsed + 2)} s"}


SCOPE_ON = bytes.fromhex("FEFEA4E0271101FD")
POLL = bytes.fromhex("FEFEA4E003FD")


def case_lossy(sim, exes, seconds, loss):
    """Every monitor at once, each on a lossy network radio of its own."""
    with tempfile.TemporaryDirectory() as top:
        runs = []
        for i, exe in enumerate(exes):
            home = os.path.join(top, str(i))
            os.makedirs(home)
            radio = ["--radio", "A4", "--no-echo", "--no-tune", "--no-transceive"]
            sim_p, host = civsim(sim, home, "net-sim", ["--port", "3", "--net-listen", "0", "--user", "op",
                                                        "--net-loss", str(loss)] + radio)
            link = os.path.join(home, "civ-share")
            m = monitor_net(exe, home, host, ["--share", link])
            fd = open_raw(link)
            os.write(fd, SCOPE_ON)
            runs.append({"exe": exe, "sim": sim_p, "monitor": m, "fd": fd, "buf": b"", "asked": 0, "answered": 0,
                         "rss0": proc_value(m.pid, "status", "VmRSS"), "minutes": [], "wakeups": []})
        t0 = time.monotonic()
        for r in runs:
            r["c0"] = r["cmark"] = cpu_ticks(r["monitor"].pid)
            r["wmark"] = wakeups(r["monitor"].pid)
        mark, next_poll = t0, t0
        while True:
            now = time.monotonic()
            if now - t0 >= seconds:
                break
            if now >= next_poll:
                for r in runs:
                    os.write(r["fd"], POLL)
                    r["asked"] += 1
                next_poll += 0.2
            if now - mark >= 60:
                for r in runs:
                    c = cpu_ticks(r["monitor"].pid)
                    r["minutes"].append(round((c - r["cmark"]) / TICK / (now - mark) * 100, 2))
                    r["cmark"] = c
                    w = wakeups(r["monitor"].pid)
                    r["wakeups"].append(round((w - r["wmark"]) / (now - mark)))
                    r["wmark"] = w
                mark = now
            ready = select.select([r["fd"] for r in runs], [], [], max(0.0, min(next_poll, t0 + seconds) - now))[0]
            for r in runs:
                if r["fd"] in ready:
                    try:
                        r["buf"] += os.read(r["fd"], 65536)
                    except BlockingIOError:
                        pass
                    # An answer to the poll: FE FE E0 A4 03 <5 bytes> FD.
                    r["answered"] += r["buf"].count(b"\xFE\xFE\xE0\xA4\x03")
                    r["buf"] = r["buf"][-4:]
        elapsed = time.monotonic() - t0
        results = []
        for r in runs:
            m = r["monitor"]
            cpu = (cpu_ticks(m.pid) - r["c0"]) / TICK / elapsed * 100
            rss1 = proc_value(m.pid, "status", "VmRSS")
            os.close(r["fd"])
            m.close(signal.SIGINT)
            r["sim"].close()
            with open(os.path.join(os.path.dirname(m.err.name), "monitor.out")) as f:
                sweeps = sum(1 for line in f if "scope 1/1 " in line)
            results.append((r["exe"], {"seconds": round(elapsed), "cpu % over the run": round(cpu, 2),
                                       "cpu % minute by minute": " ".join(map(str, r["minutes"])),
                                       "wake-ups a second, minute by minute": " ".join(map(str, r["wakeups"])),
                                       "VmRSS kB start, end": f"{r['rss0']}, {rss1}",
                                       "polls answered": f"{min(r['answered'], r['asked'])} of {r['asked']}",
                                       "sweeps shown": sweeps}))
        return results


def case_memory(sim, exe, frames):
    with tempfile.TemporaryDirectory() as home:
        network, host = civsim(sim, home, "network", ["--port", "3", "--radio", "94@115200", "--no-tune", "--no-transceive",
                                                      "--answer-delay", "0", "--net-listen", "0", "--user", "op"])
        link = os.path.join(home, "civ-share")
        m = monitor_net(exe, home, host, ["--share", link])
        fd = open_raw(link)
        answers = Answers(fd)
        rss, done, on_way, t0, lost = [], 0, 0, time.monotonic(), 0
        step = frames // 10
        while done < frames:
            while on_way < 8:
                os.write(fd, REQUEST)
                on_way += 1
            if answers.next(limit=2.0):
                on_way -= 1
            else:
                lost += on_way
                on_way = 0
            done += 2
            if done % step == 0:
                rss.append(proc_value(m.pid, "status", "VmRSS"))
        elapsed = time.monotonic() - t0
        peak = proc_value(m.pid, "status", "VmHWM")
        os.close(fd)
        m.close(signal.SIGINT)
        network.close()
        return {"frames": done, "seconds": round(elapsed, 1), "VmRSS kB every tenth": " ".join(map(str, rss)),
                "VmHWM kB": peak, "requests unanswered": lost}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", default="latency,scope,memory")
    parser.add_argument("--requests", type=int, default=2000)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--frames", type=int, default=1000000)
    parser.add_argument("--loss", type=float, default=3)
    parser.add_argument("civsim")
    parser.add_argument("monitors", nargs="+")
    args = parser.parse_args()
    cases = args.cases.split(",")
    for case in cases:
        print(case)
        if case == "lossy":
            for exe, result in case_lossy(args.civsim, args.monitors, args.seconds, args.loss):
                print(f"  {exe}")
                for key, value in result.items():
                    print(f"    {key}: {value}")
            sys.stdout.flush()
            continue
        for exe in args.monitors:
            if case == "latency":
                result = case_latency(args.civsim, exe, args.requests)
            elif case == "scope":
                result = case_scope(args.civsim, exe, args.seconds)
            elif case == "memory":
                result = case_memory(args.civsim, exe, args.frames)
            else:
                raise SystemExit(f"no case {case}")
            print(f"  {exe}")
            for key, value in result.items():
                print(f"    {key}: {value}")
            sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
