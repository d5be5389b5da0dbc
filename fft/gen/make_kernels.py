#!/usr/bin/env python3
"""Writes the straight-line FFT kernels (fft/kernels.h, fft/kernels.cpp) from the split-radix recursion.

Usage: make_kernels.py OUTPUT_DIR   (writes kernels.h and kernels.cpp there; the committed ones are in fft/)

Every kernel is the conjugate-pair split radix written out as single assignments: U is the half transform
of the even samples, Z the quarter transform of samples 4m + 1 and Z' that of samples 4m - 1 (mod N).
The three families differ only in which slot holds time sample m before the call:
  whole         slot m
  leaf          slot rev(m)
  delayed leaf  slot rev((m - 1) mod N)
A backward kernel is emitted by the same code with the sign of every imaginary unit and sine reversed, so
that it is bit for bit the conjugate of its forward twin on conjugated input. Values are ComplexPair
(fft/complex_pair.h): one complex number per two-lane vector, each lane doing one scalar formula.
The output has no timestamp, so regenerating an unchanged generator reproduces the files exactly.
"""

import os
import sys

SQRT_HALF = "kSqrtHalf"
# First entry of each table size M in kernelCosines (odd k below M/4, ascending).
COSINE_BASE = {8: 0, 16: 1, 32: 3, 64: 7}
# Split-radix operation counts every kernel of a size must reach (multiplications; whole-kernel additions).
EXPECTED_MULS = {4: 0, 8: 4, 16: 24, 32: 84, 64: 248}
EXPECTED_WHOLE_ADDS = {4: 16, 8: 52, 16: 144, 32: 372, 64: 912}


def bit_reverse(j, bits):
    r = 0
    for _ in range(bits):
        r = (r << 1) | (j & 1)
        j >>= 1
    return r


