"""The programs under test, each on a pseudo-terminal of its own linked as
COM5, and what a process costs: CPU, memory, system calls."""
import os
import pty
import shutil
import signal
import subprocess
import time
import tty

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
