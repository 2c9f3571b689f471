/*
 * Applies arithmetic to matrices and vectors element by element, for real and complex numbers. An
 * operator creates a small functor on the stack and hands it to one of the Apply helpers, which
 * either fill a new packed matrix or, for the compound assignments, overwrite the left operand.
 * Vector sums and vector-scalar operations take the same path through one-column matrix views, and
 * AsVector turns the result back into a vector. The templates are defined here and not in the
 * header, so an element type can be used elsewhere once the instantiation lists at the end name
 * it.
 */
#include <zqf/math/ZqMatrixArithmetic.h>

#include <cmath>
#include <complex>

namespace {

// Label passed to ZQ_PRECONDITION. ZqMatrixReductions.cpp uses the same text, so the function name
// given beside it is what tells two failed checks apart.
constexpr const char* kFile = "ZqMatrixOperations";

// The Apply helpers take functors by reference to this base, so one loop serves every one-operand
// operation at the price of a virtual call per element.
template <typename T>
class UnaryOperationFunctor {
 public:
  virtual ~UnaryOperationFunctor() {}
  virtual T operator()(const T& a) = 0;
};

// Operand order matters: a is the left operand and b the right, which subtraction, division and
// the NaN behaviour of Max and Min depend on.
template <typename T>
class BinaryOperationFunctor {
 public:
  virtual ~BinaryOperationFunctor() {}
  virtual T operator()(const T& a, const T& b) = 0;
};

template <typename T>
class BinaryOperationAdd : public BinaryOperationFunctor<T> {
 public:
  ~BinaryOperationAdd() override {}
  T operator()(const T& a, const T& b) override { return a + b; }
};

template <typename T>
class BinaryOperationSubtract : public BinaryOperationFunctor<T> {
 public:
  ~BinaryOperationSubtract() override {}
  T operator()(const T& a, const T& b) override { return a - b; }
};

template <typename T>
class BinaryOperationMultiply : public BinaryOperationFunctor<T> {
 public:
  ~BinaryOperationMultiply() override {}
  T operator()(const T& a, const T& b) override {
    // Complex types have no single built-in product, so they take the other branch. There (1, 2)
    // times (3, 4) gives (1*3 - 2*4, 1*4 + 2*3) = (-5, 10), and an infinite part can turn the
    // other part into NaN: (inf, 0) times (1, 0) computes inf*0 for the imaginary part.
    if constexpr (std::is_floating_point_v<T>) {
      return a * b;
    } else {
      // By parts, without the library's recovery of infinite and NaN parts.
      const auto p = a.real(), q = a.imag(), r = b.real(), s = b.imag();
      return T(p * r - q * s, p * s + q * r);
    }
  }
};

template <typename T>
class BinaryOperationDivide : public BinaryOperationFunctor<T> {
 public:
  ~BinaryOperationDivide() override {}
  T operator()(const T& a, const T& b) override {
    if constexpr (std::is_floating_point_v<T>) {
      return a / b;
    } else {
      // No scaling against overflow: a divisor of (0, 0) gives NaN in both parts.
      using R = typename T::value_type;
      const R p = a.real(), q = a.imag(), r = b.real(), s = b.imag();
      // Multiplies by the conjugate of the divisor and by one shared reciprocal. For (1, 2) / (3,
      // 4), k is 1/25 = 0.04 and the result is (11 * 0.04, 2 * 0.04) = (0.44, 0.08). Dividing each
      // part by the sum instead could change the last bits of the results.
      const R k = R(1) / (r * r + s * s);
      return T((p * r + q * s) * k, (q * r - p * s) * k);
    }
  }
};

template <typename T>
class BinaryOperationMax : public BinaryOperationFunctor<T> {
 public:
  ~BinaryOperationMax() override {}
  // Equal operands give a, and so does a comparison with NaN, since it is false: Max(NaN, 1) is
  // NaN while Max(1, NaN) is 1. The use of < also limits this functor to real types.
  T operator()(const T& a, const T& b) override { return a < b ? b : a; }
};

template <typename T>
class BinaryOperationMin : public BinaryOperationFunctor<T> {
 public:
  ~BinaryOperationMin() override {}
  // Written with b on the left so that ties and NaN again fall to a, matching BinaryOperationMax.
  T operator()(const T& a, const T& b) override { return b < a ? b : a; }
};

template <typename T>
class UnaryOperationExp : public UnaryOperationFunctor<T> {
 public:
  ~UnaryOperationExp() override {}
  // For a complex p + iq the result is e^p * (cos q + i sin q), with the sine and cosine taken in
  // one call.
  T operator()(const T& a) override {
    if constexpr (std::is_floating_point_v<T>) {
      return std::exp(a);
    } else {
      using R = typename T::value_type;
      const R p = a.real(), q = a.imag();
      const R e = std::exp(p);
      // True for -0 as well. The shortcut also matters for an infinite p: the general formula
      // would multiply infinity by sin(0) = 0 and give a NaN imaginary part.
      if (q == 0) {
        return T(e, q);  // keeps the sign of a zero imaginary part
      }
      R sine, cosine;
      SineCosine(q, &sine, &cosine);
      return T(e * cosine, e * sine);
    }
  }

