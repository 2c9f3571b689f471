/*
 * Computes element-wise arithmetic on matrices and vectors from small stateless function objects
 * that work on single elements. The public operators pick such a step and hand it to Apply or Map,
 * which allocate a new matrix and fill it through Transform, or to the in-place helpers, which
 * overwrite the left operand through Update. Vector operations mostly view their operands as
 * one-column matrices, take the same path and turn the column back into a vector. Two matrix
 * operands must agree in both dimensions, as nothing is broadcast. The explicit instances at the
 * end fix the element types that other sources can link against.
 */
#include <zqf/math/linear/ZqMatrixArithmetic.h>

#include "ZqMatrixRows.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <type_traits>

namespace {

constexpr const char* kFile = "ZqMatrixOperations";

// The operations on single elements, inlined into the row walks.

template <typename T>
struct AddStep {
  T operator()(const T& a, const T& b) const { return a + b; }
};

template <typename T>
struct SubtractStep {
  T operator()(const T& a, const T& b) const { return a - b; }
};

// For complex values, (1, 2) times (3, 4) gives 1*3 - 2*4 = -5 and 1*4 + 2*3 = 10. The branch is
// settled at compile time because the real types have no real() or imag() to call.
template <typename T>
struct MultiplyStep {
  T operator()(const T& a, const T& b) const {
    if constexpr (std::is_floating_point_v<T>) {
      return a * b;
    } else {
      // By parts, without the library's recovery of infinite and NaN parts.
      const auto p = a.real(), q = a.imag(), r = b.real(), s = b.imag();
      return T(p * r - q * s, p * s + q * r);
    }
  }
};

// The complex quotient is a times the conjugate of b, scaled by the reciprocal of b's squared
// magnitude. For (1, 2) / (3, 4), k is 1/25 and the result is (11/25, 2/25), that is (0.44, 0.08).
template <typename T>
struct DivideStep {
  T operator()(const T& a, const T& b) const {
    if constexpr (std::is_floating_point_v<T>) {
      return a / b;
    } else {
      // No scaling against overflow: a divisor of (0, 0) gives NaN in both parts.
      using R = typename T::value_type;
      const R p = a.real(), q = a.imag(), r = b.real(), s = b.imag();
      // Taking the reciprocal once leaves a single division per element, at the price of one more
      // rounding than dividing each part directly.
      const R k = R(1) / (r * r + s * s);
      return T((p * r + q * s) * k, (q * r - p * s) * k);
    }
  }
};

// A comparison with NaN is false, so a is returned whenever either operand is NaN: (NaN, 1) gives
// NaN but (1, NaN) gives 1. The operand order therefore matters, also between the two scalar forms
// of Max.
template <typename T>
struct MaxStep {
  T operator()(const T& a, const T& b) const { return a < b ? b : a; }
};

// Written with b on the left so that ties and NaN return a, just as in MaxStep.
template <typename T>
struct MinStep {
  T operator()(const T& a, const T& b) const { return b < a ? b : a; }
};

// These overloads give ExpStep one name for both precisions. sincosf and sincos are C library
// extensions rather than standard C++, so a platform without them needs its own bodies here.
inline void SineCosine(float x, float* sine, float* cosine) { ::sincosf(x, sine, cosine); }
inline void SineCosine(double x, double* sine, double* cosine) { ::sincos(x, sine, cosine); }

// The complex case uses exp(p + iq) = exp(p) * (cos q + i sin q), so p sets the magnitude and q
// the angle: (0, pi) gives about (-1, 0).
template <typename T>
struct ExpStep {
  T operator()(const T& a) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::exp(a);
    } else {
      using R = typename T::value_type;
      const R p = a.real(), q = a.imag();
      const R e = std::exp(p);
      // The branch also avoids multiplying an infinite e by a sine of zero, which would be NaN. In
      // double, (1000, 0) overflows to e = infinity and still returns a zero imaginary part.
      if (q == 0) {
        return T(e, q);  // keeps the sign of a zero imaginary part
      }
      R sine, cosine;
      SineCosine(q, &sine, &cosine);
      return T(e * cosine, e * sine);
    }
  }
};

// The complex case takes the natural logarithm of the magnitude and the angle, then scales both by
// 1 / ln 10. For (-100, 0) that is ln 100 * c = 2 and pi * c, about 1.364. atan2 keeps the angle
// within -pi to pi, which puts the jump on the negative real axis.
template <typename T>
struct Log10Step {
  T operator()(const T& a) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::log10(a);
    } else {
      using R = typename T::value_type;
      const R c = static_cast<R>(0.43429448190325182765);  // 1 / ln 10
      const R p = a.real(), q = a.imag();
      // hypot finds the magnitude without overflowing in the squares of large parts.
      return T(std::log(std::hypot(p, q)) * c, std::atan2(q, p) * c);
    }
  }
};

