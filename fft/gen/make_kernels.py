#!/usr/bin/env python3
"""Writes the straight-line FFT kernels (fft/kernels.h, fft/kernels.cpp) from the split-radix recursion.

Usage: make_kernels.py OUTPUT_DIR   (writes kernels.h and kernels.cpp there; the committed ones are in fft/)

Every kernel is the conjugate-pair split radix written out as single assignments: U is the half transform
of the even samples, Z the quarter transform of samples 4m + 1 and Z' that of samples 4m - 1 (mod N).
One body per size and direction serves every family; the families differ only in which slot holds time
sample m before the call:
  whole         slot m
  leaf          slot rev(m)
  delayed leaf  slot rev((m - 1) mod N)
A backward body is emitted by the same code with the sign of every imaginary unit and sine reversed, so
that it is bit for bit the conjugate of its forward twin on conjugated input. A body works on one block
with ComplexPair values (fft/complex_pair.h), one complex number per two-lane vector, or on two blocks at
once with ComplexQuad values, the first block's number in one half of the vector and the second's in the
other; each lane does one scalar formula either way, so a pair gives the doubles of two single calls.
Every kernel is written for the baseline and, on x86-64, for AVX2, where the leaf pairs run on two blocks
at once; the baseline pairs call the single kernels one after the other.
The gathering leaf kernels of the drivers of 2^10 and 2^11 values read their samples from the array before
its bit reversal, at offsets fixed for that array's length, and write their block elsewhere: the same bodies.
The output has no timestamp, so regenerating an unchanged generator reproduces the files exactly.
"""

import os
import sys

