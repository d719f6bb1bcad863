#!/usr/bin/python3
"""Side-by-side comparison of the map's exact t-SNE with scikit-learn's exact t-SNE.

Runs the t-SNE benchmark of bench_ClusterMap, which times our t-SNE on the 1200 landmark rows of a
generated one-hour corpus and exports those rows and its layout; then runs scikit-learn's exact
t-SNE on the same rows with the same perplexity, iterations, exaggeration, learning rate and start
scale, and prints both times and the trustworthiness (k = 10) of both layouts.

Usage: bench/tsne_compare.py [path to bench_ClusterMap]   (default build/release/bench/bench_ClusterMap)
Uses Debian's python3-sklearn (listed in scripts/install-deps).
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from sklearn.manifold import TSNE, trustworthiness

PERPLEXITY = 15.0
ITERATIONS = 500
EXAGGERATION = 12.0
EXAGGERATED_ITERATIONS = 100
LEARNING_RATE = 200.0
NEIGHBOURS = 10


class ScheduledTSNE(TSNE):
    # Our layout exaggerates for the first 100 iterations; scikit-learn ties the exaggeration to
    # its exploration phase, whose length is this class attribute (its momentum also switches
    # from 0.5 to 0.8 there, where ours switches at 250).
    _EXPLORATION_N_ITER = EXAGGERATED_ITERATIONS


def run_ours(binary, folder):
    env = dict(os.environ, QUORIN_TSNE_EXPORT=folder)
    out = subprocess.run([binary, "--benchmark_filter=BM_TsneLandmarks", "--benchmark_format=json"],
                         env=env, check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        times[int(b["threads"])] = b["real_time"] / 1000.0  # milliseconds to seconds
    return times


def run_sklearn(rows):
    rng = np.random.default_rng(0)
    start = rng.uniform(-0.01, 0.01, size=(rows.shape[0], 2))  # same start scale as ours
    model = ScheduledTSNE(n_components=2, perplexity=PERPLEXITY, early_exaggeration=EXAGGERATION,
                          learning_rate=LEARNING_RATE, n_iter=ITERATIONS, method="exact", init=start,
                          min_grad_norm=0.0, n_iter_without_progress=ITERATIONS, random_state=0)
    began = time.perf_counter()
    layout = model.fit_transform(rows.astype(np.float64))
    return time.perf_counter() - began, layout


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/bench_ClusterMap"
    with tempfile.TemporaryDirectory() as folder:
        ours = run_ours(binary, folder)
        rows = np.loadtxt(os.path.join(folder, "landmarks.csv"), delimiter=",")
        our_layout = np.loadtxt(os.path.join(folder, "layout.csv"), delimiter=",")
    sk_seconds, sk_layout = run_sklearn(rows)
    ours_trust = trustworthiness(rows, our_layout, n_neighbors=NEIGHBOURS)
    sk_trust = trustworthiness(rows, sk_layout, n_neighbors=NEIGHBOURS)
    print(f"cores: {os.cpu_count()}, rows: {rows.shape[0]} x {rows.shape[1]}, perplexity {PERPLEXITY}, "
          f"{ITERATIONS} iterations, exaggeration {EXAGGERATION} for {EXAGGERATED_ITERATIONS}, "
          f"learning rate {LEARNING_RATE}")
    print(f"{'layout':<28}{'seconds':>10}{'speed-up':>10}{'trustworthiness':>18}")
    print(f"{'scikit-learn exact':<28}{sk_seconds:>10.3f}{1.0:>10.1f}{sk_trust:>18.5f}")
    for threads, seconds in sorted(ours.items()):
        label = f"ours, {threads} thread" + ("s" if threads > 1 else "")
        print(f"{label:<28}{seconds:>10.3f}{sk_seconds / seconds:>10.1f}{ours_trust:>18.5f}")


if __name__ == "__main__":
    main()