// With x = -q the complex case is cos(p + iq) = cosh(x) cos p + i sinh(x) sin p; negating q
// supplies the minus sign that the identity has in its imaginary part.
template <typename T>
struct CosStep {
  T operator()(const T& a) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::cos(a);
    } else {
      using R = typename T::value_type;
      const R p = a.real(), q = a.imag();
      // This only settles the sign of the zero imaginary part, which is taken from p. For (+0, +0)
      // the general formula would yield -0, since x is then -0.
      if (p == 0 && q == 0) {
        return T(R(1), p);
      }
      const R x = -q;
      return T(std::cosh(x) * std::cos(p), std::sinh(x) * std::sin(p));
    }
  }
};

// Same substitution as in CosStep: cosh(-q) equals cosh(q), and the minus before sinh undoes the
// one in x, leaving sin p cosh q + i cos p sinh q.
template <typename T>
struct SinStep {
  T operator()(const T& a) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::sin(a);
    } else {
      const auto p = a.real(), q = a.imag();
      const auto x = -q;
      return T(std::cosh(x) * std::sin(p), -std::sinh(x) * std::cos(p));
    }
  }
};

// Only valid for complex elements; Conjugate keeps real types away from it.
template <typename T>
struct ConjugateStep {
  T operator()(const T& a) const { return T(a.real(), -a.imag()); }
};

// fabs takes real arguments only, so Abs is instantiated for float and double alone.
template <typename T>
struct AbsStep {
  T operator()(const T& a) const { return std::fabs(a); }
};

// A new packed matrix of m's shape holding op(m(i, j)).
template <typename T, typename Op>
ZqMatrix<T> Map(const ZqMatrix<T>& m, Op op) {
  // The -1 stands where Abs passes an explicit row stride, and asks for rows without padding.
  ZqMatrix<T> result(m.GetSize(), -1, std::nullopt);
  Transform(op, result, m);
  return result;
}

// Both operands need the same shape; the result takes its size from a and is separate from both,
// so neither operand changes.
template <typename T, typename Op>
ZqMatrix<T> Apply(const ZqMatrix<T>& a, const ZqMatrix<T>& b, Op f) {
  ZQ_PRECONDITION("Apply", kFile, a.GetNumberOfRows() == b.GetNumberOfRows());
  ZQ_PRECONDITION("Apply", kFile, a.GetNumberOfColumns() == b.GetNumberOfColumns());
  ZqMatrix<T> result(a.GetSize(), -1, std::nullopt);
  Transform(f, result, a, b);
  return result;
}

// The scalar is the left operand here and the right one in the next overload, which matters for
// subtraction and division: with s = 10 and an element of 4, this form gives 6 for SubtractStep
// and the other gives -6.
template <typename T, typename Op>
ZqMatrix<T> Apply(const T& s, const ZqMatrix<T>& m, Op f) {
  return Map(m, [s, f](const T& element) { return f(s, element); });
}

template <typename T, typename Op>
ZqMatrix<T> Apply(const ZqMatrix<T>& m, const T& s, Op f) {
  return Map(m, [s, f](const T& element) { return f(element, s); });
}

// Overwrites a and returns it, so calls can be chained. The shapes are checked before the first
// element is written, and b is only read.
template <typename T, typename Op>
ZqMatrix<T>& ApplyInplace(ZqMatrix<T>& a, const ZqMatrix<T>& b, Op f) {
  const int rows = a.GetNumberOfRows();
  const int columns = a.GetNumberOfColumns();
  ZQ_PRECONDITION("ApplyInplace", kFile, b.GetNumberOfRows() == rows);
  ZQ_PRECONDITION("ApplyInplace", kFile, b.GetNumberOfColumns() == columns);
  Update(f, a, b);
  return a;
}

template <typename T, typename Op>
ZqMatrix<T>& ApplyInplaceScalar(ZqMatrix<T>& m, const T& s, Op f) {
  // The capture copies s, so the value stays fixed during the walk even if s refers to an element
  // of m that the walk overwrites.
  Update([s, f](const T& element) { return f(element, s); }, m);
  return m;
}

