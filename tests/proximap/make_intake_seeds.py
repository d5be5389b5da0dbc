#!/usr/bin/python3
"""Seeds of proximap_fuzz_intake (intake_fuzz.cpp): map sets, regions, masks and choices in the
simulated host's own formats (hostsim/formats/README.md), packed as tagged sections.
Writes corpus/intake/*.bin; run from this folder."""
import math
import struct

NAN = float("nan")
INF = float("inf")


def text(s):
    b = s.encode("latin-1")
    return struct.pack("<I", len(b)) + b


def head(magic):
    return magic + struct.pack("<I", 1)


def section(tag, body):
    return tag + struct.pack("<H", len(body)) + body


def floats(values):
    return b"".join(struct.pack("<f", v) for v in values)


def vmp(grid, names, values):
    out = head(b"SVMP") + struct.pack("<7i", *grid) + struct.pack("<4i", 0, 0, 0, 0)
    out += text("") + text("") + text("")
    out += struct.pack("<i", len(names))
    for name, vals in zip(names, values):
        out += text(name) + struct.pack("<i2f3i", 1, 2.0, 8.0, 10, 0, 0)
        out += struct.pack("<4i", 0, 0, 0, 0) + struct.pack("<ifi", 0, 1.0, 1)
        out += floats(vals)
    return out


def smp(vertices, names, values):
    out = head(b"SSMP") + struct.pack("<ii", vertices, len(names))
    for name, vals in zip(names, values):
        out += text(name) + floats(vals)
    return out


def voi(system, regions):
    out = head(b"SVOI") + struct.pack("<ii", system, len(regions))
    for name, coords in regions:
        out += text(name) + struct.pack("<i", len(coords) // 3) + struct.pack("<%di" % len(coords), *coords)
    return out


def poi(regions):
    out = head(b"SPOI") + struct.pack("<i", len(regions))
    for name, vertices in regions:
        out += text(name) + struct.pack("<i", len(vertices)) + struct.pack("<%di" % len(vertices), *vertices)
    return out


def msk(grid, inside):
    return head(b"SMSK") + struct.pack("<7i", *grid) + bytes(inside)


def choices(use_mask, use_roi, roi, remove_mean=0):
    return bytes([use_mask, use_roi, roi, remove_mean])


GRID = (0, 6, 0, 6, 0, 4, 2)  # 3 x 3 x 2 voxels
N = 18


def pattern(m, bad=()):
    vals = [math.sin(0.7 * v + m) + 0.1 * m for v in range(N)]
    for v, x in bad:
        vals[v] = x
    return vals


def write(name, *sections):
    with open("corpus/intake/" + name + ".bin", "wb") as f:
        f.write(b"".join(sections))


glm = ["S1 : A", "S1 : B", "S2 : A", "S2 : B"]
write("glm_mask_talairach_voi",
      section(b"V", vmp(GRID, glm, [pattern(m) for m in range(4)])),
      section(b"R", voi(3, [("tal", [126, 127, 128, 124, 126, 125, 200, -50, 90]), ("raw", [0, 0, 0, 2, 4, 2])])),
      section(b"M", msk(GRID, [1, 0] * 9)),
      section(b"C", choices(1, 1, 0)))
write("mvp_non_finite",
      section(b"V", vmp(GRID, ["A_1", "A_2", "B_1", "B_2"],
                        [pattern(0, [(3, NAN)]), pattern(1), pattern(2, [(3, -INF), (7, INF)]), pattern(3)])),
      section(b"R", voi(0, [("raw", [0, 0, 0, 2, 4, 2, 4, 2, 0, 6, 6, 4])])),
      section(b"C", choices(0, 1, 0, 1)))
write("inconsistent_names",
      section(b"V", vmp(GRID, ["S1 : A", "S1 : B", "S2 : A", "S2 : B", "S3 : A"], [pattern(m) for m in range(5)])),
      section(b"C", choices(0, 0, 0)))
write("no_scheme",
      section(b"V", vmp(GRID, ["S1 : A", "loose/name\\x"], [pattern(m) for m in range(2)])))
write("surface_poi",
      section(b"S", smp(6, glm, [[float(v * (m + 1) % 5) for v in range(6)] for m in range(4)])),
      section(b"P", poi([("inside", [0, 1, 2, 5]), ("outside", [0, 7])])),
      section(b"C", choices(0, 1, 0, 1)))
write("surface_poi_outside",
      section(b"S", smp(6, ["A_1", "A_2"], [[1.0, 2.0, NAN, 4.0, 5.0, 6.0], [2.0, 1.0, 0.0, 3.0, 1.0, 2.0]])),
      section(b"P", poi([("outside", [0, 7, -1])])),
      section(b"C", choices(0, 1, 0)))
