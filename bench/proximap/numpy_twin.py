#!/usr/bin/python3
"""What a user would otherwise run: Proximap's plot computation in numpy on a map set of the
simulated host's own format ("SVMP", hostsim/formats/README.md). Reads each map's values with
np.fromfile into one matrix, takes |r| of every pair of maps by np.corrcoef over all voxels, the
pair p-values, the FDR threshold (q 0.05) and the distances, writes CCValues.txt, Classes.txt and
DistanceMatrix.txt into the working folder, and places the maps by classical scaling (the first
two axes of np.linalg.eigh).
usage: numpy_twin.py <maps.vmp> <classes> <studies>"""
import struct
import sys

import numpy as np
from scipy import special


def read_maps(path):
    with open(path, "rb") as f:
        def ints(n):
            return struct.unpack("<%di" % n, f.read(4 * n))

        def skip_text():
            n = struct.unpack("<I", f.read(4))[0]
            f.seek(n, 1)

        f.seek(8)
        grid = ints(7)
        times, params = ints(4)[:2]
        for _ in range(3 + params):
            skip_text()
        count = ints(1)[0]
        step = grid[6]
        voxels = ((grid[1] - grid[0]) // step) * ((grid[3] - grid[2]) // step) * ((grid[5] - grid[4]) // step)
        maps = np.empty((count, voxels), dtype=np.float32)
        for m in range(count):
            skip_text()
            f.seek(4 * 13, 1)  # thirteen fields (type ... show flag)
            maps[m] = np.fromfile(f, dtype="<f4", count=voxels)
            f.seek(4 * (times + params), 1)
    return maps


def p_values(r, n):
    # Two-sided p of a correlation with n samples, in single precision as the plug-in takes it.
    r = r.astype(np.float32).astype(np.float64)
    df = n - 2
    with np.errstate(divide="ignore"):
        t2 = r * r * df / (1.0 - r * r)
    return special.betainc(0.5 * df, 0.5, df / (df + t2)).astype(np.float32)


def critical(p, n):
    df = n - 2
    x = special.betaincinv(0.5 * df, 0.5, p)
    t = np.sqrt(df * (1.0 - x) / x)
    return t / np.sqrt(t * t + df)


def main():
    path, classes, studies = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    maps = read_maps(path)
    n, v = maps.shape
    s = np.abs(np.corrcoef(maps))
    iu = np.triu_indices(n, 1)
    pairs = s[iu]
    p = p_values(pairs, v)
    np.savetxt("CCValues.txt", pairs, fmt="%8.15g")
    m = len(p)
    index = np.argsort(p, kind="stable")
    order = p[index]
    bounds = np.arange(1, m + 1) / m * (0.05 / (np.log(m) + 0.5772))
    above = np.nonzero(order > bounds)[0]
    k = int(above[0]) if len(above) else m
    pk = order[k - 1] if k > 0 else order[0]
    threshold = critical(pk, v) if pk > 0 else 1.0
    # Passed p-values that are all 0 (beyond single precision): the weakest passed pair.
    if k > 0 and not threshold < 1.0:
        threshold = pairs[index[:k]].min()
    threshold = min(threshold, 1.0)
    if threshold < 1.0:
        s[s < threshold] = 0.0
    d = 1.0 - s
    np.fill_diagonal(d, 0.0)
    with open("Classes.txt", "w") as f:
        for c in range(1, classes + 1):
            f.write("// // Class n. %d // //\n" % c)
            for st in range(1, studies + 1):
                f.write("Study %d : IC n. %d\n" % (st, c))
    np.savetxt("DistanceMatrix.txt", d.ravel(), fmt="%8.15g")
    j = np.eye(n) - 1.0 / n
    b = -0.5 * j @ (d * d) @ j
    w, v = np.linalg.eigh(b)
    axes = np.argsort(w)[::-1][:2]
    plane = v[:, axes] * np.sqrt(np.clip(w[axes], 0, None))
    print("threshold %.6f, plane spread %.6f" % (threshold, np.ptp(plane[:, 0])))


main()