// A vector operation computed on the operands' one-column views.
template <typename T>
ZqVector<T> AsVector(const ZqMatrix<T>& column) {
  // The vector receives only a count and the data block, with no stride or offset, so the column
  // must lie packed from the start of its block, as the results of Apply do. The cast is needed
  // because a const matrix hands out its block as const.
  return ZqVector<T>(column.GetNumberOfRows(), std::const_pointer_cast<ZqDataBlock>(column.DataBlock()));
}

}  // namespace

template <typename T>
ZqMatrix<T> operator+(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return Apply(a, b, AddStep<T>());
}

template <typename T>
ZqMatrix<T> Add(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return a + b;
}

template <typename T>
ZqMatrix<T> operator-(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return Apply(a, b, SubtractStep<T>());
}

template <typename T>
ZqMatrix<T> Subtract(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return a - b;
}

// This is the product element by element, neither a power nor a matrix product. In C++ ^ binds
// more loosely than + and *, so a + b ^ c means (a + b) ^ c and needs parentheses for the other
// reading.
template <typename T>
ZqMatrix<T> operator^(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return Apply(a, b, MultiplyStep<T>());
}

template <typename T>
ZqMatrix<T> ElementMultiply(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return a ^ b;
}

// Divides element by element and has nothing to do with a matrix inverse. Zero divisors are not
// checked; they follow floating-point rules.
template <typename T>
ZqMatrix<T> operator/(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return Apply(a, b, DivideStep<T>());
}

// Max and Min compare with <, which complex numbers lack, so they are instantiated for the real
// types only.
template <typename T>
ZqMatrix<T> Max(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return Apply(a, b, MaxStep<T>());
}

template <typename T>
ZqMatrix<T> Min(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return Apply(a, b, MinStep<T>());
}

// Defines both operand orders of a matrix-scalar operation. Each passes its arguments on in the
// order written, and the position of the matrix selects the matching Apply overload.
#define ZQ_SCALAR_OPERATION(name, Step)                   \
  template <typename T>                                   \
  ZqMatrix<T> name(ZqScalar<T> s, const ZqMatrix<T>& m) { \
    return Apply(s, m, Step<T>());                        \
  }                                                       \
  template <typename T>                                   \
  ZqMatrix<T> name(const ZqMatrix<T>& m, ZqScalar<T> s) { \
    return Apply(m, s, Step<T>());                        \
  }

ZQ_SCALAR_OPERATION(operator+, AddStep)
ZQ_SCALAR_OPERATION(operator-, SubtractStep)
ZQ_SCALAR_OPERATION(operator*, MultiplyStep)
ZQ_SCALAR_OPERATION(operator/, DivideStep)
ZQ_SCALAR_OPERATION(Max, MaxStep)
ZQ_SCALAR_OPERATION(Min, MinStep)
#undef ZQ_SCALAR_OPERATION

template <typename T, typename S>
ZqMatrix<T> ScalarMultiply(const ZqMatrix<T>& m, S s) {
  // A real s scales both parts of a complex element directly, so (1, 2) times 3 is (3, 6), without
  // the cross terms that MultiplyStep would compute for a scalar of (3, 0).
  return Map(m, [s](const T& element) { return element * s; });
}

#define ZQ_UNARY_OPERATION(name, Step)     \
  template <typename T>                    \
  ZqMatrix<T> name(const ZqMatrix<T>& m) { \
    return Map(m, Step<T>());              \
  }

ZQ_UNARY_OPERATION(Exp, ExpStep)
ZQ_UNARY_OPERATION(Log10, Log10Step)
ZQ_UNARY_OPERATION(Cos, CosStep)
ZQ_UNARY_OPERATION(Sin, SinStep)
#undef ZQ_UNARY_OPERATION

template <typename T>
ZqMatrix<T> Conjugate(const ZqMatrix<T>& m) {
  // Real elements are their own conjugates, so a copy is enough, and ConjugateStep would not
  // compile for them.
  if constexpr (std::is_floating_point_v<T>) {
    return m.Copy();
  } else {
    return Map(m, ConjugateStep<T>());
  }
}

template <typename T>
ZqMatrix<T> Abs(const ZqMatrix<T>& m) {
  // Unlike Map, this gives the result m's own row stride in bytes, so padding between rows is
  // kept: three float columns stored 32 bytes apart stay 32 bytes apart. The size and stride
  // constructor takes an int, hence the cast.
  ZqMatrix<T> result(m.GetNumberOfRows(), m.GetNumberOfColumns(), static_cast<int>(m.GetRowStride()), std::nullopt);
  Transform(AbsStep<T>(), result, m);
  return result;
}

