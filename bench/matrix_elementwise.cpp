// Element-wise arithmetic, a generator and reductions on 256 x 256 matrices of float and
// std::complex<float>, each next to a plain loop over the same memory doing the same
// arithmetic per element (the complex product and Exp by parts, as the library writes them).
// Both sides read the same operands, made once, and allocate their result as a new packed
// ZqMatrix, which clears it, so the difference is what the library adds: the shape checks and
// the walk over the elements.
//
// a + b, a ^ b (element-wise product), m * s, Exp, m += b (in place, nothing allocated),
// Ones, the column sums Sum(m, 0) and, for float, Max(m).
#include <zqf/math/linear/ZqMatrixArithmetic.h>
#include <zqf/math/linear/ZqMatrixGenerators.h>
#include <zqf/math/linear/ZqMatrixReductions.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

using cf = std::complex<float>;

// Values in [-0.5, 0.5], so that Exp stays finite and sums stay small.
template <typename T>
ZqMatrix<T> MakeFilled(int side, int seed) {
  ZqMatrix<T> m(side, side);
  T* p = m.Data();
  for (int k = 0; k < side * side; ++k) {
    const float re = static_cast<float>((k * 37 + seed) % 101) / 101.0f - 0.5f;
    const float im = static_cast<float>((k * 53 + seed) % 89) / 89.0f - 0.5f;
    if constexpr (std::is_same_v<T, float>) {
      p[k] = re;
    } else {
      p[k] = T(re, im);
    }
  }
  return m;
}

// The operand of a size and seed, made on first use and shared by the library call and its
// loop, so that both read the same addresses. In-place benchmarks change it.
template <typename T>
ZqMatrix<T>& Filled(int side, int seed) {
  static std::map<std::pair<int, int>, ZqMatrix<T>> operands;
  auto found = operands.find({side, seed});
  if (found == operands.end()) {
    found = operands.emplace(std::make_pair(side, seed), MakeFilled<T>(side, seed)).first;
  }
  return found->second;
}

// The library's result allocation: a new packed matrix without alignment.
template <typename T>
ZqMatrix<T> NewResult(int rows, int columns) {
  return ZqMatrix<T>(rows, columns, -1, std::nullopt);
}

template <typename T>
T Product(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return a * b;
  } else {
    const auto p = a.real(), q = a.imag(), r = b.real(), s = b.imag();
    return T(p * r - q * s, p * s + q * r);
  }
}

template <typename T>
T Exponential(const T& a) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::exp(a);
  } else {
    const float p = a.real(), q = a.imag();
    const float e = std::exp(p);
    if (q == 0) {
      return T(e, q);
    }
    float sine, cosine;
    ::sincosf(q, &sine, &cosine);
    return T(e * cosine, e * sine);
  }
}

template <typename T>
T Scalar() {
  if constexpr (std::is_same_v<T, float>) {
    return 1.5f;
  } else {
    return T(0.5f, -0.25f);
  }
}