 private:
  // The two overloads choose the precision from the argument type. sincosf and sincos are C
  // library extensions and not standard C++, so a platform lacking them needs a replacement only
  // here.
  static void SineCosine(float x, float* sine, float* cosine) { ::sincosf(x, sine, cosine); }
  static void SineCosine(double x, double* sine, double* cosine) { ::sincos(x, sine, cosine); }
};

template <typename T>
class UnaryOperationLog10 : public UnaryOperationFunctor<T> {
 public:
  ~UnaryOperationLog10() override {}
  // A negative real input gives NaN, while the same value as a complex number has a logarithm with
  // a nonzero imaginary part.
  T operator()(const T& a) override {
    if constexpr (std::is_floating_point_v<T>) {
      return std::log10(a);
    } else {
      using R = typename T::value_type;
      const R c = static_cast<R>(0.43429448190325182765);  // 1 / ln 10
      const R p = a.real(), q = a.imag();
      // Real part ln|z| / ln 10, imaginary part the angle of z / ln 10. For (-10, 0) that is ln 10
      // * c = 1 and pi * c, about 1.364. hypot finds |z| without overflowing in the squares, and
      // atan2 needs both signs to pick the quadrant. Zero gives a real part of -infinity.
      return T(std::log(std::hypot(p, q)) * c, std::atan2(q, p) * c);
    }
  }
};

template <typename T>
class UnaryOperationCos : public UnaryOperationFunctor<T> {
 public:
  ~UnaryOperationCos() override {}
  // The complex branch uses cos(z) = cosh(iz). With z = p + iq, iz is -q + ip, whose hyperbolic
  // cosine has the parts cosh(-q) * cos(p) and sinh(-q) * sin(p).
  T operator()(const T& a) override {
    if constexpr (std::is_floating_point_v<T>) {
      return std::cos(a);
    } else {
      using R = typename T::value_type;
      const R p = a.real(), q = a.imag();
      // Settles the sign of a zero imaginary part: for (+0, +0) the general formula would give
      // sinh(-0) * sin(0) = -0, whereas this returns (1, +0).
      if (p == 0 && q == 0) {
        return T(R(1), p);
      }
      // The real part of iz. The minus sign carries the sign of the imaginary result, so dropping
      // it would return the conjugate.
      const R x = -q;
      return T(std::cosh(x) * std::cos(p), std::sinh(x) * std::sin(p));
    }
  }
};

template <typename T>
class UnaryOperationSin : public UnaryOperationFunctor<T> {
 public:
  ~UnaryOperationSin() override {}
  T operator()(const T& a) override {
    if constexpr (std::is_floating_point_v<T>) {
      return std::sin(a);
    } else {
      // Uses sin(z) = -i * sinh(iz), again with x as the real part of iz. For z = (0, 1), x is -1
      // and the result is (0, -sinh(-1)) = (0, 1.175...), which is i * sinh(1).
      const auto p = a.real(), q = a.imag();
      const auto x = -q;
      return T(std::cosh(x) * std::sin(p), -std::sinh(x) * std::cos(p));
    }
  }
};

// For complex types only, because a.real() does not compile for float or double; Conjugate keeps
// the real types away from it.
template <typename T>
class UnaryOperationConjugate : public UnaryOperationFunctor<T> {
 public:
  ~UnaryOperationConjugate() override {}
  T operator()(const T& a) override { return T(a.real(), -a.imag()); }
};

// Writes target(i, j) = value(i, j) for every element, row by row, through checked access.
template <typename T, typename Value>
void ForEachElement(ZqMatrix<T>& target, int rows, int columns, Value value) {
  // The value for (i, j) is computed before that element is stored, so value may read the same
  // element of target, as the in-place helpers do. It must not read other elements of target,
  // since earlier ones have already been replaced.
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      target.At(i, j) = value(i, j);
    }
  }
}

