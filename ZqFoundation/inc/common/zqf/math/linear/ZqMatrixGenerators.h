#pragma once

#include <zqf/geometry/ZqSize2.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqVector.h>

#include <vector>

// Vectors and matrices made from a few numbers. Every result owns a new block.

// float, double: count values from start to end, both included: element i is
// (i * (end - start)) * (1 / (count - 1)) + start, so the last may differ from end by rounding.
template <typename T>
ZqVector<T> Linspace(T start, T end, int count);

// float, double: start + i * step for i below the truncated (end - start) / step (at least
// one element; end itself is never reached). Throws std::invalid_argument when the step
// points away from the end or the count is not representable (a zero step, for example).
template <typename T>
ZqVector<T> Range(T start, T end, T step);

// float, double: the elements of all parts, in order.
template <typename T>
ZqVector<T> Concatenate(std::vector<ZqVector<T>> parts);

// float, double, std::complex<float>, std::complex<double>: packed matrices.
template <typename T>
ZqMatrix<T> Zeros(int rows, int columns);
template <typename T>
ZqMatrix<T> Ones(int rows, int columns);
template <typename T>
ZqMatrix<T> Identity(int n);
// m tiled factorRows times downwards and factorColumns times across (factors >= 0).
template <typename T>
ZqMatrix<T> Repeat(const ZqMatrix<T>& m, int factorRows, int factorColumns);
// factors.height downwards, factors.width across.
template <typename T>
ZqMatrix<T> Repeat(const ZqMatrix<T>& m, ZqSize2<int> factors);

// float, double: values in [0, 1] from a minimal-standard generator (multiplier 48271)
// started afresh from 1 on every call, so equal sizes give equal matrices.
template <typename T>
ZqMatrix<T> Rand(int rows, int columns);