class Kernel:
    """Emits one kernel as single assignments of ComplexPair values (one complex number per vector).

    Every lane does the scalar operation of the formula it implements, so results equal those of the
    scalar split radix. Counts are of real operations in the formulas: a vector operation whose second
    lane is discarded by a lane selection counts once.
    """

    def __init__(self, points, slot_of_sample, forward):
        self.points = points
        self.slot_of_sample = slot_of_sample
        self.forward = forward
        self.lines = []
        self.loaded = {}
        self.cosines = set()
        self.temps = 0
        self.muls = 0
        self.adds = 0

    def _assign(self, expr):
        name = "t%d" % self.temps
        self.temps += 1
        self.lines.append("const ComplexPair %s = %s;" % (name, expr))
        return name

    def add(self, a, b, real_ops=2):
        self.adds += real_ops
        return self._assign("%s + %s" % (a, b))

    def sub(self, a, b, real_ops=2):
        self.adds += real_ops
        return self._assign("%s - %s" % (a, b))

    def mul(self, a, b):
        self.muls += 2
        return self._assign("%s * %s" % (a, b))

    def swap(self, a):
        return self._assign("swapped(%s)" % a)

    def lanes(self, re, im):
        return self._assign("lanes(%s, %s)" % (re, im))

    def sample(self, m):
        """Loads time sample m on first use, so that loads sit next to the butterflies that need them."""
        if m not in self.loaded:
            slot = self.slot_of_sample(m)
            name = "x%d" % slot
            self.lines.append("const ComplexPair %s = loadPair(d + %d);" % (name, 2 * slot))
            self.loaded[m] = name
        return self.loaded[m]

    def cosine(self, k, size):
        """Name of cos(2 pi k / size) (both lanes) for odd k below size / 4, read once per kernel."""
        index = COSINE_BASE[size] + (k - 1) // 2
        self.cosines.add(index)
        return "c%d" % index

    def twiddle(self, k, size):
        """cos and sin of 2 pi k / size for 0 < k < size / 4, k != size / 8, from the reduced table entry."""
        while k % 2 == 0:
            k //= 2
            size //= 2
        return self.cosine(k, size), self.cosine(size // 4 - k, size)

    def rotate(self, z, y, k, size):
        """t1 = w^k z and t2 = w^-k y, w = exp(-+2 pi i / size); one cosine and one sine serve both."""
        if k == 0:
            return z, y
        zs, ys = self.swap(z), self.swap(y)
        if 8 * k == size:
            # (a + ib)(1 -+ i) sqrt(1/2) = ((a +- b), (b -+ a)) sqrt(1/2): two multiplications each.
            h = SQRT_HALF
            if self.forward:
                t1 = self.mul(self.lanes(self.add(z, zs, 1), self.sub(z, zs, 1)), h)
                t2 = self.mul(self.lanes(self.sub(y, ys, 1), self.add(y, ys, 1)), h)
            else:
                t1 = self.mul(self.lanes(self.sub(z, zs, 1), self.add(z, zs, 1)), h)
                t2 = self.mul(self.lanes(self.add(y, ys, 1), self.sub(y, ys, 1)), h)
            return t1, t2
        wr, wi = self.twiddle(k, size)
        a, b = self.mul(wr, z), self.mul(wi, zs)
        c, e = self.mul(wr, y), self.mul(wi, ys)
        if self.forward:
            # (wr zr + wi zi, wr zi - wi zr) and (wr yr - wi yi, wr yi + wi yr)
            t1 = self.lanes(self.add(a, b, 1), self.sub(a, b, 1))
            t2 = self.lanes(self.sub(c, e, 1), self.add(c, e, 1))
        else:
            t1 = self.lanes(self.sub(a, b, 1), self.add(a, b, 1))
            t2 = self.lanes(self.add(c, e, 1), self.sub(c, e, 1))
        return t1, t2

    def transform(self, samples, store=None):
        """Transform of the given time samples; STORE(k, value) writes outputs of the top level at once."""
        size = len(samples)
        if size == 1:
            return [self.sample(samples[0])]
        if size == 2:
            x0, x1 = self.sample(samples[0]), self.sample(samples[1])
            return [self.add(x0, x1), self.sub(x0, x1)]
        quarter = size // 4
        u = self.transform(samples[0::2])
        z = self.transform(samples[1::4])
        zp = self.transform([samples[(4 * m - 1) % size] for m in range(quarter)])
        out = [None] * size
        for k in range(quarter):
            t1, t2 = self.rotate(z[k], zp[k], k, size)
            s = self.add(t1, t2)
            crossed = self.swap(self.sub(t1, t2))  # (Im D, Re D)
            v = u[k + quarter]
            plus, minus = self.add(v, crossed), self.sub(v, crossed)
            out[k] = self.add(u[k], s)
            out[k + 2 * quarter] = self.sub(u[k], s)
            # U - i D = (Re U + Im D, Im U - Re D); U + i D = (Re U - Im D, Im U + Re D)
            minus_i, plus_i = self.lanes(plus, minus), self.lanes(minus, plus)
            out[k + quarter], out[k + 3 * quarter] = (minus_i, plus_i) if self.forward else (plus_i, minus_i)
            if store:
                for slot in (k, k + quarter, k + 2 * quarter, k + 3 * quarter):
                    store(slot, out[slot])
        return out

    def body(self):
        stores = []
        self.transform(list(range(self.points)),
                       store=lambda k, v: stores.append((len(self.lines), k, v)))
        lines = list(self.lines)
        # Stores go right after the assignment of their value; every load precedes the top level.
        for position, k, value in reversed(stores):
            lines.insert(position, "storePair(d + %d, %s);" % (2 * k, value))
        head = ["const ComplexPair c%d = splat(kernelCosines[%d]);" % (i, i) for i in sorted(self.cosines)]
        return head + lines


FAMILIES = [
    # (forward name, backward name, sizes, slot of sample m)
    ("complexFft%d", "inverseComplexFft%d", (4, 8, 16, 32, 64), lambda n, bits: (lambda m: m)),
    ("leafFft%d", "inverseLeafFft%d", (16, 32, 64), lambda n, bits: (lambda m: bit_reverse(m, bits))),
    ("delayedLeafFft%d", "inverseDelayedLeafFft%d", (16, 32, 64),
     lambda n, bits: (lambda m: bit_reverse((m - 1) % n, bits))),
]

DESCRIPTIONS = {
    "complexFft%d": "whole kernels: slot j holds sample j",
    "leafFft%d": "leaf kernels: slot j holds sample rev(j)",
    "delayedLeafFft%d": "delayed leaf kernels: slot j holds sample (rev(j) + 1) mod N",
}

HEADER_NOTE = "// Generated by fft/gen/make_kernels.py: do not edit; change the generator and regenerate.\n"


def kernels():
    for forward_name, backward_name, sizes, slot_rule in FAMILIES:
        for size in sizes:
            bits = size.bit_length() - 1
            for forward, name in ((True, forward_name), (False, backward_name)):
                kernel = Kernel(size, slot_rule(size, bits), forward)
                lines = kernel.body()
                if kernel.muls != EXPECTED_MULS[size]:
                    raise SystemExit("%s: %d multiplications" % (name % size, kernel.muls))
                if forward_name == "complexFft%d" and kernel.adds != EXPECTED_WHOLE_ADDS[size]:
                    raise SystemExit("%s: %d additions" % (name % size, kernel.adds))
                yield forward_name, name % size, lines


def header_text():
    out = [HEADER_NOTE,
           "// Fixed-size complex FFT kernels: straight-line, in place on N complex doubles (re, im pairs),\n",
           "// result in natural order. Forward kernels use exp(-2 pi i jk / N), inverse ones\n",
           "// exp(+2 pi i jk / N); none scales. They need initFftTables() to have filled kernelCosines.\n",
           "#pragma once\n\nnamespace fft {\n"]
    family = None
    for forward_name, name, _ in kernels():
        if forward_name != family:
            family = forward_name
            out.append("\n// %s\n" % DESCRIPTIONS[family])
        out.append("void %s(double* d);\n" % name)
    out.append("\n} // namespace fft\n")
    return "".join(out)


def source_text():
    out = [HEADER_NOTE,
           "// Straight-line split-radix kernels of 4 to 64 points; fft/gen/make_kernels.py gives the scheme.\n",
           '#include "fft/kernels.h"\n\n#include "fft/complex_pair.h"\n#include "fft/tables.h"\n\n',
           "namespace fft {\nnamespace {\n",
           "constexpr ComplexPair %s{0.7071067811865476, 0.7071067811865476};\n} // namespace\n" % SQRT_HALF]
    for _, name, lines in kernels():
        out.append("\nFFT_TARGET_CLONES void %s(double* d) {\n" % name)
        out.extend("  %s\n" % line for line in lines)
        out.append("}\n")
    out.append("\n} // namespace fft\n")
    return "".join(out)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: make_kernels.py OUTPUT_DIR")
    target = sys.argv[1]
    for name, text in (("kernels.h", header_text()), ("kernels.cpp", source_text())):
        with open(os.path.join(target, name), "w", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