// A new packed matrix of m's size holding value(i, j).
template <typename T, typename Value>
ZqMatrix<T> Generate(const ZqMatrix<T>& m, Value value) {
  // The size comes from m, but its row stride and alignment do not carry over. The pass below
  // writes every element, so the initial contents of result are irrelevant.
  ZqMatrix<T> result(m.GetSize(), -1, std::nullopt);
  ForEachElement(result, m.GetNumberOfRows(), m.GetNumberOfColumns(), value);
  return result;
}

// Both shapes must match exactly: a single row or column is not stretched to fit the other
// operand. The checks come first because Generate takes its size from a alone and would then index
// b by it.
template <typename T>
ZqMatrix<T> Apply(const ZqMatrix<T>& a, const ZqMatrix<T>& b, BinaryOperationFunctor<T>& f) {
  ZQ_PRECONDITION("Apply", kFile, a.GetNumberOfRows() == b.GetNumberOfRows());
  ZQ_PRECONDITION("Apply", kFile, a.GetNumberOfColumns() == b.GetNumberOfColumns());
  return Generate(a, [&](int i, int j) { return f(a.At(i, j), b.At(i, j)); });
}

// Keeps the scalar as the left operand: with subtraction, 10 and [1, 2] give [9, 8], while the
// overload below gives [-9, -8].
template <typename T>
ZqMatrix<T> Apply(const T& s, const ZqMatrix<T>& m, BinaryOperationFunctor<T>& f) {
  return Generate(m, [&](int i, int j) { return f(s, m.At(i, j)); });
}

template <typename T>
ZqMatrix<T> Apply(const ZqMatrix<T>& m, const T& s, BinaryOperationFunctor<T>& f) {
  return Generate(m, [&](int i, int j) { return f(m.At(i, j), s); });
}

template <typename T>
ZqMatrix<T> Apply(const ZqMatrix<T>& m, UnaryOperationFunctor<T>& f) {
  return Generate(m, [&](int i, int j) { return f(m.At(i, j)); });
}

// Overwrites a and returns it, so that calls can be chained. Passing the same matrix twice works,
// because both operands of an element are read before it is stored: [2, 3] with itself under
// multiplication becomes [4, 9].
template <typename T>
ZqMatrix<T>& ApplyInplace(ZqMatrix<T>& a, const ZqMatrix<T>& b, BinaryOperationFunctor<T>& f) {
  const int rows = a.GetNumberOfRows();
  const int columns = a.GetNumberOfColumns();
  ZQ_PRECONDITION("ApplyInplace", kFile, b.GetNumberOfRows() == rows);
  ZQ_PRECONDITION("ApplyInplace", kFile, b.GetNumberOfColumns() == columns);
  ForEachElement(a, rows, columns, [&](int i, int j) { return f(a.At(i, j), b.At(i, j)); });
  return a;
}

