#!/usr/bin/python3
"""Proximap's whole run through the simulated host against numpy_twin.py on the same maps,
alternated back to back on one core (taskset), each a process of its own: the runner loads the
host, the 256^3 volume and the map set and runs one "Plot" (FDR at q 0.05, classical axes 1 and
2); numpy reads the same file and does np.corrcoef, the p-values, the FDR threshold, the three
text files and the classical scaling. BLAS runs on one thread in both.

The map set: 2 classes x 50 studies on the whole 3 mm grid (85^3 = 614,125 voxels), float32,
each map a class pattern, a study pattern and noise, written once by this script.

usage: compare_numpy.py <release build dir> [--rounds N] [--cpu C] [--work DIR] [--studies S]
Prints each round's wall and CPU seconds and peak resident memory, then the ratios ours/numpy
(min and median over the rounds)."""
import argparse
import os
import statistics
import struct
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def text(s):
    b = s.encode("latin-1")
    return struct.pack("<I", len(b)) + b


def write_maps(path, classes, studies):
    grid = (0, 255, 0, 255, 0, 255, 3)
    dim = 85
    rng = np.random.default_rng(2026)
    class_patterns = rng.normal(size=(classes, dim ** 3)).astype(np.float32)
    with open(path, "wb") as f:
        f.write(b"SVMP" + struct.pack("<I", 1) + struct.pack("<7i", *grid) + struct.pack("<4i", 0, 0, 0, 0))
        f.write(text("") + text("") + text("") + struct.pack("<i", classes * studies))
        for s in range(studies):
            study = rng.normal(size=dim ** 3).astype(np.float32)
            for c in range(classes):
                values = class_patterns[c] + 0.4 * study + 0.5 * rng.normal(size=dim ** 3).astype(np.float32)
                f.write(text("Study%d : Class%d" % (s + 1, c + 1)))
                f.write(struct.pack("<i2f3i", 1, 2.0, 8.0, 10, 0, 0) + struct.pack("<4i", 0, 0, 0, 0))
                f.write(struct.pack("<ifi", 0, 1.0, 1))
                f.write(values.astype("<f4").tobytes())


def write_scene(path, maps, classes, studies):
    lines = ["host Sylvane.exe", "version 2.8.0", "vmr synthetic anatomy.vmr 256 256 256",
             "vmp load " + maps]
    ints = {"UseMask": 0, "UseROI": 0, "SelectedROIIndex": 0, "RemoveMeanMap": 0, "UseFDR": 1,
            "Sim2Dis": 0, "p": 2, "ProjectionMethod": 1, "Epochs": 10, "dim1st": 1, "dim2nd": 2,
            "NrOfClasses": classes, "UseGroupAssignment": 1}
    for c in range(1, classes + 1):
        ints["SelectionClass-%d" % c] = 1
    lines += ["param int %s %d" % kv for kv in ints.items()]
    lines += ['param string MaskFileName ""', "param float qFDR 0.05", "param float Alpha 0.5",
              "param float Radius 2"]
    lines += ["param string GPA-%d %d" % (s, 1 if s <= studies // 2 else 2) for s in range(1, studies + 1)]
    lines.append("command Plot")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def run(command, cwd, cpu):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    start = time.perf_counter()
    child = subprocess.Popen(["taskset", "-c", str(cpu)] + command, cwd=cwd, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s failed (%d): %s" % (command[0], child.returncode, child.stderr.read().decode()))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=7)
    parser.add_argument("--work", default="/tmp/proximap-vs-numpy")
    parser.add_argument("--studies", type=int, default=50)
    args = parser.parse_args()
    classes = 2
    build = os.path.abspath(args.build)
    os.makedirs(args.work, exist_ok=True)
    maps = os.path.join(args.work, "maps_%d.vmp" % args.studies)
    if not os.path.exists(maps):
        write_maps(maps + ".part", classes, args.studies)
        os.rename(maps + ".part", maps)
    scene = os.path.join(args.work, "plot.scene")
    write_scene(scene, maps, classes, args.studies)
    ours = [os.path.join(build, "hostsim/sylvane-run"), "--plugin",
            os.path.join(build, "plugins/proximap/Proximap.so"), "--scene", scene]
    theirs = [sys.executable, os.path.join(HERE, "numpy_twin.py"), maps, str(classes), str(args.studies)]
    for side in ("ours", "numpy"):
        os.makedirs(os.path.join(args.work, side), exist_ok=True)
    rows = []
    print("round  ours wall/cpu/MiB        numpy wall/cpu/MiB       ratio (wall)")
    for r in range(args.rounds):
        # Alternate which goes first, so that neither always meets the other's cache state.
        order = [("ours", ours), ("numpy", theirs)]
        if r % 2 == 1:
            order.reverse()
        result = {}
        for side, command in order:
            result[side] = run(command, os.path.join(args.work, side), args.cpu)
        rows.append(result)
        o, n = result["ours"], result["numpy"]
        print("%5d  %6.2f %6.2f %7.0f   %6.2f %6.2f %7.0f   %.3f" % (r + 1, *o, *n, o[0] / n[0]))
    if not rows:
        return
    ratios = [row["ours"][0] / row["numpy"][0] for row in rows]
    cpu_ratios = [row["ours"][1] / row["numpy"][1] for row in rows]
    print("wall ratio ours/numpy: min %.3f median %.3f" % (min(ratios), statistics.median(ratios)))
    print("cpu ratio ours/numpy:  min %.3f median %.3f" % (min(cpu_ratios), statistics.median(cpu_ratios)))
    for side in ("ours", "numpy"):
        walls = [row[side][0] for row in rows]
        print("%-5s wall min %.2f s median %.2f s, peak %.0f MiB" %
              (side, min(walls), statistics.median(walls), max(row[side][2] for row in rows)))


main()
