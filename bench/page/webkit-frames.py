#!/usr/bin/python3
"""Frame time of the page in WebKitGTK (the engine of the Linux web view) with the mock demo
running: mean and 95th percentile of the work of each animation frame and the frame period
achieved, as bench/page/chromium-frames.mjs measures them in Chromium.

Needs a display: xvfb-run -a -s "-screen 0 1280x1400x24" bench/page/webkit-frames.py [seconds]
Runs with Debian's Python and its python3-gi and gir1.2-webkit2-4.0 (installed by scripts/install-deps)."""
import functools
import http.server
import json
import os
import pathlib
import sys
import threading

# Without a GPU (Xvfb) WebKitGTK's DMA-BUF renderer stalls the page's animation frames after the
# first; its shared-memory path keeps composited drawing and is what such machines need.
os.environ.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.0")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
# The page as the release build makes it from its sources.
PAGE_DIR = HERE.parent.parent / "build" / "release" / "resources" / "page"


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve():
    handler = functools.partial(QuietHandler, directory=str(PAGE_DIR))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def measure(seconds, scale, composited, results, leave_out=()):
    """One window at the stage size times scale, drawing all but leave_out (see frame-timer.js);
    the page reports through its title."""
    user_content = WebKit2.UserContentManager()
    user_content.add_script(WebKit2.UserScript(
        f"window.__frameLeaveOut = {json.dumps(list(leave_out))};\n" + (HERE / "frame-timer.js").read_text(), WebKit2.UserContentInjectedFrames.TOP_FRAME,
        WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(user_content)
    if not composited:
        view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    window = Gtk.Window()
    window.set_default_size(600 * scale, 640 * scale)
    window.add(view)
    window.show_all()

    def on_title(*_):
        title = view.get_title() or ""
        if title.startswith("{"):
            results.append((scale, composited, leave_out, json.loads(title)))
            window.destroy()
            Gtk.main_quit()

    def collect():
        view.evaluate_javascript("document.title = JSON.stringify(window.__frameSummary(60))", -1, None, None, None,
                                 None, None)
        return False

    view.connect("notify::title", on_title)
    view.load_uri(f"http://127.0.0.1:{server.server_address[1]}/index.html?demo")
    GLib.timeout_add(int(seconds * 1000), collect)
    Gtk.main()


def brief(s):
    return f"{s['mean']:.2f}/{s['p95']:.2f}"


def fmt(s):
    return f"{s['mean']:.2f} ms mean, {s['p95']:.2f} ms p95 over {s['frames']} frames"


if __name__ == "__main__":
    duration = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    server = serve()
    results = []
    for window_scale in (1, 2):
        for with_compositing in (True, False):
            measure(duration, window_scale, with_compositing, results)
    # What dominates: the stage size again without the dots' squares, and without the gradients.
    for parts in (("squares",), ("gradients",)):
        measure(duration, 1, True, results, parts)
    for window_scale, with_compositing, parts, r in results:
        mode = "composited" if with_compositing else "not composited"
        without = f" without {', '.join(parts)}" if parts else ""
        print(f"WebKitGTK {600 * window_scale}x{640 * window_scale} {mode}{without} ({r['dots']} dots): "
              f"work {fmt(r['work'])} (script {brief(r['script'])}, raster {brief(r['raster'])}); "
              f"period {fmt(r['period'])}")