// s is a reference read again for each element, so it must not refer to an element of m. Dividing
// [2, 4] by a reference to its own first element would store 1 there and then divide 4 by 1. The
// operators below pass their own parameter.
template <typename T>
ZqMatrix<T>& ApplyInplaceScalar(ZqMatrix<T>& m, const T& s, BinaryOperationFunctor<T>& f) {
  ForEachElement(m, m.GetNumberOfRows(), m.GetNumberOfColumns(), [&](int i, int j) { return f(m.At(i, j), s); });
  return m;
}

// A vector operation computed on the operands' one-column views.
template <typename T>
ZqVector<T> AsVector(const ZqMatrix<T>& column) {
  // Hands the column's data block to the vector instead of copying elements. Only the row count
  // goes along, no stride, so the column must be packed, as results of Generate are. The cast
  // removes the const that comes from reading the block through a const matrix; the callers here
  // pass a fresh temporary, not an operand.
  return ZqVector<T>(column.GetNumberOfRows(), std::const_pointer_cast<ZqDataBlock>(column.DataBlock()));
}

}  // namespace

template <typename T>
ZqMatrix<T> operator+(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  BinaryOperationAdd<T> f;
  return Apply(a, b, f);
}

template <typename T>
ZqMatrix<T> Add(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return a + b;
}

template <typename T>
ZqMatrix<T> operator-(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  BinaryOperationSubtract<T> f;
  return Apply(a, b, f);
}

template <typename T>
ZqMatrix<T> Subtract(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return a - b;
}

// The element-wise product, not the matrix product. In C++ ^ binds more loosely than +, - and ==,
// so a ^ b + c means a ^ (b + c); parenthesize it in larger expressions.
template <typename T>
ZqMatrix<T> operator^(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  BinaryOperationMultiply<T> f;
  return Apply(a, b, f);
}

template <typename T>
ZqMatrix<T> ElementMultiply(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return a ^ b;
}

// Element by element as well: this does not solve a linear system or use an inverse.
template <typename T>
ZqMatrix<T> operator/(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  BinaryOperationDivide<T> f;
  return Apply(a, b, f);
}

// Not symmetric where NaN occurs: an element that is NaN in a stays NaN, one that is NaN only in b
// yields a's value.
template <typename T>
ZqMatrix<T> Max(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  BinaryOperationMax<T> f;
  return Apply(a, b, f);
}

template <typename T>
ZqMatrix<T> Min(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  BinaryOperationMin<T> f;
  return Apply(a, b, f);
}

// Defines both operand orders of a scalar operation under one name. Each order calls the Apply
// overload that keeps its operands in place, so 1 / m gives reciprocals and m / 2 gives halves.
#define ZQ_SCALAR_OPERATION(name, Functor)                   \
  template <typename T>                                      \
  ZqMatrix<T> name(ZqScalar<T> s, const ZqMatrix<T>& m) {    \
    Functor<T> f;                                            \
    return Apply(s, m, f);                                   \
  }                                                          \
  template <typename T>                                      \
  ZqMatrix<T> name(const ZqMatrix<T>& m, ZqScalar<T> s) {    \
    Functor<T> f;                                            \
    return Apply(m, s, f);                                   \
  }

ZQ_SCALAR_OPERATION(operator+, BinaryOperationAdd)
ZQ_SCALAR_OPERATION(operator-, BinaryOperationSubtract)
ZQ_SCALAR_OPERATION(operator*, BinaryOperationMultiply)
ZQ_SCALAR_OPERATION(operator/, BinaryOperationDivide)
ZQ_SCALAR_OPERATION(Max, BinaryOperationMax)
ZQ_SCALAR_OPERATION(Min, BinaryOperationMin)
#undef ZQ_SCALAR_OPERATION