int Side(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

std::size_t Count(const benchmark::State& state) {
  return static_cast<std::size_t>(Side(state)) * static_cast<std::size_t>(Side(state));
}

// A new result holding op(a[k], b[k]), written by a plain loop.
template <typename T, typename Op>
void PlainBinaryLoop(benchmark::State& state, Op op) {
  const ZqMatrix<T>& a = Filled<T>(Side(state), 1);
  const ZqMatrix<T>& b = Filled<T>(Side(state), 2);
  const std::size_t n = Count(state);
  for (auto _ : state) {
    ZqMatrix<T> result = NewResult<T>(Side(state), Side(state));
    const T* x = a.Data();
    const T* y = b.Data();
    T* out = result.Data();
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = op(x[k], y[k]);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

// A new result holding op(m[k]), written by a plain loop.
template <typename T, typename Op>
void PlainUnaryLoop(benchmark::State& state, Op op) {
  const ZqMatrix<T>& m = Filled<T>(Side(state), 1);
  const std::size_t n = Count(state);
  for (auto _ : state) {
    ZqMatrix<T> result = NewResult<T>(Side(state), Side(state));
    const T* x = m.Data();
    T* out = result.Data();
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = op(x[k]);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

template <typename T>
void BM_Add(benchmark::State& state) {
  const ZqMatrix<T>& a = Filled<T>(Side(state), 1);
  const ZqMatrix<T>& b = Filled<T>(Side(state), 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a + b);
  }
}

template <typename T>
void BM_AddLoop(benchmark::State& state) {
  PlainBinaryLoop<T>(state, [](const T& x, const T& y) { return x + y; });
}

template <typename T>
void BM_ElementMultiply(benchmark::State& state) {
  const ZqMatrix<T>& a = Filled<T>(Side(state), 1);
  const ZqMatrix<T>& b = Filled<T>(Side(state), 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a ^ b);
  }
}

template <typename T>
void BM_ElementMultiplyLoop(benchmark::State& state) {
  PlainBinaryLoop<T>(state, [](const T& x, const T& y) { return Product(x, y); });
}

template <typename T>
void BM_MultiplyByScalar(benchmark::State& state) {
  const ZqMatrix<T>& m = Filled<T>(Side(state), 1);
  const T s = Scalar<T>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(m * s);
  }
}

template <typename T>
void BM_MultiplyByScalarLoop(benchmark::State& state) {
  const T s = Scalar<T>();
  PlainUnaryLoop<T>(state, [s](const T& x) { return Product(x, s); });
}

template <typename T>
void BM_Exp(benchmark::State& state) {
  const ZqMatrix<T>& m = Filled<T>(Side(state), 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Exp(m));
  }
}

template <typename T>
void BM_ExpLoop(benchmark::State& state) {
  PlainUnaryLoop<T>(state, [](const T& x) { return Exponential(x); });
}

// The target grows by b on every iteration; with |b| <= 0.5 it stays far from overflow.
// Both sides add into the same target.
template <typename T>
void BM_AddInPlace(benchmark::State& state) {
  ZqMatrix<T>& m = Filled<T>(Side(state), 3);
  const ZqMatrix<T>& b = Filled<T>(Side(state), 2);
  for (auto _ : state) {
    m += b;
    benchmark::ClobberMemory();
  }
}

template <typename T>
void BM_AddInPlaceLoop(benchmark::State& state) {
  ZqMatrix<T>& m = Filled<T>(Side(state), 3);
  const ZqMatrix<T>& b = Filled<T>(Side(state), 2);
  const std::size_t n = Count(state);
  for (auto _ : state) {
    T* target = m.Data();
    const T* y = b.Data();
    for (std::size_t k = 0; k < n; ++k) {
      target[k] += y[k];
    }
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
  }
}

template <typename T>
void BM_Ones(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ones<T>(Side(state), Side(state)));
  }
}

template <typename T>
void BM_OnesLoop(benchmark::State& state) {
  const std::size_t n = Count(state);
  for (auto _ : state) {
    ZqMatrix<T> result = NewResult<T>(Side(state), Side(state));
    T* out = result.Data();
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = T(1);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

template <typename T>
void BM_ColumnSums(benchmark::State& state) {
  const ZqMatrix<T>& m = Filled<T>(Side(state), 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Sum(m, 0));
  }
}

template <typename T>
void BM_ColumnSumsLoop(benchmark::State& state) {
  const ZqMatrix<T>& m = Filled<T>(Side(state), 1);
  const int side = Side(state);
  for (auto _ : state) {
    ZqMatrix<T> sums = NewResult<T>(1, side);
    T* total = sums.Data();
    const T* row = m.Data();
    for (int r = 0; r < side; ++r, row += side) {
      for (int c = 0; c < side; ++c) {
        total[c] += row[c];
      }
    }
    benchmark::DoNotOptimize(total);
    benchmark::ClobberMemory();
  }
}

void BM_Max(benchmark::State& state) {
  const ZqMatrix<float>& m = Filled<float>(Side(state), 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Max(m));
  }
}

void BM_MaxLoop(benchmark::State& state) {
  const ZqMatrix<float>& m = Filled<float>(Side(state), 1);
  const std::size_t n = Count(state);
  for (auto _ : state) {
    const float* x = m.Data();
    float running = -std::numeric_limits<float>::max();
    for (std::size_t k = 0; k < n; ++k) {
      if (x[k] > running) {
        running = x[k];
      }
    }
    benchmark::DoNotOptimize(running);
  }
}

}  // namespace

#define ZQ_BENCHMARK_PAIR(name, T)            \
  BENCHMARK_TEMPLATE(BM_##name, T)->Arg(256); \
  BENCHMARK_TEMPLATE(BM_##name##Loop, T)->Arg(256);

#define ZQ_BENCHMARK_TYPE(T)             \
  ZQ_BENCHMARK_PAIR(Add, T)              \
  ZQ_BENCHMARK_PAIR(ElementMultiply, T)  \
  ZQ_BENCHMARK_PAIR(MultiplyByScalar, T) \
  ZQ_BENCHMARK_PAIR(Exp, T)              \
  ZQ_BENCHMARK_PAIR(AddInPlace, T)       \
  ZQ_BENCHMARK_PAIR(Ones, T)             \
  ZQ_BENCHMARK_PAIR(ColumnSums, T)

ZQ_BENCHMARK_TYPE(float)
ZQ_BENCHMARK_TYPE(cf)
BENCHMARK(BM_Max)->Arg(256);
BENCHMARK(BM_MaxLoop)->Arg(256);