// The in-place forms have no subtraction; a caller writes a = a - b or adds a negated scalar.
template <typename T>
ZqMatrix<T>& operator+=(ZqMatrix<T>& m, const ZqMatrix<T>& b) {
  return ApplyInplace(m, b, AddStep<T>());
}

template <typename T>
ZqMatrix<T>& operator^=(ZqMatrix<T>& m, const ZqMatrix<T>& b) {
  return ApplyInplace(m, b, MultiplyStep<T>());
}

template <typename T>
ZqMatrix<T>& operator/=(ZqMatrix<T>& m, const ZqMatrix<T>& b) {
  return ApplyInplace(m, b, DivideStep<T>());
}

template <typename T>
ZqMatrix<T>& operator+=(ZqMatrix<T>& m, ZqScalar<T> s) {
  return ApplyInplaceScalar(m, s, AddStep<T>());
}

template <typename T>
ZqMatrix<T>& operator*=(ZqMatrix<T>& m, ZqScalar<T> s) {
  return ApplyInplaceScalar(m, s, MultiplyStep<T>());
}

template <typename T>
ZqMatrix<T>& operator/=(ZqMatrix<T>& m, ZqScalar<T> s) {
  return ApplyInplaceScalar(m, s, DivideStep<T>());
}

// The vectors become one-column matrices, so a difference in length is caught by Apply's check of
// the row counts.
template <typename T>
ZqVector<T> Sum(const ZqVector<T>& v, const ZqVector<T>& w) {
  return AsVector(Apply(v.AsMatrix(), w.AsMatrix(), AddStep<T>()));
}

template <typename T>
ZqVector<T> operator+(const ZqVector<T>& v, const ZqVector<T>& w) {
  return Sum(v, w);
}

// Works directly on the elements and allocates nothing. Unlike Sum, it accepts a w longer than v
// and ignores the surplus: with sizes 3 and 5, only the first three elements of w are added.
template <typename T>
ZqVector<T>& operator+=(ZqVector<T>& v, const ZqVector<T>& w) {
  // The size of v decides how many elements are used. For an empty v the body is skipped, since
  // the check below would otherwise ask for index -1.
  const int n = v.Size();
  if (n > 0) {
    // Checked access to w's last element used stands for all n: a short w gets the report of
    // an index outside the vector.
    static_cast<void>(w[n - 1]);
    T* target = v.Data();
    const T* addend = w.Data();
    for (int i = 0; i < n; ++i) {
      target[i] += addend[i];
    }
  }
  return v;
}

// The vector counterpart of the matrix-scalar macro: the view goes through the same Apply
// overloads, and AsVector wraps the fresh column.
#define ZQ_VECTOR_SCALAR_OPERATION(name, Step)            \
  template <typename T>                                   \
  ZqVector<T> name(ZqScalar<T> s, const ZqVector<T>& v) { \
    return AsVector(Apply(s, v.AsMatrix(), Step<T>()));   \
  }                                                       \
  template <typename T>                                   \
  ZqVector<T> name(const ZqVector<T>& v, ZqScalar<T> s) { \
    return AsVector(Apply(v.AsMatrix(), s, Step<T>()));   \
  }

ZQ_VECTOR_SCALAR_OPERATION(operator+, AddStep)
ZQ_VECTOR_SCALAR_OPERATION(operator*, MultiplyStep)
ZQ_VECTOR_SCALAR_OPERATION(operator/, DivideStep)
#undef ZQ_VECTOR_SCALAR_OPERATION

// Instances.

