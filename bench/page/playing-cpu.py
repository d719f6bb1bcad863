#!/usr/bin/python3
"""Processor time of the standalone program's threads while it plays, thread by thread.

Runs each given standalone program on a virtual display of its own (Xvfb) with a sound server of its
own (PulseAudio without a sound card: a silent output, and an input fed in real time with the
generated corpus itself, looped), its input unmuted, the settings of the "Linear Precision" preset
with "Particles" at each given count, and a corpus whose map has about 1500 dots (restored from the
standalone's saved state). Once the page has reported ready, the corpus and its map are done, the
pointer is off the window and the program has settled, it reads every thread's processor time from
/proc/<pid>/task over a fixed span:
  - message thread: the program's main thread (its thread id is the process id), which runs the
    editor's timer and the page's events,
  - worker: "Quorin Worker", which runs the hops and takes part in their filter loops,
  - pools: the workers of the engine and analysis pools, which run the rest of those loops,
  - rest: every other thread (the audio device's, the framework's timer, the page's server),
  - by the program's name: every thread that carries the program's own name, as a list of threads by
    name shows them: the message thread and, in a build whose pools go unnamed, the pools' workers.
Figures are percent of one core. Several programs (a build before and after a change) are measured in
one run, alternating, with the core count and the load before and after.

Needs Xvfb and the Debian packages pulseaudio and libasound2-plugins (ALSA's PulseAudio plug-in), which
scripts/install-deps leaves out: with ALSA's plug-ins installed, every ALSA program of the machine looks
for their sound servers when it lists its devices. The programs measured here read an ALSA
configuration of the bench's own, which names only its server. Usage, from the source folder:

    bench/page/playing-cpu.py [--seconds 30] [--particles 1000,10000] LABEL=PROGRAM [LABEL=PROGRAM ...]
"""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import wave

from standalone_runs import (TICKS, command, fresh_home, load_text, log_lines, move_pointer_away,
                             program_arguments, running, standalone_settings, start_display, thread_ticks,
                             wait_for, wait_until_started, wait_until_steady, write_corpus)

PRESET = pathlib.Path(__file__).resolve().parents[2] / "resources" / "presets" / "Linear Precision.json"
INPUT_RATE = 22050
CHUNK_SECONDS = 0.02
# The whole ALSA configuration of the programs measured: one device, the bench's sound server.
ALSA_CONFIG = ('pcm.!default { type pulse hint { show on description "The bench\'s sound server" } }\n'
               "ctl.!default { type pulse }\n")


class SoundServer:
    """A PulseAudio server of its own in folder: a null sink as the output and a pipe source as the
    input, which a thread feeds with samples (16-bit mono at INPUT_RATE) at the pace of real time."""

    def __init__(self, folder, samples):
        os.makedirs(folder)
        self.socket = os.path.join(folder, "socket")
        self.alsa_config = os.path.join(folder, "alsa.conf")
        with open(self.alsa_config, "w") as f:
            f.write(ALSA_CONFIG)
        fifo = os.path.join(folder, "input")
        script = os.path.join(folder, "server.pa")
        with open(script, "w") as f:
            f.write(f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1\n"
                    "load-module module-null-sink sink_name=silent rate=48000\n"
                    f"load-module module-pipe-source source_name=input file={fifo} format=s16le "
                    f"rate={INPUT_RATE} channels=1\n"
                    "set-default-sink silent\nset-default-source input\n")
        self.log = open(os.path.join(folder, "server.log"), "w")
        env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=folder)
        self.process = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--disallow-exit", "--use-pid-file=no", "-F", script], env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                        start_new_session=True)
        wait_for(lambda: os.path.exists(self.socket) and os.path.exists(fifo), 30, "the sound server")
        self.stopping = False
        self.feeder = threading.Thread(target=self.feed, args=(fifo, samples), daemon=True)
        self.feeder.start()

    def feed(self, fifo, samples):
        chunk = int(INPUT_RATE * CHUNK_SECONDS) * 2
        try:
            with open(fifo, "wb", buffering=0) as out:
                due = time.monotonic()
                at = 0
                while not self.stopping:
                    out.write(samples[at:at + chunk])
                    at = (at + chunk) % (len(samples) - chunk)
                    due += CHUNK_SECONDS
                    time.sleep(max(0.0, due - time.monotonic()))
        except OSError:
            pass  # the server has ended

    def stop(self):
        self.stopping = True
        os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait()
        self.log.close()


def input_samples(paths):
    data = b""
    for path in paths:
        with wave.open(path) as f:
            data += f.readframes(f.getnframes())
    return data


def preset_params(particles):
    with open(PRESET) as f:
        params = json.load(f)["params"]
    params["particles"] = particles
    return params


def thread_kind(tid, name, pid, program_name):
    if tid == pid:
        return "message"
    if name == "Quorin Worker":
        return "worker"
    if name.startswith("Quorin Pool") or name == program_name:
        return "pools"
    return "rest"


def measure(label, program, corpus, particles, seconds, display, sound, work):
    home = fresh_home(work, standalone_settings(corpus, preset_params(particles), mute_input=False))
    env = dict(os.environ, HOME=home, DISPLAY=display, ALSA_CONFIG_PATH=sound.alsa_config,
               PULSE_SERVER=f"unix:{sound.socket}")
    with running(program, env) as host:
        wait_until_started(home, corpus)
        opened = [l for l in log_lines(home) if "audio device open" in l]
        if not opened or " 0 in" in opened[-1]:
            raise RuntimeError(f"{label}: no audio input: {opened}")
        move_pointer_away(display)
        wait_until_steady(host.pid)
        program_name = command(host.pid)
        before = thread_ticks(host.pid)
        time.sleep(seconds)
        after = thread_ticks(host.pid)
        result = {"label": label, "particles": particles, "message": 0.0, "worker": 0.0, "pools": 0.0,
                  "rest": 0.0, "by name": 0.0}
        for tid, (name, ticks) in after.items():
            share = 100.0 * (ticks - before.get(tid, (name, 0))[1]) / (TICKS * seconds)
            result[thread_kind(tid, name, host.pid, program_name)] += share
            if name == program_name:
                result["by name"] += share
        return result


def main():
    parser = program_arguments(__doc__.splitlines()[0])
    parser.add_argument("--particles", type=lambda text: [int(n) for n in text.split(",")], default=[1000, 10000],
                        help="particle counts, separated by commas")
    args = parser.parse_args()
    print(f"cores: {os.cpu_count()}; load before: {load_text()}")
    work = tempfile.mkdtemp(prefix="quorin-playing-cpu-")
    server, display = start_display()
    sound = None
    try:
        corpus_folder = os.path.join(work, "corpus")
        os.makedirs(corpus_folder)
        corpus = write_corpus(corpus_folder)
        sound = SoundServer(os.path.join(work, "pulse"), input_samples(corpus))
        for particles in args.particles:
            for label, program in args.programs:
                r = measure(label, program, corpus, particles, args.seconds, display, sound, work)
                print(f"{r['label']:>8} | {r['particles']:>5} particles | message thread {r['message']:5.1f} % | "
                      f"worker {r['worker']:5.1f} % | pools {r['pools']:6.1f} % | rest {r['rest']:5.1f} % | "
                      f"by the program's name {r['by name']:6.1f} %", flush=True)
    finally:
        if sound is not None:
            sound.stop()
        os.killpg(server.pid, signal.SIGTERM)
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"load after: {load_text()}; {args.seconds:g} s per measurement, percent of one core")


main()
