"""What the benches that run the built standalone program share: a virtual display of their own, a
generated corpus whose map has about 1500 dots, the program's saved state in a fresh home folder,
its log, the pointer, and processor time read from /proc."""
import argparse
import contextlib
import ctypes
import math
import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

TICKS = os.sysconf("SC_CLK_TCK")
# The framework's own base 64 alphabet (MemoryBlock::toBase64Encoding).
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
# The page's stage: the sphere's centre, from the stage's top left, and the stage's height.
SPHERE_CENTRE = (300, 320)
STAGE_HEIGHT = 640


def stat_fields(path):
    """The fields after the command name of a /proc stat file (a process's or a thread's), or None."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split()


def cpu_ticks(pid):
    fields = stat_fields(f"/proc/{pid}/stat")
    return int(fields[11]) + int(fields[12]) if fields else 0


def thread_ticks(pid):
    """{thread id: (name, user + system ticks)} of every thread of the process."""
    threads = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return threads
    for tid in tids:
        fields = stat_fields(f"/proc/{pid}/task/{tid}/stat")
        if fields:
            threads[int(tid)] = (command(f"{pid}/task/{tid}"), int(fields[11]) + int(fields[12]))
    return threads


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = stat_fields(f"/proc/{name}/stat")
            if fields and fields[0] != "Z":
                children.setdefault(int(fields[1]), []).append(int(name))
    found, parents = [], [pid]
    while parents:
        for child in children.get(parents.pop(), []):
            found.append(child)
            parents.append(child)
    return found


def command(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def load_text():
    return " ".join(f"{l:.2f}" for l in os.getloadavg())


def program_arguments(description):
    """A parser of the arguments every such bench takes: --seconds and LABEL=PROGRAM pairs."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("programs", nargs="+", metavar="LABEL=PROGRAM", type=lambda text: text.split("=", 1))
    return parser


@contextlib.contextmanager
def running(program, env):
    """The program started in a session of its own, whose every process ends with the block."""
    host = subprocess.Popen([os.path.abspath(program)], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        yield host
    finally:
        os.killpg(host.pid, signal.SIGKILL)
        host.wait()
        time.sleep(1)


def write_corpus(folder):
    """About ten minutes of varied sound in sixteen files: tones, glides and noise bursts that change
    every few hundred milliseconds, enough frames for the map's 1500 clusters."""
    rng = random.Random(1500)
    rate = 22050
    paths = []
    for index in range(16):
        path = os.path.join(folder, f"take{index:02}.wav")
        samples = []
        while len(samples) < 40 * rate:
            length = int(rate * rng.uniform(0.08, 0.6))
            kind = rng.random()
            f0, f1 = rng.uniform(60, 3000), rng.uniform(60, 3000)
            gain = rng.uniform(0.05, 0.6)
            phase = 0.0
            for n in range(length):
                f = f0 + (f1 - f0) * n / length if kind < 0.6 else f0
                phase += 2 * math.pi * f / rate
                tone = math.sin(phase) + (0.4 * math.sin(3 * phase) if kind < 0.3 else 0)
                noise = rng.uniform(-1, 1) if kind > 0.6 else 0
                samples.append(gain * (0.6 * tone + noise) * math.sin(math.pi * n / length))
        with wave.open(path, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(rate)
            out.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32000)) for s in samples))
        paths.append(path)
    return paths