SQRT_HALF = "sqrtHalf"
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
    """Emits one body as single assignments of values of the type V its block access Io works with.

    Every lane does the scalar operation of the formula it implements, so results equal those of the
    scalar split radix. Counts are of real operations in the formulas for one block; negations and lane
    swaps are not counted.
    """

    def __init__(self, points, forward):
        self.points = points
        self.forward = forward
        self.lines = []
        self.loaded = {}
        self.cosines = set()
        self.temps = 0
        self.uses_sqrt_half = False
        self.muls = 0
        self.adds = 0

    def _assign(self, expr):
        name = "t%d" % self.temps
        self.temps += 1
        self.lines.append("const V %s = %s;" % (name, expr))
        return name

    def add(self, a, b):
        self.adds += 2
        return self._assign("%s + %s" % (a, b))

    def sub(self, a, b):
        self.adds += 2
        return self._assign("%s - %s" % (a, b))

    def mul(self, a, b):
        self.muls += 2
        return self._assign("%s * %s" % (a, b))

    def add_sub(self, a, b):
        """(re a - re b, im a + im b); on a negated b it gives (re a + re b, im a - im b) to the bit."""
        self.adds += 2
        return self._assign("addSub(%s, %s)" % (a, b))

    def swap(self, a):
        return self._assign("swapped(%s)" % a)

    def negate(self, a):
        return self._assign("negated(%s)" % a)

    def sample(self, m):
        """Loads time sample m on first use, so that loads sit next to the butterflies that need them."""
        if m not in self.loaded:
            name = "x%d" % m
            self.lines.append("const V %s = io.load(%d);" % (name, m))
            self.loaded[m] = name
        return self.loaded[m]

    def cosine(self, k, size, negated=False):
        """Name of cos(2 pi k / size), or of its negation, in every lane, for odd k below size / 4."""
        index = COSINE_BASE[size] + (k - 1) // 2
        self.cosines.add((index, negated))
        return ("n%d" if negated else "c%d") % index

    def twiddle(self, k, size):
        """cos, sin and -sin of 2 pi k / size for 0 < k < size / 4, k != size / 8, from the reduced table."""
        while k % 2 == 0:
            k //= 2
            size //= 2
        return self.cosine(k, size), self.cosine(size // 4 - k, size), self.cosine(size // 4 - k, size, True)

    def rotate(self, z, y, k, size):
        """t1 = w^k z and t2 = w^-k y, w = exp(-+2 pi i / size); one cosine and one sine serve both."""
        if k == 0:
            return z, y
        zs, ys = self.swap(z), self.swap(y)
        if 8 * k == size:
            # (a + ib)(1 -+ i) sqrt(1/2) = ((a +- b), (b -+ a)) sqrt(1/2): two multiplications each.
            h = SQRT_HALF
            self.uses_sqrt_half = True
            if self.forward:
                t1 = self.mul(self.add_sub(z, self.negate(zs)), h)
                t2 = self.mul(self.add_sub(y, ys), h)
            else:
                t1 = self.mul(self.add_sub(z, zs), h)
                t2 = self.mul(self.add_sub(y, self.negate(ys)), h)
            return t1, t2
        wr, wi, negated_wi = self.twiddle(k, size)
        # (wr zr + wi zi, wr zi - wi zr) and (wr yr - wi yi, wr yi + wi yr) forward, signs of wi reversed
        # backward.
        a, c = self.mul(wr, z), self.mul(wr, y)
        if self.forward:
            t1 = self.add_sub(a, self.mul(negated_wi, zs))
            t2 = self.add_sub(c, self.mul(wi, ys))
        else:
            t1 = self.add_sub(a, self.mul(wi, zs))
            t2 = self.add_sub(c, self.mul(negated_wi, ys))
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
            out[k] = self.add(u[k], s)
            out[k + 2 * quarter] = self.sub(u[k], s)
            # U - i D = (Re U + Im D, Im U - Re D); U + i D = (Re U - Im D, Im U + Re D)
            minus_i, plus_i = self.add_sub(v, self.negate(crossed)), self.add_sub(v, crossed)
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
            lines.insert(position, "io.store(%d, %s);" % (k, value))
        head = ["using V = typename Io::Value;"]
        if self.uses_sqrt_half:
            head.append("const V %s = Io::splat(0.7071067811865476);" % SQRT_HALF)
        head += ["const V %s%d = Io::splat(%skernelCosines[%d]);" % ("n" if negated else "c", i, "-" if negated else "", i)
                 for i, negated in sorted(self.cosines)]
        return head + lines


SIZES = (4, 8, 16, 32, 64)
LEAF_SIZES = (16, 32, 64)

# Slot tables by name: the slot that holds time sample m before the call.
SLOT_TABLES = [
    ("kWholeSlots", 64, lambda n, m: m),
    ("kLeafSlots16", 16, lambda n, m: bit_reverse(m, 4)),
    ("kLeafSlots32", 32, lambda n, m: bit_reverse(m, 5)),
    ("kLeafSlots64", 64, lambda n, m: bit_reverse(m, 6)),
    ("kDelayedLeafSlots16", 16, lambda n, m: bit_reverse((m - 1) % n, 4)),
    ("kDelayedLeafSlots32", 32, lambda n, m: bit_reverse((m - 1) % n, 5)),
    ("kDelayedLeafSlots64", 64, lambda n, m: bit_reverse((m - 1) % n, 6)),
]

# Gathering kernels serve the drivers of 2^e values for e in GATHER_EXPONENTS, whose leaves have
# GATHER_SIZES points: they read sample m of a block from the array as it stood before the bit reversal,
# in place of the slot that the reversal would have put it in. The plain leaf's samples lie 2^e / N values
# apart from the block's source on, the delayed leaf's are those of the plain leaf shifted by one.
GATHER_EXPONENTS = (10, 11)
GATHER_SIZES = (32, 64)
OFFSET_TABLES = [("k%sLeafOffsets%dOf%d" % (kind, size, 1 << e), size,
                (lambda shift, e: lambda n, m: (m - shift) % n * (1 << e) // n)(shift, e))
               for e in GATHER_EXPONENTS for kind, shift in (("", 0), ("Delayed", 1)) for size in GATHER_SIZES]

# (forward name, backward name, sizes, slot table of the block or of blocks a and b, description)
FAMILIES = [
    ("complexFft%d", "inverseComplexFft%d", SIZES, ("kWholeSlots",),
     "whole kernels: slot j holds sample j"),
    ("leafFft%d", "inverseLeafFft%d", LEAF_SIZES, ("kLeafSlots%d",),
     "leaf kernels: slot j holds sample rev(j)"),
    ("delayedLeafFft%d", "inverseDelayedLeafFft%d", LEAF_SIZES, ("kDelayedLeafSlots%d",),
     "delayed leaf kernels: slot j holds sample (rev(j) + 1) mod N"),
    ("mixedLeafPairFft%d", "inverseMixedLeafPairFft%d", LEAF_SIZES, ("kLeafSlots%d", "kDelayedLeafSlots%d"),
     "mixed pairs: block a left as the leaf kernel, block b as the delayed leaf kernel leaves it"),
]

# Gathering families (forward name, backward name, offset tables, description): they leave their blocks as
# the leaf and mixed pair kernels leave theirs after a bit reversal of the whole array, which they stand
# in for.
GATHER_FAMILIES = [
    ("gatherLeafFft%dOf%d", "inverseGatherLeafFft%dOf%d", ("kLeafOffsets%dOf%d",),
     "gathering leaf kernels: sample m from src + m 2^e / N values, block written to d"),
    ("gatherDelayedLeafFft%dOf%d", "inverseGatherDelayedLeafFft%dOf%d", ("kDelayedLeafOffsets%dOf%d",),
     "gathering delayed leaf kernels: sample m where the leaf kernel's sample (m - 1) mod N is"),
    ("gatherMixedLeafPairFft%dOf%d", "inverseGatherMixedLeafPairFft%dOf%d",
     ("kLeafOffsets%dOf%d", "kDelayedLeafOffsets%dOf%d"),
     "gathering mixed pairs: blocks a and b as the mixed pair leaves them, gathered from srcA and srcB"),
]

# The single kernel each slot table belongs to, by direction: what a baseline pair calls per block.
SINGLE_OF_TABLE = {"kLeafSlots%d": ("leafFft%d", "inverseLeafFft%d"),
                   "kDelayedLeafSlots%d": ("delayedLeafFft%d", "inverseDelayedLeafFft%d")}

HEADER_NOTE = "// Generated by fft/gen/make_kernels.py: do not edit; change the generator and regenerate.\n"


def body_name(size, forward):
    return ("forward%d" if forward else "inverse%d") % size


def bodies():
    for size in SIZES:
        for forward in (True, False):
            kernel = Kernel(size, forward)
            lines = kernel.body()
            name = body_name(size, forward)
            if kernel.muls != EXPECTED_MULS[size]:
                raise SystemExit("%s: %d multiplications" % (name, kernel.muls))
            if kernel.adds != EXPECTED_WHOLE_ADDS[size]:
                raise SystemExit("%s: %d additions" % (name, kernel.adds))
            yield name, lines


def kernels():
    """(family description, name, size, forward, slot tables) of every kernel, family by family."""
    for forward_name, backward_name, sizes, tables, description in FAMILIES:
        for size in sizes:
            for forward, name in ((True, forward_name), (False, backward_name)):
                slots = tuple(t % size if "%d" in t else t for t in tables)
                yield description, name % size, size, forward, slots


def gather_kernels():
    """(family description, name, size, forward, offset tables) of every gathering kernel."""
    for forward_name, backward_name, tables, description in GATHER_FAMILIES:
        for e in GATHER_EXPONENTS:
            for size in GATHER_SIZES:
                for forward, name in ((True, forward_name), (False, backward_name)):
                    yield (description, name % (size, 1 << e), size, forward,
                           tuple(t % (size, 1 << e) for t in tables))


def header_text():
    out = [HEADER_NOTE,
           "// Fixed-size complex FFT kernels: straight-line, in place on N complex doubles (re, im pairs),\n",
           "// result in natural order. Forward kernels use exp(-2 pi i jk / N), inverse ones\n",
           "// exp(+2 pi i jk / N); none scales. They need initFftTables() to have filled kernelCosines.\n",
           "// A pair kernel transforms two blocks, a and b, and leaves each as the single kernel of its kind\n",
           "// would, to the bit.\n",
           '#pragma once\n\n#include "fft/variant.h"\n\nnamespace fft {\n\n',
           "using Kernel = void (*)(double* d);\n",
           "using PairKernel = void (*)(double* a, double* b);\n",
           "using GatherKernel = void (*)(const double* src, double* d);\n",
           "using GatherPairKernel = void (*)(const double* srcA, const double* srcB, double* a, double* b);\n\n",
           "// The exponents of the arrays the gathering kernels read from, and the sizes of their blocks.\n",
           "constexpr int kGatherExponents[] = {%s};\n" % ", ".join(str(e) for e in GATHER_EXPONENTS),
           "constexpr int kGatherLeafLogs[] = {%s};\n\n" % ", ".join(str(s.bit_length() - 1) for s in GATHER_SIZES),
           "// The kernels of one variant of the engine's hot code.\nstruct KernelSet {"]
    family = None
    for description, name, _, _, slots in kernels():
        if description != family:
            family = description
            out.append("\n  // %s\n" % description)
        out.append("  %s %s;\n" % ("Kernel" if len(slots) == 1 else "PairKernel", name))
    for description, name, _, _, offsets in gather_kernels():
        if description != family:
            family = description
            out.append("\n  // %s\n" % description)
        out.append("  %s %s;\n" % ("GatherKernel" if len(offsets) == 1 else "GatherPairKernel", name))
    out.append("};\n\nconst KernelSet& kernelSet(Variant variant);\n\n")
    out.append("// Each kernel of the active variant (activeVariant()), by name.\n")
    for _, name, _, _, slots in kernels():
        out.append("void %s(%s);\n" % (name, "double* d" if len(slots) == 1 else "double* a, double* b"))
    out.append("\n} // namespace fft\n")
    return "".join(out)


def slot_table_text():
    out = ["// The slot that holds time sample m before the call, per family and size.\n"]
    for name, size, rule in SLOT_TABLES:
        values = ", ".join(str(rule(size, m)) for m in range(size))
        out.append("constexpr unsigned char %s[%d] = {%s};\n" % (name, size, values))
    out.append("\n// For a gathering kernel: how many values from its source sample m lies, per kind and size.\n")
    for name, size, rule in OFFSET_TABLES:
        values = ", ".join(str(rule(size, m)) for m in range(size))
        out.append("constexpr unsigned short %s[%d] = {%s};\n" % (name, size, values))
    return "".join(out)


ACCESS_TEXT = """
// One block: sample m is read from slot Slots[m], value k written to slot k.
template <const unsigned char* Slots> struct OneBlock {
  using Value = ComplexPair;
  double* d;
  FFT_ALWAYS_INLINE Value load(int m) const { return loadPair(d + 2 * Slots[m]); }
  FFT_ALWAYS_INLINE void store(int k, Value v) const { storePair(d + 2 * k, v); }
  static FFT_ALWAYS_INLINE Value splat(double x) { return fft::splat(x); }
};

// Blocks a and b at once, a's values in the first half of each vector and b's in the second.
template <const unsigned char* SlotsA, const unsigned char* SlotsB> struct TwoBlocks {
  using Value = ComplexQuad;
  double* a;
  double* b;
  FFT_ALWAYS_INLINE Value load(int m) const { return loadTwo(a + 2 * SlotsA[m], b + 2 * SlotsB[m]); }
  FFT_ALWAYS_INLINE void store(int k, const Value& v) const { storeTwo(a + 2 * k, b + 2 * k, v); }
  static FFT_ALWAYS_INLINE Value splat(double x) { return splatQuad(x); }
};

// One block gathered: sample m is read Offsets[m] values from src, value k written to slot k of d.
template <const unsigned short* Offsets> struct OneGatheredBlock {
  using Value = ComplexPair;
  const double* src;
  double* d;
  FFT_ALWAYS_INLINE Value load(int m) const { return loadPair(src + 2 * Offsets[m]); }
  FFT_ALWAYS_INLINE void store(int k, Value v) const { storePair(d + 2 * k, v); }
  static FFT_ALWAYS_INLINE Value splat(double x) { return fft::splat(x); }
};

// Blocks a and b gathered at once, from srcA and srcB.
template <const unsigned short* OffsetsA, const unsigned short* OffsetsB> struct TwoGatheredBlocks {
  using Value = ComplexQuad;
  const double* srcA;
  const double* srcB;
  double* a;
  double* b;
  FFT_ALWAYS_INLINE Value load(int m) const { return loadTwo(srcA + 2 * OffsetsA[m], srcB + 2 * OffsetsB[m]); }
  FFT_ALWAYS_INLINE void store(int k, const Value& v) const { storeTwo(a + 2 * k, b + 2 * k, v); }
  static FFT_ALWAYS_INLINE Value splat(double x) { return splatQuad(x); }
};
"""


# How each kind of kernel is called: (single parameters, its Io, pair parameters, their Io, the arguments a
# baseline pair hands each single kernel).
PLAIN_ACCESS = ("double* d", "OneBlock<%s>{d}", "double* a, double* b", "TwoBlocks<%s, %s>{a, b}", ("a", "b"))
GATHER_ACCESS = ("const double* src, double* d", "OneGatheredBlock<%s>{src, d}",
                 "const double* srcA, const double* srcB, double* a, double* b",
                 "TwoGatheredBlocks<%s, %s>{srcA, srcB, a, b}", ("srcA, a", "srcB, b"))


def definitions(variant):
    """The kernels of one variant: 'Baseline' or 'Avx2'."""
    attribute = "FFT_AVX2 " if variant == "Avx2" else ""
    out = []
    for family, access in ((kernels(), PLAIN_ACCESS), (gather_kernels(), GATHER_ACCESS)):
        single_params, single_io, pair_params, pair_io, pair_args = access
        for _, name, size, forward, tables in family:
            body = body_name(size, forward)
            if len(tables) == 1:
                out.append("%svoid %s%s(%s) {\n  %s(%s);\n}\n"
                           % (attribute, name, variant, single_params, body, single_io % tables[0]))
            elif variant == "Avx2":
                out.append("%svoid %s%s(%s) {\n  %s(%s);\n}\n"
                           % (attribute, name, variant, pair_params, body, pair_io % tables))
            else:
                calls = ["  %s%s(%s);\n" % (single_of(name, table, size, forward), variant, args)
                         for table, args in zip(tables, pair_args)]
                out.append("void %s%s(%s) {\n%s}\n" % (name, variant, pair_params, "".join(calls)))
    return out


def single_of(pair_name, table, size, forward):
    """The single kernel that leaves a baseline pair's block of this table as the pair does."""
    if "Offsets" in table:
        single = pair_name.replace("MixedLeafPair", "Leaf")
        return single.replace("Leaf", "DelayedLeaf") if "Delayed" in table else single
    return SINGLE_OF_TABLE[table.rstrip("0123456789") + "%d"][0 if forward else 1] % size


def kernel_set_text(variant):
    names = ["    %s%s,\n" % (name, variant) for _, name, _, _, _ in list(kernels()) + list(gather_kernels())]
    return "constexpr KernelSet k%sKernels{\n%s};\n" % (variant, "".join(names))


def source_text():
    out = [HEADER_NOTE,
           "// Straight-line split-radix kernels of 4 to 64 points; fft/gen/make_kernels.py gives the scheme.\n",
           '#include "fft/kernels.h"\n\n#include "fft/complex_pair.h"\n#include "fft/tables.h"\n\n',
           "// ComplexQuad passes by value only into forced-inline helpers (see complex_pair.h).\n",
           '#pragma GCC diagnostic ignored "-Wpsabi"\n\n',
           "namespace fft {\nnamespace {\n\n", slot_table_text(), ACCESS_TEXT]
    for name, lines in bodies():
        out.append("\ntemplate <class Io> FFT_ALWAYS_INLINE void %s(const Io& io) {\n" % name)
        out.extend("  %s\n" % line for line in lines)
        out.append("}\n")
    out.append("\n")
    out.extend(definitions("Baseline"))
    out.append("\n")
    out.append(kernel_set_text("Baseline"))
    out.append("\n#if FFT_AVX2_VARIANT\n")
    out.extend(definitions("Avx2"))
    out.append("\n")
    out.append(kernel_set_text("Avx2"))
    out.append("#endif\n\n} // namespace\n\n")
    out.append("const KernelSet& kernelSet(Variant variant) {\n#if FFT_AVX2_VARIANT\n"
               "  if (variant == Variant::Avx2) {\n    return kAvx2Kernels;\n  }\n#endif\n"
               "  (void)variant;\n  return kBaselineKernels;\n}\n\n")
    for _, name, _, _, slots in kernels():
        if len(slots) == 1:
            out.append("void %s(double* d) {\n  kernelSet(activeVariant()).%s(d);\n}\n" % (name, name))
        else:
            out.append("void %s(double* a, double* b) {\n  kernelSet(activeVariant()).%s(a, b);\n}\n"
                       % (name, name))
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