#define ZQ_INSTANTIATE_ALL(T)                                                   \
  template ZqMatrix<T> operator+(const ZqMatrix<T>&, const ZqMatrix<T>&);       \
  template ZqMatrix<T> Add(const ZqMatrix<T>&, const ZqMatrix<T>&);             \
  template ZqMatrix<T> operator-(const ZqMatrix<T>&, const ZqMatrix<T>&);       \
  template ZqMatrix<T> Subtract(const ZqMatrix<T>&, const ZqMatrix<T>&);        \
  template ZqMatrix<T> operator^(const ZqMatrix<T>&, const ZqMatrix<T>&);       \
  template ZqMatrix<T> ElementMultiply(const ZqMatrix<T>&, const ZqMatrix<T>&); \
  template ZqMatrix<T> operator/(const ZqMatrix<T>&, const ZqMatrix<T>&);       \
  template ZqMatrix<T> operator+(ZqScalar<T>, const ZqMatrix<T>&);              \
  template ZqMatrix<T> operator+(const ZqMatrix<T>&, ZqScalar<T>);              \
  template ZqMatrix<T> operator-(ZqScalar<T>, const ZqMatrix<T>&);              \
  template ZqMatrix<T> operator-(const ZqMatrix<T>&, ZqScalar<T>);              \
  template ZqMatrix<T> operator*(ZqScalar<T>, const ZqMatrix<T>&);              \
  template ZqMatrix<T> operator*(const ZqMatrix<T>&, ZqScalar<T>);              \
  template ZqMatrix<T> operator/(ZqScalar<T>, const ZqMatrix<T>&);              \
  template ZqMatrix<T> operator/(const ZqMatrix<T>&, ZqScalar<T>);              \
  template ZqMatrix<T> Exp(const ZqMatrix<T>&);                                 \
  template ZqMatrix<T> Log10(const ZqMatrix<T>&);                               \
  template ZqMatrix<T> Cos(const ZqMatrix<T>&);                                 \
  template ZqMatrix<T> Sin(const ZqMatrix<T>&);                                 \
  template ZqMatrix<T> Conjugate(const ZqMatrix<T>&);                           \
  template ZqMatrix<T>& operator+=(ZqMatrix<T>&, const ZqMatrix<T>&);           \
  template ZqMatrix<T>& operator^=(ZqMatrix<T>&, const ZqMatrix<T>&);           \
  template ZqMatrix<T>& operator/=(ZqMatrix<T>&, const ZqMatrix<T>&);           \
  template ZqMatrix<T>& operator+=(ZqMatrix<T>&, ZqScalar<T>);                  \
  template ZqMatrix<T>& operator*=(ZqMatrix<T>&, ZqScalar<T>);                  \
  template ZqMatrix<T>& operator/=(ZqMatrix<T>&, ZqScalar<T>);

#define ZQ_INSTANTIATE_REAL(T)                                            \
  template ZqMatrix<T> Max(const ZqMatrix<T>&, const ZqMatrix<T>&);       \
  template ZqMatrix<T> Min(const ZqMatrix<T>&, const ZqMatrix<T>&);       \
  template ZqMatrix<T> Max(const ZqMatrix<T>&, ZqScalar<T>);              \
  template ZqMatrix<T> Max(ZqScalar<T>, const ZqMatrix<T>&);              \
  template ZqMatrix<T> Min(const ZqMatrix<T>&, ZqScalar<T>);              \
  template ZqMatrix<T> Min(ZqScalar<T>, const ZqMatrix<T>&);              \
  template ZqMatrix<T> Abs(const ZqMatrix<T>&);                           \
  template ZqVector<T> Sum(const ZqVector<T>&, const ZqVector<T>&);       \
  template ZqVector<T> operator+(const ZqVector<T>&, const ZqVector<T>&); \
  template ZqVector<T>& operator+=(ZqVector<T>&, const ZqVector<T>&);     \
  template ZqVector<T> operator+(ZqScalar<T>, const ZqVector<T>&);        \
  template ZqVector<T> operator+(const ZqVector<T>&, ZqScalar<T>);        \
  template ZqVector<T> operator*(ZqScalar<T>, const ZqVector<T>&);        \
  template ZqVector<T> operator*(const ZqVector<T>&, ZqScalar<T>);        \
  template ZqVector<T> operator/(ZqScalar<T>, const ZqVector<T>&);        \
  template ZqVector<T> operator/(const ZqVector<T>&, ZqScalar<T>);

ZQ_INSTANTIATE_ALL(float)
ZQ_INSTANTIATE_ALL(double)
ZQ_INSTANTIATE_ALL(std::complex<float>)
ZQ_INSTANTIATE_ALL(std::complex<double>)
ZQ_INSTANTIATE_REAL(float)
ZQ_INSTANTIATE_REAL(double)

template ZqMatrix<float> ScalarMultiply<float, float>(const ZqMatrix<float>&, float);
// ScalarMultiply has a separate type for the scalar, so its pairings are spelled out instead of
// joining the macros above.
template ZqMatrix<double> ScalarMultiply<double, double>(const ZqMatrix<double>&, double);
// A complex matrix is paired with the real type of its own precision, because the library's
// complex-times-real operator accepts no other real type in a template call.
template ZqMatrix<std::complex<float>> ScalarMultiply<std::complex<float>, float>(const ZqMatrix<std::complex<float>>&,
                                                                                  float);
template ZqMatrix<std::complex<double>> ScalarMultiply<std::complex<double>, double>(
    const ZqMatrix<std::complex<double>>&, double);
