#!/usr/bin/python3
"""CPU of the standalone program with its window open and idle, and of the page's processes.

Runs each given standalone program on a virtual display of its own (Xvfb), once with no samples and
once with a generated corpus whose map has about 1500 dots (1489 when measured; restored from the
standalone's saved state), waits until the page has reported ready, the corpus and its map are done and the program
has settled, moves the pointer off the window, and then measures for a fixed time the CPU of:
  - the program's own process (the plug-in's host),
  - every process it started (the page's process tree: the page program or the framework's forked
    web view, and WebKit's processes),
  - the X server, for context.
Figures are percent of one core. Several programs (a build before and after a change) are measured
in one run, alternating, with the core count and the load before and after, so they can be set side
by side. Usage, from the source folder:

    bench/page/window-idle.py [--seconds 30] LABEL=PROGRAM [LABEL=PROGRAM ...]

for instance: bench/page/window-idle.py "after=build/release/Standalone/Orvelant Vimra" "before=..."
"""
import argparse
import math
import os
import random
import shutil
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


def stat_fields(pid):
    """The fields after the command name of /proc/<pid>/stat, or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split()


def cpu_ticks(pid):
    fields = stat_fields(pid)
    return int(fields[11]) + int(fields[12]) if fields else 0


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = stat_fields(name)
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


def standalone_state(paths):
    """The standalone's saved state with this sample list, as the framework stores it in
    ~/.config/<program>.settings: the plug-in's state XML in the framework's binary wrapper, in its
    own base 64."""
    files = "".join(f'<File path="{p}" muted="0" soloed="0" selected="0"/>' for p in paths)
    xml = f'<?xml version="1.0" encoding="UTF-8"?><QuorinState version="1" presetName="Default"><Corpus>{files}</Corpus></QuorinState>'.encode()
    blob = struct.pack("<II", 0x21324356, len(xml)) + xml + b"\0"
    number = int.from_bytes(blob, "little")
    digits = "".join(JUCE_BASE64[(number >> (6 * i)) & 63] for i in range((len(blob) * 8 + 5) // 6))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
            f'  <VALUE name="filterState" val="{len(blob)}.{digits}"/>\n</PROPERTIES>\n')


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


def move_pointer_away(display):
    """The pointer starts in the middle of the screen, over the window's globe, whose hover lights it."""
    import ctypes
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + [ctypes.c_int] * 6
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.encode())
    xlib.XWarpPointer(connection, 0, xlib.XDefaultRootWindow(connection), 0, 0, 0, 0, 2, 2)
    xlib.XCloseDisplay(connection)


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


def measure(label, program, corpus, seconds, server, display, work):
    home = tempfile.mkdtemp(dir=work)
    os.makedirs(os.path.join(home, ".config"))
    if corpus:
        with open(os.path.join(home, ".config", "Orvelant Vimra.settings"), "w") as f:
            f.write(standalone_state(corpus))
    env = dict(os.environ, HOME=home, DISPLAY=display)
    host = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_for(lambda: any(l.endswith("page ready") for l in log_lines(home)), 120, "the page")
        if corpus:
            wait_for(lambda: any("corpus rebuilt" in l for l in log_lines(home)), 300, "the corpus")
        move_pointer_away(display)
        # The map is computed after the corpus, on the host's threads: wait until the host's load is
        # steady (two 3 s spans within a tenth of a core), which an older build that spins a
        # thread also reaches.
        previous = None
        end = time.time() + 300
        while time.time() < end:
            before = cpu_ticks(host.pid)
            time.sleep(3)
            busy = (cpu_ticks(host.pid) - before) / (3 * TICKS)
            if previous is not None and abs(busy - previous) < 0.1:
                break
            previous = busy
        reloads_before = sum("page reloaded" in l for l in log_lines(home))
        tree = descendants(host.pid)
        start = {pid: cpu_ticks(pid) for pid in [host.pid, server.pid] + tree}
        time.sleep(seconds)
        tree_after = descendants(host.pid)
        end_ticks = {pid: cpu_ticks(pid) for pid in [host.pid, server.pid] + tree_after}
        spent = lambda pids: sum(max(0, end_ticks.get(p, 0) - start.get(p, 0)) for p in pids)
        percent = lambda ticks: 100.0 * ticks / (TICKS * seconds)
        return {
            "label": label,
            "corpus": "~1500-dot corpus" if corpus else "no corpus",
            "host": percent(spent([host.pid])),
            "page": percent(spent(set(tree) | set(tree_after))),
            "x": percent(spent([server.pid])),
            "processes": ", ".join(sorted(command(p) for p in tree_after)),
            "reloads": sum("page reloaded" in l for l in log_lines(home)) - reloads_before,
        }
    finally:
        os.killpg(host.pid, signal.SIGKILL)
        host.wait()
        time.sleep(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("programs", nargs="+", metavar="LABEL=PROGRAM")
    args = parser.parse_args()
    programs = [p.split("=", 1) for p in args.programs]
    print(f"cores: {os.cpu_count()}; load before: {' '.join(f'{l:.2f}' for l in os.getloadavg())}")
    work = tempfile.mkdtemp(prefix="quorin-window-idle-")
    server, display = start_display()
    try:
        corpus_folder = os.path.join(work, "corpus")
        os.makedirs(corpus_folder)
        corpus = write_corpus(corpus_folder)
        results = []
        for files in ([], corpus):
            for label, program in programs:
                results.append(measure(label, os.path.abspath(program), files, args.seconds, server, display, work))
                r = results[-1]
                print(f"{r['label']:>8} | {r['corpus']:<16} | host {r['host']:6.1f} % | page processes "
                      f"{r['page']:6.1f} % | together {r['host'] + r['page']:6.1f} % | X server {r['x']:5.1f} % | "
                      f"reloads {r['reloads']} | {r['processes']}", flush=True)
    finally:
        os.killpg(server.pid, signal.SIGTERM)
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"load after: {' '.join(f'{l:.2f}' for l in os.getloadavg())}; {args.seconds:g} s per measurement, "
          "percent of one core")


if __name__ == "__main__":
    main()
