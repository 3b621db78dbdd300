#!/usr/bin/env python3
"""Start-up of the desktop app, from launch to the painted page.

    bench/startup.py [--floor] [BINARY ...] [LAUNCHES]
                                     default: build/default/shell/app/orvane, 9

With several binaries (A/B, or the app against the floor) the launches take
turns, A B A B ..., so a busy machine weighs on each alike; each binary gets
its own lines and medians. --floor adds the floor as the last binary:
bench/startup_floor.c, the least GTK + WebKitGTK program that shows the same
page (ui/index.html from disk), compiled for the run with cc and pkg-config
(gtk+-3.0, webkit2gtk-4.0): what the toolkit allows on this machine at best.

Starts Xvfb (black root, 1280x1024), launches the real binary LAUNCHES times
(default 9, after one uncounted launch that fills a fresh home folder) and
grabs the screen about every 15 ms. For each launch it notes, counted from the
launch:
  window   the first grab with the window on the screen (anything not black);
  webproc  when the WebKit web process below the app exists (from /proc);
  painted  the first grab showing the page: its background (#F8FAFC) and its
           accent blue (#2563EB), as the app's screen test looks for them;
  blank    how long the window showed something other than the page before
           that (a grey or white area), and the colour that covered most of it;
  other    the most pixels of any grab before the page showed that were
           neither the black root nor the page's background, and their main
           colour (the in-window menu bar is always there: about 14,000 px);
  cpu      CPU seconds the app and the processes below it (web, network) had
           used when the page showed: unlike the times, hardly changed by a
           busy machine, so it tells what a quiet one would reach.
Prints one line per launch and the medians, and the load average at the
start and the end. Needs Xvfb and libX11 (--floor: a C compiler and the GTK 3
and WebKitGTK development files).
"""
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 1280, 1024
PAGE_BACKGROUND = 0xF8FAFC
PAGE_ACCENT = 0x2563EB
POLL_SECONDS = 0.015
DEADLINE_SECONDS = 60


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_char)),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


class Screen:
    """Grabs of the root window of one X display, as bytes of BGRX pixels."""

    def __init__(self, display_name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage = None  # a macro in Xlib; XFree on both parts instead
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display_name}")
        self.root = self.x.XDefaultRootWindow(self.display)

    def grab(self):
        image = self.x.XGetImage(self.display, self.root, 0, 0, WIDTH, HEIGHT, 0xFFFFFFFF, 2)
        if not image:
            raise RuntimeError("XGetImage failed")
        size = image.contents.bytes_per_line * image.contents.height
        data = ctypes.string_at(image.contents.data, size)
        self.x.XFree(image.contents.data)
        self.x.XFree(image)
        return data


def pixels_of(grab, rgb):
    """Pixels of one colour (3 bytes of BGR, any fourth byte)."""
    return grab.count(bytes([rgb & 0xFF, (rgb >> 8) & 0xFF, rgb >> 16]))


def dominant_colour(grab):
    """The most common non-black colour, from a sample of the pixels."""
    counts = {}
    for at in range(0, len(grab) - 4, 4 * 97):
        pixel = grab[at:at + 3]
        if pixel != b"\0\0\0":
            counts[pixel] = counts.get(pixel, 0) + 1
    if not counts:
        return "-"
    b, g, r = max(counts, key=counts.get)
    return f"#{r:02X}{g:02X}{b:02X}"


def other_colours(grab):
    """Pixels neither black nor the page's background, and their main colour."""
    background = bytes([PAGE_BACKGROUND & 0xFF, (PAGE_BACKGROUND >> 8) & 0xFF, PAGE_BACKGROUND >> 16])
    count = len(grab) // 4 - grab.count(b"\0\0\0\0") - pixels_of(grab, PAGE_BACKGROUND)
    counts = {}
    for at in range(0, len(grab) - 4, 4 * 31):
        pixel = grab[at:at + 3]
        if pixel != b"\0\0\0" and pixel != background:
            counts[pixel] = counts.get(pixel, 0) + 1
    if not counts:
        return count, "-"
    b, g, r = max(counts, key=counts.get)
    return count, f"#{r:02X}{g:02X}{b:02X}"


