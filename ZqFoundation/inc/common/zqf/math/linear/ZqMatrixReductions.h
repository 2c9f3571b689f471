#pragma once

#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqVector.h>
#include <zqf/math/linear/ZqVectorKernels.h>
#include <zqf/memory/ZqPowerOf2.h>

#include <optional>

// Transposition, sums, traces, extremes and extraction of whole matrices. Element types:
// float, double, std::complex<float>, std::complex<double>, unless a declaration says
// otherwise. Results are new matrices; results said to take the source's alignment are
// packed with that alignment, so the kernels may use aligned access on them.

// For r < rows, c < columns: dst[c * dstRowStride + r] <- src[r * srcRowStride + c] (strides
// in elements). Matrices of 65536 elements or more run on four threads created for the call,
// smaller ones on the calling thread; returns when all is done.
// Both matrices must honour the alignment passed (first element and row stride in bytes
// multiples of it); src and dst must not overlap. Nothing is checked.
template <typename T>
void Transpose(const T* src, T* dst, int rows, int columns, int srcRowStride, int dstRowStride,
               std::optional<ZqPowerOf2> alignment, AccelerationType acc = AccelerationType::Auto);
// src into dst, which must be columns x rows and honour src's alignment (not checked).
template <typename T>
void Transpose(const ZqMatrix<T>& src, ZqMatrix<T>& dst, AccelerationType acc = AccelerationType::Auto);
// A new columns x rows matrix with m's alignment.
template <typename T>
ZqMatrix<T> Transpose(const ZqMatrix<T>& m, AccelerationType acc = AccelerationType::Auto);
// std::complex<float>, std::complex<double>: the transpose conjugated, packed, no alignment.
template <typename T>
ZqMatrix<T> ConjugateTranspose(const ZqMatrix<T>& m);

// dim 0: the 1 x columns matrix of column sums; dim 1: the rows x 1 matrix of row sums;
// dim -1: the 1 x 1 matrix of the sum of all elements. Any other dim stops the program.
template <typename T>
ZqMatrix<T> Sum(const ZqMatrix<T>& m, int dim, AccelerationType acc = AccelerationType::Auto);
// For r < rows: dst[r * dstRowStride] <- the sum of the row's columns elements (overwritten,
// never added to). Auto sums on the platform routines; other requests on the row-sum kernels.
template <typename T>
void RowSum(const T* src, T* dst, int rows, int columns, int srcRowStride, int dstRowStride,
            std::optional<ZqPowerOf2> alignment, AccelerationType acc = AccelerationType::Auto);
// The sum of the diagonal of a square matrix (0 for 0 x 0); a non-square one stops the program.
template <typename T>
T Trace(const ZqMatrix<T>& m);
// float, double: the smallest / largest element, NaN skipped. A matrix without elements, or
// with NaN only, gives the largest finite value (Min) or its negative (Max).
template <typename T>
T Min(const ZqMatrix<T>& m);
template <typename T>
T Max(const ZqMatrix<T>& m);

// A row or column of n elements gives the n x n matrix with them on its diagonal; any other
// matrix gives the min(rows, columns) x 1 column of its diagonal.
template <typename T>
ZqMatrix<T> Diagonal(const ZqMatrix<T>& m);
// A vector over row `row` of m's storage: writing it writes m. Requires 0 <= row; throws
// std::out_of_range for a row outside m's block or a matrix without columns.
template <typename T>
ZqVector<T> Row(ZqMatrix<T>& m, int row);