template <typename T, typename S>
ZqMatrix<T> ScalarMultiply(const ZqMatrix<T>& m, S s) {
  // The scalar has its own type S, so a complex matrix can be scaled by a real number. That scales
  // the two parts separately: (inf, 1) times 2 is (inf, 2), whereas operator* with the complex
  // scalar (2, 0) also computes inf*0 and gets a NaN imaginary part.
  return Generate(m, [&](int i, int j) { return m.At(i, j) * s; });
}

#define ZQ_UNARY_OPERATION(name, Functor)   \
  template <typename T>                     \
  ZqMatrix<T> name(const ZqMatrix<T>& m) {  \
    Functor<T> f;                           \
    return Apply(m, f);                     \
  }

ZQ_UNARY_OPERATION(Exp, UnaryOperationExp)
ZQ_UNARY_OPERATION(Log10, UnaryOperationLog10)
ZQ_UNARY_OPERATION(Cos, UnaryOperationCos)
ZQ_UNARY_OPERATION(Sin, UnaryOperationSin)
#undef ZQ_UNARY_OPERATION

template <typename T>
ZqMatrix<T> Conjugate(const ZqMatrix<T>& m) {
  // A real number is its own conjugate, so a copy is enough. The test must stay constexpr: with a
  // plain if, the conjugating functor would be compiled for real types too and fail.
  if constexpr (std::is_floating_point_v<T>) {
    return m.Copy();
  } else {
    UnaryOperationConjugate<T> f;
    return Apply(m, f);
  }
}

template <typename T>
ZqMatrix<T> Abs(const ZqMatrix<T>& m) {
  // Unlike Generate, this keeps m's row stride, so a padded input gives a result with the same
  // padding.
  ZqMatrix<T> result(m.GetNumberOfRows(), m.GetNumberOfColumns(), static_cast<int>(m.GetRowStride()), std::nullopt);
  // Visits the elements through the single-index At, with k counting rows * columns elements and
  // no padding.
  for (int k = 0; k < m.GetNumberOfRows() * m.GetNumberOfColumns(); ++k) {
    result.At(k) = std::fabs(m.At(k));
  }
  return result;
}

template <typename T>
ZqMatrix<T>& operator+=(ZqMatrix<T>& m, const ZqMatrix<T>& b) {
  BinaryOperationAdd<T> f;
  return ApplyInplace(m, b, f);
}

template <typename T>
ZqMatrix<T>& operator^=(ZqMatrix<T>& m, const ZqMatrix<T>& b) {
  BinaryOperationMultiply<T> f;
  return ApplyInplace(m, b, f);
}

template <typename T>
ZqMatrix<T>& operator/=(ZqMatrix<T>& m, const ZqMatrix<T>& b) {
  BinaryOperationDivide<T> f;
  return ApplyInplace(m, b, f);
}

template <typename T>
ZqMatrix<T>& operator+=(ZqMatrix<T>& m, ZqScalar<T> s) {
  BinaryOperationAdd<T> f;
  return ApplyInplaceScalar(m, s, f);
}

template <typename T>
ZqMatrix<T>& operator*=(ZqMatrix<T>& m, ZqScalar<T> s) {
  BinaryOperationMultiply<T> f;
  return ApplyInplaceScalar(m, s, f);
}

template <typename T>
ZqMatrix<T>& operator/=(ZqMatrix<T>& m, ZqScalar<T> s) {
  BinaryOperationDivide<T> f;
  return ApplyInplaceScalar(m, s, f);
}

// Adds two vectors element by element and returns a vector; it does not total the elements, as the
// matrix Sum with a dimension does.
template <typename T>
ZqVector<T> Sum(const ZqVector<T>& v, const ZqVector<T>& w) {
  BinaryOperationAdd<T> f;
  // The vectors become columns, so Apply's check on equal row counts is the check on equal
  // lengths.
  return AsVector(Apply(v.AsMatrix(), w.AsMatrix(), f));
}

template <typename T>
ZqVector<T> operator+(const ZqVector<T>& v, const ZqVector<T>& w) {
  return Sum(v, w);
}

