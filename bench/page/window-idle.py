#!/usr/bin/python3
"""CPU of the standalone program with its window open and idle, and of the page's processes.

Runs each given standalone program on a virtual display of its own (Xvfb), once with no samples and
once with a generated corpus whose map has about 1500 dots (1489 when measured; restored from the
standalone's saved state), waits until the page has reported ready, the corpus and its map are done and the program
has settled, and then measures for a fixed time, first with the pointer moved off the window, then
with it resting on the page's sphere (whose hover lights it), the CPU of:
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
import os
import shutil
import signal
import tempfile
import time

from standalone_runs import (TICKS, command, cpu_ticks, descendants, fresh_home, load_text, log_lines,
                             move_pointer_away, program_arguments, rest_pointer_on_sphere, running,
                             standalone_settings, start_display, wait_until_started, wait_until_steady,
                             write_corpus)

POINTERS = (("pointer away", move_pointer_away), ("pointer on sphere", rest_pointer_on_sphere))


def measure_span(label, host, corpus, seconds, server, home):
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


def measure(label, program, corpus, seconds, server, display, work):
    """One result per pointer position, from one start of the program."""
    home = fresh_home(work, standalone_settings(corpus) if corpus else None)
    # No sound device, and an empty ALSA configuration: ALSA's plug-ins, where the machine has them,
    # would otherwise look for their sound servers while the program lists its devices.
    env = dict(os.environ, HOME=home, DISPLAY=display, ALSA_CONFIG_PATH="/dev/null")
    with running(program, env) as host:
        wait_until_started(home, corpus)
        results = []
        for pointer, place in POINTERS:
            place(display)
            wait_until_steady(host.pid)
            results.append(dict(measure_span(label, host, corpus, seconds, server, home), pointer=pointer))
        return results


def main():
    args = program_arguments(__doc__.splitlines()[0]).parse_args()
    print(f"cores: {os.cpu_count()}; load before: {load_text()}")
    work = tempfile.mkdtemp(prefix="quorin-window-idle-")
    server, display = start_display()
    try:
        corpus_folder = os.path.join(work, "corpus")
        os.makedirs(corpus_folder)
        corpus = write_corpus(corpus_folder)
        for files in ([], corpus):
            for label, program in args.programs:
                for r in measure(label, program, files, args.seconds, server, display, work):
                    print(f"{r['label']:>8} | {r['corpus']:<16} | {r['pointer']:<17} | host {r['host']:6.1f} % | "
                          f"page processes {r['page']:6.1f} % | together {r['host'] + r['page']:6.1f} % | "
                          f"X server {r['x']:5.1f} % | reloads {r['reloads']} | {r['processes']}", flush=True)
    finally:
        os.killpg(server.pid, signal.SIGTERM)
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"load after: {load_text()}; {args.seconds:g} s per measurement, percent of one core")


if __name__ == "__main__":
    main()