def processes_below(pid):
    """The process ids below `pid` (any depth), with their command names."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
            parents[int(entry)] = (int(text[text.rindex(")") + 2:].split()[1]),
                                   text[text.index("(") + 1:text.rindex(")")])
        except (OSError, ValueError):
            continue
    below = {}
    for child, (parent, comm) in parents.items():
        node = parent
        while node > 1 and node in parents:
            if node == pid:
                below[child] = comm
                break
            node = parents[node][0]
    return below


def web_process_below(pid):
    return any(comm.startswith("WebKitWebProces") for comm in processes_below(pid).values())


def cpu_seconds(pid):
    """User + system CPU seconds of `pid` ("app") and of the processes below
    it, by kind: "web", "net" (WebKit's) and "other"."""
    ticks = os.sysconf("SC_CLK_TCK")
    seconds = {"app": 0.0, "web": 0.0, "net": 0.0, "other": 0.0}
    for process, comm in [(pid, None), *processes_below(pid).items()]:
        kind = ("app" if comm is None else "web" if comm.startswith("WebKitWebProces")
                else "net" if comm.startswith("WebKitNetworkPr") else "other")
        try:
            with open(f"/proc/{process}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            seconds[kind] += (int(fields[11]) + int(fields[12])) / ticks
        except (OSError, ValueError, IndexError):
            continue
    return seconds


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-br",
         "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not take a display")
    return xvfb, f":{number}"


def launch(binary, env, screen):
    started = time.monotonic()
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    window = webproc = painted = first_blank = cpu = None
    blank_colour = other_colour = "-"
    other = 0
    try:
        while time.monotonic() - started < DEADLINE_SECONDS:
            grab = screen.grab()
            now = time.monotonic() - started
            shown = len(grab) // 4 - grab.count(b"\0\0\0\0")
            if webproc is None and web_process_below(app.pid):
                webproc = now
            if shown > 10000:
                if window is None:
                    window = now
                if pixels_of(grab, PAGE_BACKGROUND) > 5000 and pixels_of(grab, PAGE_ACCENT) > 300:
                    painted = now
                    cpu = cpu_seconds(app.pid)
                    break
                count, colour = other_colours(grab)
                if count > other:
                    other, other_colour = count, colour
                if first_blank is None:
                    first_blank = now
                    blank_colour = dominant_colour(grab)
            if app.poll() is not None:
                raise RuntimeError(f"the app ended with status {app.returncode} before its page showed")
            time.sleep(POLL_SECONDS)
    finally:
        os.killpg(app.pid, signal.SIGTERM)
        try:
            app.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(app.pid, signal.SIGKILL)
            app.wait()
    if painted is None:
        raise RuntimeError(f"the page did not show within {DEADLINE_SECONDS} s")
    blank = painted - first_blank if first_blank is not None else 0.0
    return {"window": window, "webproc": webproc, "painted": painted, "blank": blank,
            "colour": blank_colour, "other": other, "other_colour": other_colour, "cpu": cpu}


def cpu_text(seconds):
    return (f"{sum(seconds.values()):5.2f} = {seconds['app']:.2f} + {seconds['web']:.2f}"
            f" + {seconds['net']:.2f} + {seconds['other']:.2f}")


def print_launch(label, result):
    print(f"{label:>8}  {result['window']:8.2f}  {result['webproc'] or float('nan'):13.2f}"
          f"  {result['painted']:9.2f}  {result['blank']:7.2f}  {result['colour']:>7}"
          f"  {result['other']:8d} {result['other_colour']:>7}  {cpu_text(result['cpu'])}")


def print_medians(label, results):
    median = lambda key: statistics.median(r[key] for r in results if r[key] is not None)
    print(f"{label:>8}  {median('window'):8.2f}  {median('webproc'):13.2f}  {median('painted'):9.2f}"
          f"  {median('blank'):7.2f}  {'':>7}  {max(r['other'] for r in results):8d} {'(max)':>7}"
          f"  {cpu_text({k: statistics.median(r['cpu'][k] for r in results) for k in results[0]['cpu']})}")


def build_floor(folder):
    """bench/startup_floor.c compiled into `folder`; its path."""
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.0"],
                           check=True, capture_output=True, text=True).stdout.split()
    binary = os.path.join(folder, "startup_floor")
    subprocess.run(["cc", "-O2", "-o", binary, os.path.join(HERE, "startup_floor.c"), *flags],
                   check=True)
    return binary


def main():
    default = os.path.join(HERE, "..", "build", "default", "shell", "app", "orvane")
    arguments = sys.argv[1:]
    floor = "--floor" in arguments
    arguments = [a for a in arguments if a != "--floor"]
    launches = 9
    if arguments and arguments[-1].isdigit():
        launches = int(arguments.pop())
    binaries = [os.path.abspath(b) for b in arguments] or [os.path.abspath(default)]
    for binary in binaries:
        if not os.access(binary, os.X_OK):
            print(f"startup.py: no binary at {binary}\n{__doc__}", file=sys.stderr)
            return 2
    home = tempfile.mkdtemp(prefix="orvane-bench-startup-")
    xvfb = None
    try:
        if floor:
            binaries.append(build_floor(home))
        xvfb, display = start_xvfb()
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")}
        env.update(DISPLAY=display, HOME=home)
        # The floor's page, painted the way the app paints it (no GL compositor).
        env.setdefault("ORVANE_FLOOR_PAGE",
                       "file://" + os.path.abspath(os.path.join(HERE, "..", "ui", "index.html")))
        env.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
        screen = Screen(display)
        names = {binary: chr(ord("A") + i) for i, binary in enumerate(binaries)}
        with open("/proc/loadavg") as load:
            print(f"Start-up on Xvfb {display}; load average {load.read().split()[0]}")
        for binary, name in names.items():
            print(f"  {name} = {binary}")
        print("  launch  window s  web process s  painted s  blank s   colour  other px  colour  cpu s = app + web + net + other")
        results = {binary: [] for binary in binaries}
        for binary in binaries:
            launch(binary, env, screen)  # fills the fresh home folder; not counted
        for number in range(1, launches + 1):
            for binary in binaries:
                result = launch(binary, env, screen)
                results[binary].append(result)
                print_launch(f"{names[binary]}{number}", result)
        for binary in binaries:
            print_medians(f"median {names[binary]}", results[binary])
        with open("/proc/loadavg") as load:
            print(f"load average at the end {load.read().split()[0]}")
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