template <typename T>
ZqVector<T>& operator+=(ZqVector<T>& v, const ZqVector<T>& w) {
  // The length is taken from v alone: w must have at least as many elements, and further ones are
  // ignored. Adding a vector to itself doubles it, as each element is read before it is written.
  int i = 0;
  for (T& element : v) {
    element += w[i++];
  }
  return v;
}

// The vector counterpart of the scalar macro above, again with both operand orders. Each call
// builds a new vector and leaves v unchanged.
#define ZQ_VECTOR_SCALAR_OPERATION(name, Functor)            \
  template <typename T>                                      \
  ZqVector<T> name(ZqScalar<T> s, const ZqVector<T>& v) {    \
    Functor<T> f;                                            \
    return AsVector(Apply(s, v.AsMatrix(), f));              \
  }                                                          \
  template <typename T>                                      \
  ZqVector<T> name(const ZqVector<T>& v, ZqScalar<T> s) {    \
    Functor<T> f;                                            \
    return AsVector(Apply(v.AsMatrix(), s, f));              \
  }

ZQ_VECTOR_SCALAR_OPERATION(operator+, BinaryOperationAdd)
ZQ_VECTOR_SCALAR_OPERATION(operator*, BinaryOperationMultiply)
ZQ_VECTOR_SCALAR_OPERATION(operator/, BinaryOperationDivide)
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

#define ZQ_INSTANTIATE_REAL(T)                                           \
  template ZqMatrix<T> Max(const ZqMatrix<T>&, const ZqMatrix<T>&);      \
  template ZqMatrix<T> Min(const ZqMatrix<T>&, const ZqMatrix<T>&);      \
  template ZqMatrix<T> Max(const ZqMatrix<T>&, ZqScalar<T>);             \
  template ZqMatrix<T> Max(ZqScalar<T>, const ZqMatrix<T>&);             \
  template ZqMatrix<T> Min(const ZqMatrix<T>&, ZqScalar<T>);             \
  template ZqMatrix<T> Min(ZqScalar<T>, const ZqMatrix<T>&);             \
  template ZqMatrix<T> Abs(const ZqMatrix<T>&);                          \
  template ZqVector<T> Sum(const ZqVector<T>&, const ZqVector<T>&);      \
  template ZqVector<T> operator+(const ZqVector<T>&, const ZqVector<T>&); \
  template ZqVector<T>& operator+=(ZqVector<T>&, const ZqVector<T>&);    \
  template ZqVector<T> operator+(ZqScalar<T>, const ZqVector<T>&);       \
  template ZqVector<T> operator+(const ZqVector<T>&, ZqScalar<T>);       \
  template ZqVector<T> operator*(ZqScalar<T>, const ZqVector<T>&);       \
  template ZqVector<T> operator*(const ZqVector<T>&, ZqScalar<T>);       \
  template ZqVector<T> operator/(ZqScalar<T>, const ZqVector<T>&);       \
  template ZqVector<T> operator/(const ZqVector<T>&, ZqScalar<T>);

ZQ_INSTANTIATE_ALL(float)
ZQ_INSTANTIATE_ALL(double)
ZQ_INSTANTIATE_ALL(std::complex<float>)
ZQ_INSTANTIATE_ALL(std::complex<double>)
ZQ_INSTANTIATE_REAL(float)
ZQ_INSTANTIATE_REAL(double)

template ZqMatrix<float> ScalarMultiply<float, float>(const ZqMatrix<float>&, float);
template ZqMatrix<double> ScalarMultiply<double, double>(const ZqMatrix<double>&, double);
// Complex matrices get a real scalar here; a complex scalar goes through operator*. Any further
// pairing of T and S needs its own line, or its callers fail to link.
template ZqMatrix<std::complex<float>> ScalarMultiply<std::complex<float>, float>(const ZqMatrix<std::complex<float>>&,
                                                                                  float);
template ZqMatrix<std::complex<double>> ScalarMultiply<std::complex<double>, double>(
    const ZqMatrix<std::complex<double>>&, double);
