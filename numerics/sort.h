// Sorting, ranking and sample moments of the toolkit's 1-based vectors x[1..n].
#pragma once

namespace numerics {

// Ascending in place. heapSort gives the same order (kept under its own name for callers
// that ask for it); NaN values are ordered last.
void sortAscending(float* x, unsigned n);
void sortAscending(double* x, unsigned n);
void heapSort(float* x, unsigned n);
void heapSort(double* x, unsigned n);

// Sorts a ascending and moves b along with it; pairs with equal a keep their order.
void sortByFirst(float* a, float* b, unsigned n);
void sortByFirst(double* a, double* b, unsigned n);

// Replaces the ascending-sorted w[1..n] by its ranks (1..n, ties get their average rank) and
// returns the tie sum, the sum over tie groups of f^3 - f.
float rankWithTies(float* w, unsigned n);
double rankWithTies(double* w, unsigned n);

// Mean and sample variance (divisor n - 1, corrected two-pass). With n = 0 both are 0; with
// n = 1 the variance is 0.
void meanVariance(const float* x, unsigned n, float* mean, float* variance);
void meanVariance(const double* x, unsigned n, double* mean, double* variance);

} // namespace numerics