def standalone_settings(paths, params=None, mute_input=True):
    """The standalone's settings file (~/.config/<program>.settings) with a saved state that lists
    these samples and sets these parameters ({id: value in the parameter's own units}): the plug-in's
    state XML in the framework's binary wrapper, in its own base 64, and whether the wrapper mutes its
    input (its guard against feedback, on until the user unticks it)."""
    files = "".join(f'<File path="{p}" muted="0" soloed="0" selected="0"/>' for p in paths)
    values = "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in params.items()) if params else ""
    tree = f"<QuorinParams>{values}</QuorinParams>" if values else ""
    xml = (f'<?xml version="1.0" encoding="UTF-8"?><QuorinState version="1" presetName="Default">'
           f'{tree}<Corpus>{files}</Corpus></QuorinState>').encode()
    blob = struct.pack("<II", 0x21324356, len(xml)) + xml + b"\0"
    number = int.from_bytes(blob, "little")
    digits = "".join(JUCE_BASE64[(number >> (6 * i)) & 63] for i in range((len(blob) * 8 + 5) // 6))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
            f'  <VALUE name="filterState" val="{len(blob)}.{digits}"/>\n'
            f'  <VALUE name="shouldMuteInput" val="{1 if mute_input else 0}"/>\n</PROPERTIES>\n')


def fresh_home(work, settings_text):
    """A new home folder under work whose standalone settings file holds settings_text (none: no file,
    as at the program's first start)."""
    home = tempfile.mkdtemp(dir=work)
    os.makedirs(os.path.join(home, ".config"))
    if settings_text is not None:
        with open(os.path.join(home, ".config", "Orvelant Vimra.settings"), "w") as f:
            f.write(settings_text)
    return home


def start_display():
    for _ in range(20):
        number = 1000 + random.randrange(30000)
        ready, told = os.pipe()
        server = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(told), "-screen", "0", "1280x1024x24",
                                   "-nolisten", "tcp"], pass_fds=(told,), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(told)
        # The whole line: the server writes the number and its line end apart, and would die of the
        # broken pipe if it were closed between them.
        answer = b""
        while not answer.endswith(b"\n"):
            part = os.read(ready, 64)
            if not part:
                break
            answer += part
        os.close(ready)
        if answer.strip():
            return server, f":{number}"
        server.wait()
    sys.exit("no virtual display started")


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class Display:
    """An Xlib connection to the display, for the pointer and the windows on it."""

    def __init__(self, display):
        self.xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + [ctypes.c_int] * 6
        self.xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                         ctypes.POINTER(ctypes.c_uint)]
        self.xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
        self.xlib.XFree.argtypes = [ctypes.c_void_p]
        self.xlib.XFlush.argtypes = [ctypes.c_void_p]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.connection = self.xlib.XOpenDisplay(display.encode())
        if not self.connection:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.xlib.XDefaultRootWindow(self.connection)

    def close(self):
        self.xlib.XCloseDisplay(self.connection)

    def warp(self, x, y):
        self.xlib.XWarpPointer(self.connection, 0, self.root, 0, 0, 0, 0, x, y)
        self.xlib.XFlush(self.connection)

    def shown_windows(self):
        """(x, y, width, height) of each window shown on the root, in stacking order (the display runs no
        window manager, so the program's top-level window is one of the root's children)."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.xlib.XQueryTree(self.connection, self.root, ctypes.byref(root), ctypes.byref(parent),
                                    ctypes.byref(children), ctypes.byref(count)):
            return []
        boxes = []
        for i in range(count.value):
            attributes = WindowAttributes()
            if self.xlib.XGetWindowAttributes(self.connection, children[i], ctypes.byref(attributes)) and \
                    attributes.map_state == 2:  # IsViewable
                boxes.append((attributes.x, attributes.y, attributes.width, attributes.height))
        if children:
            self.xlib.XFree(children)
        return boxes

    def largest_window(self):
        """(x, y, width, height) of the largest window shown on the root, or None."""
        return max(self.shown_windows(), key=lambda box: box[2] * box[3], default=None)


def move_pointer_away(display):
    """The pointer starts in the middle of the screen, over the window's globe, whose hover lights it."""
    connection = Display(display)
    connection.warp(2, 2)
    connection.close()


def rest_pointer_on_sphere(display):
    """Moves the pointer onto the centre of the page's sphere and leaves it there. The editor fills the
    bottom of the program's window at scale 1 (a bar above it tells of a muted input)."""
    connection = Display(display)
    try:
        window = connection.largest_window()
        if window is None:
            raise RuntimeError("no window of the program on the display")
        x, y, width, height = window
        # Two steps, so the page sees the pointer move within its sphere.
        for dy in (8, 0):
            connection.warp(x + width // 2, y + height - STAGE_HEIGHT + SPHERE_CENTRE[1] + dy)
            time.sleep(0.2)
    finally:
        connection.close()


def log_lines(home):
    try:
        with open(os.path.join(home, ".config", "Orvelant", "Orvelant Vimra", "Log.txt"), errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def wait_for(predicate, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.25)
    raise RuntimeError(f"timed out waiting for {what}")


def wait_until_started(home, corpus):
    """Until the page has reported ready and, with a corpus, the corpus has been built."""
    try:
        wait_for(lambda: any(l.endswith("page ready") for l in log_lines(home)), 120, "the page")
        if corpus:
            wait_for(lambda: any("corpus rebuilt" in l for l in log_lines(home)), 300, "the corpus")
    except RuntimeError as error:
        raise RuntimeError(f"{error}; the program's log: {log_lines(home)[-8:]}") from None


def wait_until_steady(pid):
    """The map is computed after the corpus, on the host's threads: waits until the host's load is
    steady (two 3 s spans within a tenth of a core), which an older build that spins a thread also
    reaches."""
    previous = None
    end = time.time() + 300
    while time.time() < end:
        before = cpu_ticks(pid)
        time.sleep(3)
        busy = (cpu_ticks(pid) - before) / (3 * TICKS)
        if previous is not None and abs(busy - previous) < 0.1:
            return
        previous = busy
