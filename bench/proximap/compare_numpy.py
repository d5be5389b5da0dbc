#!/usr/bin/python3
"""Proximap's whole run through the simulated host against numpy_twin.py on the same maps,
alternated back to back on one core (taskset), each a process of its own: the runner loads the
host, the 256^3 volume and the map set and runs one "Plot" (FDR at q 0.05, classical axes 1 and
2); numpy reads the same file and does np.corrcoef, the p-values, the FDR threshold, the three
text files and the classical scaling. BLAS runs on one thread in both.

The map set: 2 classes x 50 studies on the whole 3 mm grid (85^3 = 614,125 voxels), float32,
each map a class pattern, a study pattern and noise, written once by this script.

usage: compare_numpy.py <release build dir> [--baseline <build dir>] [--rounds N] [--cpu C]
                         [--work DIR] [--studies S]
With --baseline, a second build of ours (an earlier commit) runs in the same rounds, so that before
and after meet the same machine load. Each round runs every side once, the first side of the round
rotating. Prints each round's wall and CPU seconds and peak resident memory, then the ratios to
numpy of every build of ours (and after/before), min and median over the rounds."""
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
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--baseline")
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
    def runner(build_dir):
        return [os.path.join(build_dir, "hostsim/sylvane-run"), "--plugin",
                os.path.join(build_dir, "plugins/proximap/Proximap.so"), "--scene", scene]

    sides = [("ours", runner(build))]
    if args.baseline:
        sides.append(("before", runner(os.path.abspath(args.baseline))))
    sides.append(("numpy", [sys.executable, os.path.join(HERE, "numpy_twin.py"), maps, str(classes),
                            str(args.studies)]))
    names = [side for side, _ in sides]
    for side in names:
        os.makedirs(os.path.join(args.work, side), exist_ok=True)
    rows = []
    print("round  " + "".join("%-25s" % (side + " wall/cpu/MiB") for side in names) + "wall ratios to numpy")
    for r in range(args.rounds):
        # Rotate which goes first, so that no side always meets another's cache state.
        order = sides[r % len(sides):] + sides[:r % len(sides)]
        result = {}
        for side, command in order:
            result[side] = run(command, os.path.join(args.work, side), args.cpu)
        rows.append(result)
        cells = "".join("%6.2f %6.2f %7.0f    " % result[side][:3] for side in names)
        ratios = " ".join("%s %.3f" % (side, result[side][0] / result["numpy"][0]) for side in names[:-1])
        print("%5d  %s%s" % (r + 1, cells, ratios))
    if not rows:
        return

    def ratio_line(label, top, bottom, index):
        ratios = [row[top][index] / row[bottom][index] for row in rows]
        print("%-28s min %.3f median %.3f" % (label, min(ratios), statistics.median(ratios)))

    for side in names[:-1]:
        ratio_line("wall ratio %s/numpy:" % side, side, "numpy", 0)
        ratio_line("cpu ratio %s/numpy:" % side, side, "numpy", 1)
    if args.baseline:
        ratio_line("wall ratio ours/before:", "ours", "before", 0)
    for side in names:
        walls = [row[side][0] for row in rows]
        print("%-6s wall min %.2f s median %.2f s, system time median %.2f s, peak %.0f MiB" %
              (side, min(walls), statistics.median(walls), statistics.median(row[side][3] for row in rows),
               max(row[side][2] for row in rows)))


main()
