// Axpy and Transpose (on the dispatched kernels) next to OpenBLAS, single-threaded.
// Axpy reports bytes moved (x read, y read and written) per second.
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/math/linear/ZqMatrixReductions.h>

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <complex>
#include <vector>

namespace {

// The initialiser runs for its side effect during static initialisation, so OpenBLAS is already
// limited to one thread when the benchmarks start.
const bool gSingleThreaded = [] {
  openblas_set_num_threads(1);
  return true;
}();

template <typename T>
struct ScaleAndAddData {
  // x repeats a ramp from 0 to 0.96 every 97 elements, so x[100] is 0.03. Values go through float
  // because T may be std::complex<float>, which then gets a zero imaginary part.
  explicit ScaleAndAddData(std::size_t n) : x(n), y(n) {
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = T(static_cast<float>(i % 97) * 0.01f);
      y[i] = T(1.0f);
    }
  }
  std::vector<T> x, y;
};

// Call this after the timing loop, when iterations() holds the final count. For n = 1024, one
// iteration counts 12288 bytes with float and 24576 with std::complex<float>.
template <typename T>
void SetScaleAndAddCounters(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(3 * n * sizeof(T)));
  state.counters["n"] = static_cast<double>(n);
}

template <typename T>
void BM_Axpy(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  ScaleAndAddData<T> data(n);
  // Alternating signs keep y bounded over many iterations.
  T a(1e-6f);
  for (auto _ : state) {
    Axpy(a, data.x.data(), data.y.data(), static_cast<int>(n), 1, AccelerationType::Auto);
    a = -a;
    // Makes the compiler treat memory as observed, so the writes to y count as needed although
    // nothing here reads them.
    benchmark::ClobberMemory();
  }
  SetScaleAndAddCounters<T>(state, n);
}

void BM_CblasSaxpy(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  ScaleAndAddData<float> data(n);
  float a = 1e-6f;
  for (auto _ : state) {
    cblas_saxpy(static_cast<int>(n), a, data.x.data(), 1, data.y.data(), 1);
    a = -a;
    benchmark::ClobberMemory();
  }
  SetScaleAndAddCounters<float>(state, n);
}

void BM_CblasCaxpy(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  ScaleAndAddData<std::complex<float>> data(n);
  std::complex<float> a(1e-6f, 0.0f);
  for (auto _ : state) {
    // The complex factor goes in by address, unlike the real one in cblas_saxpy, so each call sees
    // the sign set by the previous pass.
    cblas_caxpy(static_cast<int>(n), &a, data.x.data(), 1, data.y.data(), 1);
    a = -a;
    benchmark::ClobberMemory();
  }
  SetScaleAndAddCounters<std::complex<float>>(state, n);
}

template <typename T>
void BM_Transpose(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The cast comes before the product, so n * n is computed in size_t. dst takes its size from src
  // and must therefore be declared after it.
  std::vector<T> src(static_cast<std::size_t>(n) * n), dst(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = T(static_cast<float>(i));
  for (auto _ : state) {
    Transpose(src.data(), dst.data(), n, n, n, n, std::nullopt, AccelerationType::Auto);
    benchmark::ClobberMemory();
  }
  // Each element is read once and written once: n = 256 with float gives 2 * 65536 * 4 = 524288
  // bytes per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * src.size() * sizeof(T)));
}

// The same transposition on the calling thread through OpenBLAS's matrix copy, for reference.
void BM_CblasSomatcopy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> src(static_cast<std::size_t>(n) * n), dst(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i);
  for (auto _ : state) {
    // A factor of 1 leaves the values unchanged, and both strides equal n because the rows have no
    // padding.
    cblas_somatcopy(CblasRowMajor, CblasTrans, n, n, 1.0f, src.data(), n, dst.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * src.size() * 4));
}

void BM_CblasComatcopy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::complex<float>> src(static_cast<std::size_t>(n) * n), dst(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i);
  const float one[2] = {1.0f, 0.0f};
  for (auto _ : state) {
    // std::complex<float> is laid out as two consecutive floats, which permits these casts. The
    // strides still count complex elements, hence n and not 2 * n.
    cblas_comatcopy(CblasRowMajor, CblasTrans, n, n, one, reinterpret_cast<const float*>(src.data()), n,
                    reinterpret_cast<float*>(dst.data()), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * src.size() * 8));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Axpy, float)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);
BENCHMARK(BM_CblasSaxpy)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);
BENCHMARK_TEMPLATE(BM_Axpy, std::complex<float>)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);
BENCHMARK(BM_CblasCaxpy)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);
// Rates use wall-clock time here, since the default CPU time covers only the main thread and would
// miss work done on others.
BENCHMARK_TEMPLATE(BM_Transpose, float)->Arg(8)->Arg(256)->Arg(4096)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Transpose, std::complex<float>)->Arg(8)->Arg(256)->Arg(4096)->UseRealTime();
BENCHMARK(BM_CblasSomatcopy)->Arg(8)->Arg(256)->Arg(4096);
BENCHMARK(BM_CblasComatcopy)->Arg(8)->Arg(256)->Arg(4096);
