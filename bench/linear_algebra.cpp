// Hermitian inversion and matrix-vector products through the matrix wrappers, next to the
// same LAPACKE and CBLAS calls made directly on preallocated buffers. The wrappers' extra cost
// is what they add per call: the result matrix (and, for inversion, the copy and work arrays),
// the shape checks and the routine choice.
//
// complex<float>: Invert of a matrix marked Hermitian (cpotrf + cpotri) and its product with
// a column (chemv). float: real matrices are inverted by LU whatever their mark (sgetrf +
// sgetri) and multiplied by sgemv, so those are the direct calls compared.
#include <zqf/math/linear/ZqMatrixOperationsBlas.h>
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/math/linear/ZqPlatformNumerics.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <vector>

#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

namespace {

using cf = std::complex<float>;

// A Hermitian (symmetric for float) positive definite matrix: B B^H + n I, marked Hermitian.
template <typename T>
ZqMatrix<T> HermitianMatrix(int n) {
  ZqMatrix<T> b(n, n);
  for (int k = 0; k < n * n; ++k) {
    const float re = static_cast<float>((k * 37) % 101) / 101.0f - 0.5f;
    const float im = static_cast<float>((k * 53) % 89) / 89.0f - 0.5f;
    if constexpr (std::is_same_v<T, float>) {
      b.At(k) = re;
    } else {
      b.At(k) = T(re, im);
    }
  }
  ZqMatrix<T> h = MatrixMultiply(b, b, ZqMatrixTransposeAction::None, ZqMatrixTransposeAction::ConjugateTranspose);
  for (int i = 0; i < n; ++i) {
    h.At(i, i) = T(std::real(h.At(i, i)) + static_cast<float>(n));
  }
  h.MarkAs(ZqMatrixType::Hermitian);
  return h;
}

template <typename T>
ZqMatrix<T> Column(int n) {
  ZqMatrix<T> x(n, 1);
  for (int i = 0; i < n; ++i) {
    x.At(i) = T(static_cast<float>(i % 7) * 0.25f);
  }
  return x;
}

template <typename T>
void BM_InvertHermitian(benchmark::State& state) {
  ConfigurePlatformNumerics();
  const int n = static_cast<int>(state.range(0));
  const ZqMatrix<T> h = HermitianMatrix<T>(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Invert(h));
  }
}

template <typename T>
void BM_InvertHermitianDirect(benchmark::State& state) {
  ConfigurePlatformNumerics();
  const int n = static_cast<int>(state.range(0));
  const ZqMatrix<T> h = HermitianMatrix<T>(n);
  std::vector<T> a(static_cast<size_t>(n) * n), work(static_cast<size_t>(n));
  std::vector<lapack_int> pivots(static_cast<size_t>(n));
  for (auto _ : state) {
    std::memcpy(a.data(), h.Data(), a.size() * sizeof(T));
    if constexpr (std::is_same_v<T, float>) {
      LAPACKE_sgetrf_work(LAPACK_COL_MAJOR, n, n, a.data(), n, pivots.data());
      LAPACKE_sgetri_work(LAPACK_COL_MAJOR, n, a.data(), n, pivots.data(), work.data(), n);
    } else {
      LAPACKE_cpotrf_work(LAPACK_COL_MAJOR, 'L', n, a.data(), n);
      LAPACKE_cpotri_work(LAPACK_COL_MAJOR, 'L', n, a.data(), n);
    }
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
}

template <typename T>
void BM_MatrixVector(benchmark::State& state) {
  ConfigurePlatformNumerics();
  const int n = static_cast<int>(state.range(0));
  const ZqMatrix<T> h = HermitianMatrix<T>(n);
  const ZqMatrix<T> x = Column<T>(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(h * x);
  }
}

template <typename T>
void BM_MatrixVectorIntoBlock(benchmark::State& state) {
  ConfigurePlatformNumerics();
  const int n = static_cast<int>(state.range(0));
  const ZqMatrix<T> h = HermitianMatrix<T>(n);
  const ZqMatrix<T> x = Column<T>(n);
  const std::shared_ptr<ZqDataBlock> result = ZqHeapDataBlock::Create(n * sizeof(T));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        MatrixMultiply(h, x, ZqMatrixTransposeAction::None, ZqMatrixTransposeAction::None, result));
  }
}

template <typename T>
void BM_MatrixVectorDirect(benchmark::State& state) {
  ConfigurePlatformNumerics();
  const int n = static_cast<int>(state.range(0));
  const ZqMatrix<T> h = HermitianMatrix<T>(n);
  const ZqMatrix<T> x = Column<T>(n);
  std::vector<T> y(static_cast<size_t>(n));
  for (auto _ : state) {
    if constexpr (std::is_same_v<T, float>) {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, n, n, 1.0f, h.Data(), n, x.Data(), 1, 0.0f, y.data(), 1);
    } else {
      const cf one(1, 0), zero(0, 0);
      cblas_chemv(CblasRowMajor, CblasUpper, n, &one, h.Data(), n, x.Data(), 1, &zero, y.data(), 1);
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

// On a busy machine the fastest of several repetitions (--benchmark_repetitions) is the
// figure least disturbed by other work.
double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

#define ZQ_SIZES ->Arg(32)->Arg(64)->Arg(128)->Arg(256)->ComputeStatistics("min", Fastest)

BENCHMARK_TEMPLATE(BM_InvertHermitian, float) ZQ_SIZES;
BENCHMARK_TEMPLATE(BM_InvertHermitianDirect, float) ZQ_SIZES;
BENCHMARK_TEMPLATE(BM_InvertHermitian, cf) ZQ_SIZES;
BENCHMARK_TEMPLATE(BM_InvertHermitianDirect, cf) ZQ_SIZES;
BENCHMARK_TEMPLATE(BM_MatrixVector, float) ZQ_SIZES;
BENCHMARK_TEMPLATE(BM_MatrixVectorIntoBlock, float) ZQ_SIZES;
BENCHMARK_TEMPLATE(BM_MatrixVectorDirect, float) ZQ_SIZES;
BENCHMARK_TEMPLATE(BM_MatrixVector, cf) ZQ_SIZES;
BENCHMARK_TEMPLATE(BM_MatrixVectorIntoBlock, cf) ZQ_SIZES;
BENCHMARK_TEMPLATE(BM_MatrixVectorDirect, cf) ZQ_SIZES;

}  // namespace
