#pragma once

#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqVector.h>

#include <type_traits>

// Element-by-element arithmetic and functions of matrices and vectors.
//
// Element types: float, double, std::complex<float>, std::complex<double>, unless a
// declaration says otherwise. Results are new packed matrices without alignment (Abs keeps
// the operand's row stride; Conjugate of a real matrix is its Copy). Operands may be views
// with any row stride. Two matrix operands must have the same numbers of rows and columns;
// a mismatch stops the program with a report. Arithmetic follows IEEE rules and reports
// nothing: division by zero gives infinities or NaN, complex division by (0, 0) NaN parts.
//
// Scalars take the element type (std::type_identity_t keeps them out of deduction, so
// `m * 2` works for a float matrix).

template <typename T>
using ZqScalar = std::type_identity_t<T>;

// Matrix with matrix.
template <typename T>
ZqMatrix<T> operator+(const ZqMatrix<T>& a, const ZqMatrix<T>& b);
template <typename T>
ZqMatrix<T> Add(const ZqMatrix<T>& a, const ZqMatrix<T>& b);
template <typename T>
ZqMatrix<T> operator-(const ZqMatrix<T>& a, const ZqMatrix<T>& b);
template <typename T>
ZqMatrix<T> Subtract(const ZqMatrix<T>& a, const ZqMatrix<T>& b);
// Element-wise product (operator* between matrices is the matrix product).
template <typename T>
ZqMatrix<T> operator^(const ZqMatrix<T>& a, const ZqMatrix<T>& b);
template <typename T>
ZqMatrix<T> ElementMultiply(const ZqMatrix<T>& a, const ZqMatrix<T>& b);
// Element-wise quotient.
template <typename T>
ZqMatrix<T> operator/(const ZqMatrix<T>& a, const ZqMatrix<T>& b);
// float, double: b where a < b, else a (a tie or a NaN in a gives a).
template <typename T>
ZqMatrix<T> Max(const ZqMatrix<T>& a, const ZqMatrix<T>& b);
// float, double: b where b < a, else a.
template <typename T>
ZqMatrix<T> Min(const ZqMatrix<T>& a, const ZqMatrix<T>& b);

// Matrix with scalar, in the order written (s - m gives s - m(i, j)).
template <typename T>
ZqMatrix<T> operator+(ZqScalar<T> s, const ZqMatrix<T>& m);
template <typename T>
ZqMatrix<T> operator+(const ZqMatrix<T>& m, ZqScalar<T> s);
template <typename T>
ZqMatrix<T> operator-(ZqScalar<T> s, const ZqMatrix<T>& m);
template <typename T>
ZqMatrix<T> operator-(const ZqMatrix<T>& m, ZqScalar<T> s);
template <typename T>
ZqMatrix<T> operator*(ZqScalar<T> s, const ZqMatrix<T>& m);
template <typename T>
ZqMatrix<T> operator*(const ZqMatrix<T>& m, ZqScalar<T> s);
template <typename T>
ZqMatrix<T> operator/(ZqScalar<T> s, const ZqMatrix<T>& m);
template <typename T>
ZqMatrix<T> operator/(const ZqMatrix<T>& m, ZqScalar<T> s);
// float, double.
template <typename T>
ZqMatrix<T> Max(const ZqMatrix<T>& m, ZqScalar<T> s);
template <typename T>
ZqMatrix<T> Max(ZqScalar<T> s, const ZqMatrix<T>& m);
template <typename T>
ZqMatrix<T> Min(const ZqMatrix<T>& m, ZqScalar<T> s);
template <typename T>
ZqMatrix<T> Min(ZqScalar<T> s, const ZqMatrix<T>& m);

// m(i, j) * s with a real s: <float, float>, <double, double>, <complex<float>, float>,
// <complex<double>, double>.
template <typename T, typename S>
ZqMatrix<T> ScalarMultiply(const ZqMatrix<T>& m, S s);

// One operand.
template <typename T>
ZqMatrix<T> Exp(const ZqMatrix<T>& m);
template <typename T>
ZqMatrix<T> Log10(const ZqMatrix<T>& m);
template <typename T>
ZqMatrix<T> Cos(const ZqMatrix<T>& m);
template <typename T>
ZqMatrix<T> Sin(const ZqMatrix<T>& m);
// (re, -im); for real matrices an independent Copy.
template <typename T>
ZqMatrix<T> Conjugate(const ZqMatrix<T>& m);
// float, double: the sign bit cleared (-0 gives +0, NaN stays NaN); keeps m's row stride.
template <typename T>
ZqMatrix<T> Abs(const ZqMatrix<T>& m);

// In place, into the block m lies over (a view changes the matrix it views).
template <typename T>
ZqMatrix<T>& operator+=(ZqMatrix<T>& m, const ZqMatrix<T>& b);
template <typename T>
ZqMatrix<T>& operator^=(ZqMatrix<T>& m, const ZqMatrix<T>& b);
template <typename T>
ZqMatrix<T>& operator/=(ZqMatrix<T>& m, const ZqMatrix<T>& b);
template <typename T>
ZqMatrix<T>& operator+=(ZqMatrix<T>& m, ZqScalar<T> s);
template <typename T>
ZqMatrix<T>& operator*=(ZqMatrix<T>& m, ZqScalar<T> s);
template <typename T>
ZqMatrix<T>& operator/=(ZqMatrix<T>& m, ZqScalar<T> s);

// Vectors of float and double.
// Element-wise sum; the vectors must have equal lengths.
template <typename T>
ZqVector<T> Sum(const ZqVector<T>& v, const ZqVector<T>& w);
template <typename T>
ZqVector<T> operator+(const ZqVector<T>& v, const ZqVector<T>& w);
// Adds w[i] to every v[i]; w must hold at least v.Size() elements.
template <typename T>
ZqVector<T>& operator+=(ZqVector<T>& v, const ZqVector<T>& w);
template <typename T>
ZqVector<T> operator+(ZqScalar<T> s, const ZqVector<T>& v);
template <typename T>
ZqVector<T> operator+(const ZqVector<T>& v, ZqScalar<T> s);
template <typename T>
ZqVector<T> operator*(ZqScalar<T> s, const ZqVector<T>& v);
template <typename T>
ZqVector<T> operator*(const ZqVector<T>& v, ZqScalar<T> s);
template <typename T>
ZqVector<T> operator/(ZqScalar<T> s, const ZqVector<T>& v);
template <typename T>
ZqVector<T> operator/(const ZqVector<T>& v, ZqScalar<T> s);
