#!/usr/bin/python3
"""CPU time of the page in WebKitGTK (the engine of the Linux web view), as a window showing it
costs the machine: the window's own process (GTK, which also composites the view) and the web
processes WebKitGTK starts, read from /proc over a span of seconds, as a percentage of one core.
Scenes: the placeholder globe alone and idle, the 1500 mock map dots idle (no input: the sphere
turns slowly and the page draws every second frame), and the same with the mock demo running (an
input that swells and fades, hits, heat and ring: every frame drawn).

Several page files (for instance the page another build made, its resources/page/index.html) are
measured side by side: each round shows every scene of every page once, and the medians over the
rounds are printed.

Needs a display: xvfb-run -a -s "-screen 0 1280x1400x24" bench/page/webkit-cpu.py \\
    [--seconds 30] [--rounds 3] [--scale 1] [page.html ...]   (default: the release build's page)
Runs with Debian's Python and its python3-gi and gir1.2-webkit2-4.0 (installed by scripts/install-deps)."""
import argparse
import http.server
import os
import pathlib
import statistics
import threading

# As in webkit-frames.py: without a GPU (Xvfb) the DMA-BUF renderer stalls the page's frames.
os.environ.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.0")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
TICKS = os.sysconf("SC_CLK_TCK")
WARM_UP_SECONDS = 3
SCENES = (("globe only, idle", "", False), ("1500 dots, idle", "", True), ("1500 dots, demo", "?demo", False))


def serve(pages):
    """Serves page file i at /i.html."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            name = self.path.split("?")[0].lstrip("/").removesuffix(".html")
            body = pages[int(name)].read_bytes() if name.isdigit() and int(name) < len(pages) else None
            self.send_response(200 if body else 404)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.end_headers()
            self.wfile.write(body or b"")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def stat_fields(pid):
    """(parent pid, user + system ticks) of a process, or None when it is gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The command name is in parentheses and may hold blanks: the fields start after its end.
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[11]) + int(fields[12])


def descendants(root):
    """Every process below root, found through the parent pids in /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(int(entry))
            if fields:
                parents[int(entry)] = fields[0]
    found, frontier = [], [root]
    while frontier:
        parent = frontier.pop()
        children = [pid for pid, ppid in parents.items() if ppid == parent]
        found += children
        frontier += children
    return found


def ticks(pids):
    total = {}
    for pid in pids:
        fields = stat_fields(pid)
        if fields:
            total[pid] = fields[1]
    return total


def measure(url, seconds, scale, add_files):
    """Shows url in a window for WARM_UP_SECONDS + seconds; returns the percentages of one core
    used in the measured span by this process and by the web processes."""
    view = WebKit2.WebView()
    window = Gtk.Window()
    window.set_default_size(600 * scale, 640 * scale)
    window.add(view)
    window.show_all()
    result = {}

    def on_load(_view, event):
        if event == WebKit2.LoadEvent.FINISHED and add_files:
            view.evaluate_javascript("window.mockAddFiles()", -1, None, None, None, None, None)

    def start():
        result["start"] = (GLib.get_monotonic_time(), ticks([os.getpid()]), ticks(descendants(os.getpid())))
        GLib.timeout_add(int(seconds * 1000), stop)
        return False

    def stop():
        began, own_before, web_before = result["start"]
        elapsed = (GLib.get_monotonic_time() - began) / 1e6
        own_after, web_after = ticks([os.getpid()]), ticks(list(web_before))
        percent = lambda before, after: 100 * sum(after[p] - before[p] for p in after) / TICKS / elapsed
        result["own"], result["web"] = percent(own_before, own_after), percent(web_before, web_after)
        window.destroy()
        Gtk.main_quit()
        return False

    view.connect("load-changed", on_load)
    view.load_uri(url)
    GLib.timeout_add(WARM_UP_SECONDS * 1000, start)
    Gtk.main()
    return result["own"], result["web"]


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("pages", nargs="*", type=pathlib.Path,
                        default=[HERE.parent.parent / "build" / "release" / "resources" / "page" / "index.html"])
    options = parser.parse_args()
    server = serve(options.pages)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    figures = {}
    for _ in range(options.rounds):
        for name, query, with_files in SCENES:
            for index, page in enumerate(options.pages):
                figures.setdefault((name, str(page)), []).append(
                    measure(f"{base}/{index}.html{query}", options.seconds, options.scale, with_files))
    for (name, page), runs in figures.items():
        own, web = statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)
        total = statistics.median(r[0] + r[1] for r in runs)
        print(f"WebKitGTK {600 * options.scale}x{640 * options.scale}, {name}, {page}: window process {own:.1f} %, "
              f"web processes {web:.1f} %, together {total:.1f} % of one core "
              f"(median of {len(runs)} x {options.seconds:.0f} s: {', '.join(f'{r[0] + r[1]:.0f}' for r in runs)})")
