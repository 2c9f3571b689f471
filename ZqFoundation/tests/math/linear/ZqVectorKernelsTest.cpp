/*
 * Checks the scale-and-add, transpose and row-sum kernels against plain loops in the tests, first
 * by naming a kernel as a template argument and then by passing a request that is resolved at run
 * time from the CPU features. Inputs come from fixed seeds, so two paths given the same seed see
 * the same data and can be compared bit by bit. The CPU feature set is the state shared with the
 * dispatcher, and the tests change it only through scoped overrides. Kernels without code are
 * expected to throw with an exact message, and the destination is then inspected for stray writes.
 */
#include <zqf/math/linear/ZqVectorKernelVariants.h>
#include <zqf/math/linear/ZqVectorKernels.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <complex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace zq_vector_kernels_test {

using detail::KernelVariant;

namespace {

// Sizes around the block widths of 4 and 8: empty, below a block, exact blocks, and blocks with a
// remainder. For blocks of 8, 31 is 3 blocks plus 7, 1000 is 125 blocks with nothing left, and
// 1027 is 128 blocks plus 3.
const int kAwkwardSizes[] = {0, 1, 3, 4, 7, 8, 9, 31, 1000, 1027};

// Maps an element type to its real scalar type. The random distributions accept only real types,
// and numeric_limits has no specialisation for std::complex, so its epsilon would read as zero and
// leave the row-sum tolerance at zero.
template <typename T>
struct RealOf {
  using type = T;
};
template <typename R>
struct RealOf<std::complex<R>> {
  using type = R;
};

// The same type, count and seed give the same values within one build, so a test can rebuild its
// input from the seed. The exact values depend on the standard library's distributions and must
// not be written into expectations.
template <typename T>
std::vector<T> RandomValues(std::size_t count, unsigned seed) {
  using R = typename RealOf<T>::type;
  std::mt19937 engine(seed);
  std::uniform_real_distribution<R> unit(-1, 1);
  std::uniform_int_distribution<int> exponent(-20, 20);
  std::vector<T> values(count);
  for (T& v : values) {
    // Spread over many magnitudes so that rounding differences would show.
    if constexpr (std::is_same_v<T, R>) {
      // Scales a value from [-1, 1) by a power of two between 2^-20 and 2^20, so neighbouring
      // elements can differ by a factor of a million or more. Sums of such values round
      // differently when their order changes.
      v = std::ldexp(unit(engine), exponent(engine));
    } else {
      v = T(std::ldexp(unit(engine), exponent(engine)), std::ldexp(unit(engine), exponent(engine)));
    }
  }
  return values;
}

// Stricter than operator==: 0.0 and -0.0 differ, while a NaN equals a NaN with the same bits. The
// empty check comes first because data() of an empty vector may be null, which memcmp does not
// allow even for zero bytes.
template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// y <- x a + y with the product expanded by parts for complex numbers.
template <typename T>
void ReferenceScaleAndAdd(T* y, const T* x, T a, int n, int increment) {
  // A zero or negative n skips the loop and leaves y as it is. Only x is strided; y advances by
  // one element each time.
  for (int i = 0; i < n; ++i) {
    // The index is widened before the multiplication so that a large i times increment does not
    // overflow int. An increment of 0 reads x[0] for every element.
    const T xi = x[static_cast<long>(i) * increment];
    if constexpr (std::is_floating_point_v<T>) {
      y[i] = xi * a + y[i];
    } else {
      // The grouping of these additions is part of the contract, because results are compared by
      // bits and another order could round differently. With x = 1+1i, a = 2+1i and y = 0, re is
      // (2 + 0) - 1 = 1 and im is (1 + 2) + 0 = 3.
      const auto re = (xi.real() * a.real() + y[i].real()) - xi.imag() * a.imag();
      const auto im = (xi.real() * a.imag() + a.real() * xi.imag()) + y[i].imag();
      y[i] = T(re, im);
    }
  }
}

// Guards the tests that name an Sse kernel directly. Such calls skip the dispatcher's feature
// check, so on a processor without SSE4.2 they could execute instructions it does not have.
bool ProcessorHasSse42() { return DetectCpuFeatures().sse42; }

// These initialisers are positional, with sse42 first and avx second, so reordering the members of
// CpuFeatures would silently change what each constant means.
constexpr CpuFeatures kNoFeatures{};
constexpr CpuFeatures kSse42{true, false, false, false, false};
constexpr CpuFeatures kAvx{true, true, false, false, false};
constexpr CpuFeatures kAvxFma{true, true, true, true, false};
// A combination that shows the dispatcher looks at sse42 itself and does not infer it from avx:
// under Auto the table below expects NoSimd here, not Sse.
constexpr CpuFeatures kAvxWithoutSse42{false, true, true, true, false};

template <typename T>
class VectorKernelsTest : public ::testing::Test {};
using KernelElements = ::testing::Types<float, double, std::complex<float>, std::complex<double>>;
// Each TYPED_TEST runs once for each of the four element types, under the suite names
// VectorKernelsTest/0 to VectorKernelsTest/3. The plain TEST cases form a separate suite called
// VectorKernelsTest, which matters when filtering by name.
TYPED_TEST_SUITE(VectorKernelsTest, KernelElements);

}  // namespace

// Fixes the dispatch rules as a table. Auto and Sse give Sse only when sse42 is set, apart from
// row sums, where Auto goes to the platform library whatever the features. A PlatformLibrary
// request has meaning only for row sums and gives NoSimd for the other two operations. Raw request
// values such as 7 and -1 end in NoSimd instead of failing.
TYPED_TEST(VectorKernelsTest, DispatchFollowsRequestFeaturesAndAvailability) {
  using T = TypeParam;
  using A = AccelerationType;
  using V = KernelVariant;
  struct Case {
    CpuFeatures features;
    A request;
    V scaleAndAdd, transpose, rowSum;
  };
  // Avx and AvxFma have no code on this system, so their requests end in NoSimd, never in Sse.
  const Case cases[] = {
      {kNoFeatures, A::Auto, V::NoSimd, V::NoSimd, V::PlatformLibrary},
      {kSse42, A::Auto, V::Sse, V::Sse, V::PlatformLibrary},
      {kAvx, A::Auto, V::Sse, V::Sse, V::PlatformLibrary},
      {kAvxFma, A::Auto, V::Sse, V::Sse, V::PlatformLibrary},
      {kAvxWithoutSse42, A::Auto, V::NoSimd, V::NoSimd, V::PlatformLibrary},
      {kNoFeatures, A::Sse, V::NoSimd, V::NoSimd, V::NoSimd},
      {kSse42, A::Sse, V::Sse, V::Sse, V::Sse},
      {kAvxFma, A::Sse, V::Sse, V::Sse, V::Sse},
      {kAvxFma, A::Avx, V::NoSimd, V::NoSimd, V::NoSimd},
      {kSse42, A::Avx, V::NoSimd, V::NoSimd, V::NoSimd},
      {kAvxFma, A::AvxFma, V::NoSimd, V::NoSimd, V::NoSimd},
      {kAvxFma, A::NoSimd, V::NoSimd, V::NoSimd, V::NoSimd},
      {kAvxFma, A::Neon, V::NoSimd, V::NoSimd, V::NoSimd},
      {CpuFeatures{true, true, true, true, true}, A::Neon, V::NoSimd, V::NoSimd, V::NoSimd},
      {kAvxFma, A::PlatformLibrary, V::NoSimd, V::NoSimd, V::PlatformLibrary},
      {kNoFeatures, A::PlatformLibrary, V::NoSimd, V::NoSimd, V::PlatformLibrary},
      {kAvxFma, static_cast<A>(7), V::NoSimd, V::NoSimd, V::NoSimd},
      {kAvxFma, static_cast<A>(-1), V::NoSimd, V::NoSimd, V::NoSimd},
  };
  for (const Case& c : cases) {
    // Must be a named local: it has to live until the three selections below are done, whereas a
    // temporary would be destroyed at the end of this statement.
    ZqScopedCpuFeaturesOverride features(c.features);
    SCOPED_TRACE(testing::Message() << "request " << static_cast<int>(c.request) << " sse42 " << c.features.sse42
                                    << " avx " << c.features.avx << " fma3 " << c.features.fma3);
    // Selection only returns the variant and does not run it, so the table can claim features that
    // the processor running the test lacks.
    EXPECT_EQ(detail::SelectScaleAndAddKernel<T>(c.request), c.scaleAndAdd);
    EXPECT_EQ(detail::SelectTransposeKernel<T>(c.request), c.transpose);
    EXPECT_EQ(detail::SelectRowSumKernel<T>(c.request), c.rowSum);
  }
}

// No processor check is made here, so Sse is expected to be available even without SSE4.2.
// Available() alone therefore does not tell whether the processor can run a kernel, and the tests
// below ask ProcessorHasSse42() as well.
TYPED_TEST(VectorKernelsTest, OnlySseAndNoSimdAreAvailable) {
  using T = TypeParam;
  EXPECT_TRUE(UpdateOperationScaleAndAddSse<T>::Available());
  EXPECT_TRUE(UpdateOperationScaleAndAddNoSimd<T>::Available());
  EXPECT_FALSE(UpdateOperationScaleAndAddAvx<T>::Available());
  EXPECT_FALSE(UpdateOperationScaleAndAddAvxFma<T>::Available());
  EXPECT_FALSE(UpdateOperationScaleAndAddNeon<T>::Available());
  EXPECT_TRUE(UnaryMatrixOperationTransposeSse<T>::Available());
  EXPECT_TRUE(UnaryMatrixOperationTransposeNoSimd<T>::Available());
  EXPECT_FALSE(UnaryMatrixOperationTransposeAvx<T>::Available());
  EXPECT_FALSE(UnaryMatrixOperationTransposeNeon<T>::Available());
  EXPECT_TRUE(MatrixRowReductionOperationSumSse<T>::Available());
  EXPECT_TRUE(MatrixRowReductionOperationSumNoSimd<T>::Available());
  EXPECT_FALSE(MatrixRowReductionOperationSumAvx<T>::Available());
}

// Sizes are also expected from kernels whose Available() is false, since the drivers still need
// them to split the work before a kernel gets the chance to throw.
TEST(VectorKernelsTest, BlockAndTileSizesPerVariant) {
  EXPECT_EQ(UpdateOperationScaleAndAddAvx<double>::BlockSize(), 8);
  EXPECT_EQ(UpdateOperationScaleAndAddAvxFma<float>::BlockSize(), 8);
  EXPECT_EQ(UpdateOperationScaleAndAddSse<std::complex<float>>::BlockSize(), 4);
  EXPECT_EQ(UpdateOperationScaleAndAddNeon<float>::BlockSize(), 4);
  EXPECT_EQ(UpdateOperationScaleAndAddNoSimd<float>::BlockSize(), 1);
  struct Tile {
    int rows, columns, expected;
  };
  // Most tiles have as many rows as elements fit a register: 32 bytes hold 8 floats or 4 doubles,
  // 16 bytes hold 4 floats, 2 doubles or 2 complex floats. A size of 1 means that elements are
  // copied singly, as for Avx with complex doubles and Neon with doubles.
  const Tile tiles[] = {
      {UnaryMatrixOperationTransposeAvx<float>::BlockRows(), UnaryMatrixOperationTransposeAvx<float>::BlockColumns(),
       8},
      {UnaryMatrixOperationTransposeAvx<double>::BlockRows(), UnaryMatrixOperationTransposeAvx<double>::BlockColumns(),
       4},
      {UnaryMatrixOperationTransposeAvx<std::complex<float>>::BlockRows(),
       UnaryMatrixOperationTransposeAvx<std::complex<float>>::BlockColumns(), 4},
      {UnaryMatrixOperationTransposeAvx<std::complex<double>>::BlockRows(),
       UnaryMatrixOperationTransposeAvx<std::complex<double>>::BlockColumns(), 1},
      {UnaryMatrixOperationTransposeSse<float>::BlockRows(), UnaryMatrixOperationTransposeSse<float>::BlockColumns(),
       4},
      {UnaryMatrixOperationTransposeSse<double>::BlockRows(), UnaryMatrixOperationTransposeSse<double>::BlockColumns(),
       2},
      {UnaryMatrixOperationTransposeSse<std::complex<float>>::BlockRows(),
       UnaryMatrixOperationTransposeSse<std::complex<float>>::BlockColumns(), 2},
      {UnaryMatrixOperationTransposeSse<std::complex<double>>::BlockRows(),
       UnaryMatrixOperationTransposeSse<std::complex<double>>::BlockColumns(), 1},
      {UnaryMatrixOperationTransposeNeon<float>::BlockRows(), UnaryMatrixOperationTransposeNeon<float>::BlockColumns(),
       4},
      {UnaryMatrixOperationTransposeNeon<double>::BlockRows(),
       UnaryMatrixOperationTransposeNeon<double>::BlockColumns(), 1},
      {UnaryMatrixOperationTransposeNoSimd<float>::BlockRows(),
       UnaryMatrixOperationTransposeNoSimd<float>::BlockColumns(), 1},
  };
  for (std::size_t i = 0; i < std::size(tiles); ++i) {
    // Rows and columns are checked against the same number because every tile listed is square.
    EXPECT_EQ(tiles[i].rows, tiles[i].expected) << "tile " << i;
    EXPECT_EQ(tiles[i].columns, tiles[i].expected) << "tile " << i;
  }
}

// --- Scale-and-add ---------------------------------------------------------------------------

TYPED_TEST(VectorKernelsTest, ScaleAndAddIsBitIdenticalOnEveryWorkingPath) {
  using T = TypeParam;
  // Read once, before any override is in place.
  const bool sse42 = ProcessorHasSse42();
  const T a = RandomValues<T>(1, 99)[0];
  for (int increment : {1, 2, 3, 0}) {
    for (int n : kAwkwardSizes) {
      SCOPED_TRACE(testing::Message() << "n " << n << " increment " << increment);
      // Both factors are at least 1, so x has an element to point at even for n = 0 or increment
      // 0. For n = 4 and increment 3 it holds 12 elements, and the last one read is x[9].
      const std::vector<T> x = RandomValues<T>(static_cast<std::size_t>(std::max(n, 1)) * std::max(increment, 1), 1);
      const std::vector<T> y0 = RandomValues<T>(n, 2);
      std::vector<T> expected = y0;
      ReferenceScaleAndAdd(expected.data(), x.data(), a, n, increment);

      std::vector<T> y = y0;
      ApplyBinaryVectorOperation<T, UpdateOperationScaleAndAddNoSimd<T>>(y.data(), x.data(), a, n, increment);
      EXPECT_TRUE(SameBits(y, expected)) << "NoSimd";
      if (sse42) {
        y = y0;
        ApplyBinaryVectorOperation<T, UpdateOperationScaleAndAddSse<T>>(y.data(), x.data(), a, n, increment);
        EXPECT_TRUE(SameBits(y, expected)) << "Sse";
      }
      // Only the empty set and the real features are used, because the chosen kernel is actually
      // run. Claiming sse42 on a processor without it could end in an illegal instruction.
      for (CpuFeatures features : {kNoFeatures, DetectCpuFeatures()}) {
        ZqScopedCpuFeaturesOverride scoped(features);
        for (AccelerationType request : {AccelerationType::Auto, AccelerationType::Sse, AccelerationType::Avx,
                                         AccelerationType::AvxFma, AccelerationType::NoSimd}) {
          // The operation updates y in place, so each request needs a fresh copy; otherwise x
          // times a would be added once more on every pass.
          y = y0;
          ApplyBinaryVectorOperation(y.data(), x.data(), a, n, increment, request);
          // Requests for Avx and AvxFma belong here too: the dispatcher turns them into NoSimd, so
          // they must match the reference and not throw.
          EXPECT_TRUE(SameBits(y, expected)) << "request " << static_cast<int>(request);
        }
      }
    }
  }
}

TEST(VectorKernelsTest, ScaleAndAddExamples) {
  std::vector<float> y = {1, 1, 1, 1};
  const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ApplyBinaryVectorOperation(y.data(), x.data(), 2.0f, 4, 3, AccelerationType::Auto);
  EXPECT_EQ(y, (std::vector<float>{3, 9, 15, 21}));  // reads x[0], x[3], x[6], x[9]
  ApplyBinaryVectorOperation(y.data(), x.data(), 2.0f, 0, 1, AccelerationType::Auto);
  // A negative count is treated like zero. Both calls work on the y of the first call, so any
  // write would disturb the values compared next.
  ApplyBinaryVectorOperation(y.data(), x.data(), 2.0f, -4, 1, AccelerationType::Auto);
  EXPECT_EQ(y, (std::vector<float>{3, 9, 15, 21}));

  std::complex<float> cy(0, 0);
  const std::complex<float> cx(1, 1);
  // (1+1i) times (2+1i) is 2 + 1i + 2i - 1, which is 1+3i.
  ApplyBinaryVectorOperation(&cy, &cx, std::complex<float>(2, 1), 1, 1, AccelerationType::Auto);
  EXPECT_EQ(cy, std::complex<float>(1, 3));
}

// The expected text holds the full signature of the function that threw, so each row also shows
// whether the driver reached BlockOperation or Operation. Changing a kernel's parameter list or
// template argument means changing these strings.
TEST(VectorKernelsTest, UnavailableScaleAndAddKernelsThrowBeforeWriting) {
  const std::string textA =
      " implementation not available. You have to call functorObj->Available() before you can safely use "
      "functorObj with Apply.";
  struct Case {
    const char* name;
    std::function<void(std::vector<std::complex<double>>&)> apply;  // on a 16-element buffer
    std::string signature;
  };
  // Real element types work in the first half of the buffer, reinterpreted.
  auto asFloat = [](std::vector<std::complex<double>>& b) { return reinterpret_cast<float*>(b.data()); };
  auto asDouble = [](std::vector<std::complex<double>>& b) { return reinterpret_cast<double*>(b.data()); };
  auto asComplexFloat = [](std::vector<std::complex<double>>& b) {
    return reinterpret_cast<std::complex<float>*>(b.data());
  };
  const Case cases[] = {
      {"Avx double, 3 elements",
       [&](auto& b) {
         ApplyBinaryVectorOperation<double, UpdateOperationScaleAndAddAvx<double>>(asDouble(b), asDouble(b) + 8, 2.0, 3,
                                                                                   1);
       },
       "void UpdateOperationScaleAndAddAvx<double>::Operation(T *, const T *, const T &) [T = double]"},
      {"Avx double, one block",
       [&](auto& b) {
         // A whole block of 8 doubles still reports Operation, unlike the float kernel below,
         // which reports BlockOperation.
         ApplyBinaryVectorOperation<double, UpdateOperationScaleAndAddAvx<double>>(asDouble(b), asDouble(b) + 8, 2.0, 8,
                                                                                   1);
       },
       "void UpdateOperationScaleAndAddAvx<double>::Operation(T *, const T *, const T &) [T = double]"},
      {"Avx float, one block",
       [&](auto& b) {
         // 9 floats are one block of 8 plus one leftover. The block comes first, so the exception
         // names BlockOperation and the leftover element is not reached.
         ApplyBinaryVectorOperation<float, UpdateOperationScaleAndAddAvx<float>>(asFloat(b), asFloat(b) + 8, 2.0f, 9,
                                                                                 1);
       },
       "void UpdateOperationScaleAndAddAvx<float>::BlockOperation(float *, const float *, const float &, const int) "
       "[T = float]"},
      {"Avx float, 2 elements",
       [&](auto& b) {
         // 2 floats do not fill a block of 8, so the driver goes straight to the single-element
         // function.
         ApplyBinaryVectorOperation<float, UpdateOperationScaleAndAddAvx<float>>(asFloat(b), asFloat(b) + 8, 2.0f, 2,
                                                                                 1);
       },
       "void UpdateOperationScaleAndAddAvx<float>::Operation(T *, const T *, const T &) [T = float]"},
      {"Avx complex double",
       [&](auto& b) {
         // Complex doubles need the whole buffer: y is elements 0 to 7 and x is elements 8 to 15.
         // A longer case would need a larger buffer.
         ApplyBinaryVectorOperation<std::complex<double>, UpdateOperationScaleAndAddAvx<std::complex<double>>>(
             b.data(), b.data() + 8, 2.0, 8, 1);
       },
       "void UpdateOperationScaleAndAddAvx<std::complex<double>>::Operation(T *, const T *, const T &) [T = "
       "std::complex<double>]"},
      {"AvxFma float, one block",
       [&](auto& b) {
         ApplyBinaryVectorOperation<float, UpdateOperationScaleAndAddAvxFma<float>>(asFloat(b), asFloat(b) + 8, 2.0f, 8,
                                                                                    1);
       },
       "void UpdateOperationScaleAndAddAvxFma<float>::BlockOperation(float *, const float *, const float &, const "
       "int) [T = float]"},
      {"AvxFma double, one block",
       [&](auto& b) {
         ApplyBinaryVectorOperation<double, UpdateOperationScaleAndAddAvxFma<double>>(asDouble(b), asDouble(b) + 8, 2.0,
                                                                                      8, 1);
       },
       "void UpdateOperationScaleAndAddAvxFma<double>::BlockOperation(T *, const T *, const T &, const int) [T = "
       "double]"},
      {"AvxFma complex float, one block",
       [&](auto& b) {
         ApplyBinaryVectorOperation<std::complex<float>, UpdateOperationScaleAndAddAvxFma<std::complex<float>>>(
             asComplexFloat(b), asComplexFloat(b) + 8, 2.0f, 8, 1);
       },
       "void UpdateOperationScaleAndAddAvxFma<std::complex<float>>::BlockOperation(T *, const T *, const T &, const "
       "int) [T = std::complex<float>]"},
      {"AvxFma complex double, one block",
       [&](auto& b) {
         ApplyBinaryVectorOperation<std::complex<double>, UpdateOperationScaleAndAddAvxFma<std::complex<double>>>(
             b.data(), b.data() + 8, 2.0, 8, 1);
       },
       "void UpdateOperationScaleAndAddAvxFma<std::complex<double>>::BlockOperation(T *, const T *, const T &, "
       "const int) [T = std::complex<double>]"},
      {"AvxFma complex double, 1 element",
       [&](auto& b) {
         ApplyBinaryVectorOperation<std::complex<double>, UpdateOperationScaleAndAddAvxFma<std::complex<double>>>(
             b.data(), b.data() + 8, 2.0, 1, 1);
       },
       "void UpdateOperationScaleAndAddAvxFma<std::complex<double>>::Operation(T *, const T *, const T &) [T = "
       "std::complex<double>]"},
      {"Neon float, one block",
       [&](auto& b) {
         // Neon blocks hold 4 elements, so 4 are enough to reach BlockOperation here.
         ApplyBinaryVectorOperation<float, UpdateOperationScaleAndAddNeon<float>>(asFloat(b), asFloat(b) + 8, 2.0f, 4,
                                                                                  1);
       },
       "void UpdateOperationScaleAndAddNeon<float>::BlockOperation(float *, const float *, const float &, const int) "
       "[T = float]"},
      {"Neon complex float, one block",
       [&](auto& b) {
         ApplyBinaryVectorOperation<std::complex<float>, UpdateOperationScaleAndAddNeon<std::complex<float>>>(
             asComplexFloat(b), asComplexFloat(b) + 8, 2.0f, 4, 1);
       },
       "void UpdateOperationScaleAndAddNeon<std::complex<float>>::Operation(T *, const T *, const T &) [T = "
       "std::complex<float>]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every element is nonzero, so adding a multiple of x to y would change its bits and show up
    // in the comparison with the copy taken next.
    std::vector<std::complex<double>> buffer(16, std::complex<double>(1.5, -2.5));
    const std::vector<std::complex<double>> before = buffer;
    try {
      c.apply(buffer);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // The right-hand side is a std::string, so this compares the text and not two pointers.
      EXPECT_EQ(e.what(), c.signature + textA);
    }
    EXPECT_TRUE(SameBits(buffer, before));
  }
}

// --- Transposition ---------------------------------------------------------------------------

namespace {

// The parameters are source, destination, rows, columns, source stride, destination stride and
// alignment. Being a plain function pointer, it takes both driver instantiations and lambdas, but
// only lambdas that capture nothing.
template <typename T>
using TransposeDriver = void (*)(const T*, T*, int, int, int, int, int);

// Transposes a rows x columns matrix with padded strides and checks every element and that
// the padding of the destination stays untouched.
template <typename T>
void CheckTranspose(TransposeDriver<T> driver, int rows, int columns, const char* name) {
  SCOPED_TRACE(testing::Message() << name << " " << rows << " x " << columns);
  // The two paddings differ, so a driver that mixes up strides, or uses the row or column count as
  // a stride, puts elements in the wrong place. A 9 x 7 matrix gets a source stride of 10 and a
  // destination stride of 14.
  const int srcStride = columns + 3;
  const int dstStride = rows + 5;
  const std::vector<T> src = RandomValues<T>(static_cast<std::size_t>(std::max(rows, 1)) * srcStride, 7);
  const T sentinel = RandomValues<T>(1, 8)[0];
  std::vector<T> dst(static_cast<std::size_t>(std::max(columns, 1)) * dstStride, sentinel);
  // An alignment of -1 promises nothing about the pointers; it is also what ToKernelAlignment
  // returns for an empty optional.
  driver(src.data(), dst.data(), rows, columns, srcStride, dstStride, -1);
  int wrong = 0;
  // Walks at least one destination row, so that an empty matrix is also checked for stray writes.
  for (int c = 0; c < std::max(columns, 1); ++c) {
    for (int r = 0; r < dstStride; ++r) {
      const T& got = dst[static_cast<std::size_t>(c) * dstStride + r];
      const bool inside = r < rows && c < columns;
      // Source row r, column c belongs at destination row c, column r. For 9 x 7, r = 2 and c = 3,
      // that is dst[3 * 14 + 2] = dst[44] from src[2 * 10 + 3] = src[23].
      const T& want = inside ? src[static_cast<std::size_t>(r) * srcStride + c] : sentinel;
      // Mismatches are counted and reported once, so a broken kernel gives one failure for a shape
      // instead of one for each element.
      if (std::memcmp(&got, &want, sizeof(T)) != 0) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace

TYPED_TEST(VectorKernelsTest, TransposesEveryShapeOnEveryWorkingPath) {
  using T = TypeParam;
  const bool sse42 = ProcessorHasSse42();
  // Gives 121 shapes, with sizes below, at and just above tile edges of 2, 4 and 8. 17 and 33
  // leave one row or column over after several tiles.
  const int sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 17, 33};
  for (int rows : sizes) {
    for (int columns : sizes) {
      CheckTranspose<T>(&ApplyUnaryMatrixOperation<T, UnaryMatrixOperationTransposeNoSimd<T>>, rows, columns, "NoSimd");
      if (sse42) {
        CheckTranspose<T>(&ApplyUnaryMatrixOperation<T, UnaryMatrixOperationTransposeSse<T>>, rows, columns, "Sse");
      }
      for (CpuFeatures features : {kNoFeatures, DetectCpuFeatures()}) {
        ZqScopedCpuFeaturesOverride scoped(features);
        CheckTranspose<T>([](const T* s, T* d, int r, int c, int ss, int ds,
                             int al) { ApplyUnaryMatrixOperation(s, d, r, c, ss, ds, al, AccelerationType::Auto); },
                          rows, columns, "Auto");
      }
    }
  }
}

TEST(VectorKernelsTest, TransposesLargeMatrixAcrossAllTasks) {
  ZqScopedCpuFeaturesOverride scoped(DetectCpuFeatures());
  // With 4 x 4 tiles, 301 is 75 tiles plus 1 and 257 is 64 tiles plus 1, so a leftover row and a
  // leftover column occur together with many tiles.
  CheckTranspose<float>([](const float* s, float* d, int r, int c, int ss, int ds,
                           int al) { ApplyUnaryMatrixOperation(s, d, r, c, ss, ds, al, AccelerationType::Auto); },
                        301, 257, "Auto");
}

TEST(VectorKernelsTest, UnavailableTransposeKernelsWorkWhereTheyCopySingly) {
  // Avx tiles of complex doubles and Neon tiles of everything but floats are single copies;
  // an Avx float matrix without a full 8-column tile needs no tile at all.
  CheckTranspose<std::complex<double>>(
      &ApplyUnaryMatrixOperation<std::complex<double>, UnaryMatrixOperationTransposeAvx<std::complex<double>>>, 9, 7,
      "Avx");
  CheckTranspose<double>(&ApplyUnaryMatrixOperation<double, UnaryMatrixOperationTransposeNeon<double>>, 9, 7, "Neon");
  CheckTranspose<float>(&ApplyUnaryMatrixOperation<float, UnaryMatrixOperationTransposeAvx<float>>, 10, 5, "Avx");
}

// The buffers are locals and are read right after the exception, so the driver must not throw to
// its caller while a task may still be using them.
TEST(VectorKernelsTest, TileFailureReachesCallerAfterEveryTaskEnded) {
  const std::string textB = " implementation not available on this platform.";
  struct Case {
    const char* name;
    std::function<void()> apply;
    std::string signature;
  };
  // 17 rows: tasks 0 and 1 fail on their first tile, task 3 still copies the leftover row.
  const int rows = 17, columns = 16;
  // 17 rows and 16 columns make 2 x 2 tiles of 8 x 8, with row 16 left over for single copies.
  std::vector<float> src = RandomValues<float>(rows * columns, 3);
  std::vector<float> dst(columns * rows, 0.0f);
  std::vector<double> d(64, 1.0), dd(64, 0.0);
  std::vector<std::complex<float>> c(64, 1.0f), cd(64, 0.0f);
  const Case cases[] = {
      {"Avx float",
       [&] {
         ApplyUnaryMatrixOperation<float, UnaryMatrixOperationTransposeAvx<float>>(src.data(), dst.data(), rows,
                                                                                   columns, columns, rows, -1);
       },
       "void UnaryMatrixOperationTransposeAvx<float>::BlockOperation(const float *, float *, const int, const int, "
       "const int, const int, const int) [T = float]"},
      {"Avx double",
       [&] {
         ApplyUnaryMatrixOperation<double, UnaryMatrixOperationTransposeAvx<double>>(d.data(), dd.data(), 8, 8, 8, 8,
                                                                                     -1);
       },
       "void UnaryMatrixOperationTransposeAvx<double>::BlockOperation(const double *, double *, const int, const "
       "int, const int, const int, const int) [T = double]"},
      {"Avx complex float",
       [&] {
         ApplyUnaryMatrixOperation<std::complex<float>, UnaryMatrixOperationTransposeAvx<std::complex<float>>>(
             c.data(), cd.data(), 4, 4, 4, 4, -1);
       },
       "void UnaryMatrixOperationTransposeAvx<std::complex<float>>::BlockOperation(const std::complex<float> *, "
       "std::complex<float> *, const int, const int, const int, const int, const int) [T = std::complex<float>]"},
      {"Neon float",
       [&] {
         // Uses just the first 16 floats of the shared buffers, as one full 4 x 4 tile with
         // nothing left over.
         ApplyUnaryMatrixOperation<float, UnaryMatrixOperationTransposeNeon<float>>(src.data(), dst.data(), 4, 4, 4, 4,
                                                                                    -1);
       },
       "void UnaryMatrixOperationTransposeNeon<float>::BlockOperation(const float *__restrict, float *__restrict, "
       "const int, const int, const int, const int, const int) [T = float]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      k.apply();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), k.signature + textB);
    }
  }
  // The first case's leftover row 16 went to destination column 16.
  std::fill(dst.begin(), dst.end(), 0.0f);
  // The lambda holds dst by reference, so this second run writes into the vector just cleared.
  // Whatever is found in it below was therefore copied during the failing call.
  EXPECT_THROW(cases[0].apply(), std::runtime_error);
  for (int j = 0; j < columns; ++j) {
    // The destination stride is 17. For j = 2 this compares dst[2 * 17 + 16] = dst[50] with src[16
    // * 16 + 2] = src[258].
    EXPECT_EQ(dst[static_cast<std::size_t>(j) * rows + 16], src[16 * columns + j]) << j;
  }
}

TEST(VectorKernelsTest, AlignedTransposeEqualsUnaligned) {
  if (!ProcessorHasSse42()) GTEST_SKIP() << "the processor lacks SSE4.2";
  // 12 x 8 floats and 6 x 4 doubles, rows on 32-byte boundaries.
  const int rows = 12, columns = 8;
  // aligned_alloc needs a size that is a multiple of the alignment: 12 * 8 * 4 is 384 bytes, or 12
  // times 32. Keep that in mind when changing the shape.
  float* src = static_cast<float*>(std::aligned_alloc(32, rows * columns * sizeof(float)));
  float* aligned = static_cast<float*>(std::aligned_alloc(32, rows * columns * sizeof(float)));
  std::vector<float> unaligned(rows * columns);
  const std::vector<float> values = RandomValues<float>(rows * columns, 5);
  std::copy(values.begin(), values.end(), src);
  ApplyUnaryMatrixOperation<float, UnaryMatrixOperationTransposeSse<float>>(src, aligned, rows, columns, columns, rows,
                                                                            32);
  // Same source and same kernel, but without the alignment promise. The promise may change how
  // memory is accessed, not the result.
  ApplyUnaryMatrixOperation<float, UnaryMatrixOperationTransposeSse<float>>(src, unaligned.data(), rows, columns,
                                                                            columns, rows, -1);
  EXPECT_EQ(std::memcmp(aligned, unaligned.data(), rows * columns * sizeof(float)), 0);
  for (int r = 0; r < rows; ++r) {
    // Compared with the input values as well, since both runs could agree and still be wrong in
    // the same way.
    for (int c = 0; c < columns; ++c) ASSERT_EQ(aligned[c * rows + r], values[r * columns + c]);
  }
  std::free(src);
  std::free(aligned);

  double* dsrc = static_cast<double*>(std::aligned_alloc(16, 6 * 4 * sizeof(double)));
  double* ddst = static_cast<double*>(std::aligned_alloc(16, 6 * 4 * sizeof(double)));
  // Each element equals its own index, so a misplaced one is recognised by its value. For r = 2
  // and c = 3, ddst[3 * 6 + 2] = ddst[20] must be 11.
  for (int i = 0; i < 24; ++i) dsrc[i] = i;
  ApplyUnaryMatrixOperation<double, UnaryMatrixOperationTransposeSse<double>>(dsrc, ddst, 6, 4, 4, 6, 16);
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 4; ++c) ASSERT_EQ(ddst[c * 6 + r], dsrc[r * 4 + c]);
  }
  std::free(dsrc);
  std::free(ddst);
}

// --- Row sums --------------------------------------------------------------------------------

namespace {

// Every second destination element holds its row's sum within the rounding of `columns`
// additions; the others keep their stale value.
template <typename T>
void ExpectExactRowSums(const std::vector<T>& dst, const std::vector<T>& stale, const std::vector<T>& src, int rows,
                        int columns, int srcStride) {
  using R = typename RealOf<T>::type;
  for (int r = 0; r < rows; ++r) {
    // Complex long double serves all four element types; for real ones the imaginary part stays
    // zero and its check is trivial.
    std::complex<long double> exact = 0;
    long double magnitude = 0;
    for (int j = 0; j < columns; ++j) {
      const std::complex<long double> x(src[static_cast<std::size_t>(r) * srcStride + j]);
      exact += x;
      magnitude += std::abs(x);
    }
    const std::complex<long double> got(dst[2 * r]);
    // The error bound grows with the sum of magnitudes, not with the sum itself, because large
    // terms of opposite sign may cancel and leave their rounding errors behind. With no columns
    // the tolerance is 0, so the result must be exactly 0.
    const double tolerance = static_cast<double>(columns * std::numeric_limits<R>::epsilon() * magnitude);
    EXPECT_NEAR(static_cast<double>(got.real()), static_cast<double>(exact.real()), tolerance) << r;
    EXPECT_NEAR(static_cast<double>(got.imag()), static_cast<double>(exact.imag()), tolerance) << r;
    EXPECT_EQ(std::memcmp(&dst[2 * r + 1], &stale[2 * r + 1], sizeof(T)), 0) << "only every second element";
  }
}

}  // namespace

// Agreement to the last bit requires that NoSimd, Sse and Avx add in the same grouping. Changing
// the order of additions in one of them alone breaks this test, even if the sum stays within the
// tolerance.
TYPED_TEST(VectorKernelsTest, RowSumKernelsAgreeBitForBitAndWithTheExactSum) {
  using T = TypeParam;
  using R = typename RealOf<T>::type;
  const bool sse42 = ProcessorHasSse42();
  const int rows = 5;
  for (int columns : kAwkwardSizes) {
    SCOPED_TRACE(testing::Message() << "columns " << columns);
    const int srcStride = columns + 2;
    const std::vector<T> src = RandomValues<T>(static_cast<std::size_t>(rows) * srcStride, 11);
    // A nonzero start value reveals a kernel that adds to the destination instead of overwriting
    // it, and marks the gaps left by the destination stride of 2.
    const std::vector<T> stale(rows * 2, T(R(7)));

    std::vector<T> plain = stale;
    ApplyMatrixRowReductionOperation<T, MatrixRowReductionOperationSumNoSimd<T>>(src.data(), plain.data(), rows,
                                                                                 columns, srcStride, 2, -1);
    ExpectExactRowSums(plain, stale, src, rows, columns, srcStride);
    if (sse42) {
      std::vector<T> other(stale);
      ApplyMatrixRowReductionOperation<T, MatrixRowReductionOperationSumSse<T>>(src.data(), other.data(), rows, columns,
                                                                                srcStride, 2, -1);
      EXPECT_TRUE(SameBits(other, plain)) << "Sse";
    }
    // For these three types the Avx kernel still delivers the sum although its Available() is
    // false, so no processor check is needed. The float version throws and is covered by
    // AvxFloatRowSumThrows.
    if constexpr (!std::is_same_v<T, float>) {
      std::vector<T> other(stale);
      ApplyMatrixRowReductionOperation<T, MatrixRowReductionOperationSumAvx<T>>(src.data(), other.data(), rows, columns,
                                                                                srcStride, 2, -1);
      EXPECT_TRUE(SameBits(other, plain)) << "Avx";
    }
    // No feature override is active, so the Sse request may resolve to Sse or NoSimd depending on
    // the processor. The bits must be the same either way.
    for (AccelerationType request : {AccelerationType::Sse, AccelerationType::NoSimd, AccelerationType::Avx}) {
      std::vector<T> other(stale);
      ApplyMatrixRowReductionOperation(src.data(), other.data(), rows, columns, srcStride, 2, -1, request);
      EXPECT_TRUE(SameBits(other, plain)) << static_cast<int>(request);
    }
    // The platform library path may group its additions differently.
    for (AccelerationType request : {AccelerationType::Auto, AccelerationType::PlatformLibrary}) {
      std::vector<T> other(stale);
      ApplyMatrixRowReductionOperation(src.data(), other.data(), rows, columns, srcStride, 2, -1, request);
      ExpectExactRowSums(other, stale, src, rows, columns, srcStride);
    }
  }
}

TEST(VectorKernelsTest, RowSumExamples) {
  struct Case {
    std::vector<float> row;
    AccelerationType request;
    float expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, AccelerationType::Sse, 15},
      {{1, 2, 3}, AccelerationType::Sse, 6},
      {{}, AccelerationType::Sse, 0},
      {{}, AccelerationType::NoSimd, 0},
      {{}, AccelerationType::Auto, 0},
      {{1, 2, 3, 4, 5}, AccelerationType::Auto, 15},
  };
  for (const Case& c : cases) {
    // Starts at 99, so an empty row passes only if 0 is really written.
    float dst = 99;
    ApplyMatrixRowReductionOperation(c.row.data(), &dst, 1, static_cast<int>(c.row.size()), 8, 1, -1, c.request);
    EXPECT_EQ(dst, c.expected);
  }
  // Complex rows on the platform path overwrite the destination.
  const std::complex<float> row[] = {{2, 0}, {3, -1}};
  // Starts at 1+1i: adding to it instead of overwriting would give 6+0i, not 5-1i.
  std::complex<float> dst(1, 1);
  ApplyMatrixRowReductionOperation(row, &dst, 1, 2, 2, 1, -1, AccelerationType::Auto);
  EXPECT_EQ(dst, std::complex<float>(5, -1));
  // No rows: nothing written.
  float untouched = 42;
  // Zero and negative row counts must both return without touching memory. The pointers refer to a
  // single float, so processing even one row of 3 columns would read past it.
  ApplyMatrixRowReductionOperation(&untouched, &untouched, 0, 3, 3, 1, -1, AccelerationType::NoSimd);
  ApplyMatrixRowReductionOperation(&untouched, &untouched, -2, 3, 3, 1, -1, AccelerationType::Auto);
  EXPECT_EQ(untouched, 42);
}

TEST(VectorKernelsTest, AvxFloatRowSumThrows) {
  const float row[] = {1, 2, 3};
  float dst = 5;
  try {
    ApplyMatrixRowReductionOperation<float, MatrixRowReductionOperationSumAvx<float>>(row, &dst, 1, 3, 3, 1, -1);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // Both sides are C strings here, so the text has to be compared with EXPECT_STREQ; EXPECT_EQ
    // would compare the pointers.
    EXPECT_STREQ(e.what(),
                 "void MatrixRowReductionOperationSumAvx<float>::RowOperation(const float *, float *, const int, const "
                 "int, const int, const int, const int) [T = float] implementation not available on this platform.");
  }
  // The sum would be 6, so a remaining 5 shows that the kernel threw before storing anything.
  EXPECT_EQ(dst, 5);
}

TEST(VectorKernelsTest, KernelAlignmentFromOptionalPowerOfTwo) {
  EXPECT_EQ(ToKernelAlignment(std::nullopt), -1);
  EXPECT_EQ(ToKernelAlignment(ZqPowerOf2(4)), 16);
  EXPECT_EQ(ToKernelAlignment(ZqPowerOf2(5)), 32);
  // 2^40 does not fit a 32-bit int, so no exact value is expected, only one whose low four bits
  // are clear, which means a multiple of 16 or zero.
  EXPECT_EQ(ToKernelAlignment(ZqPowerOf2(40)) & 15, 0);
}

}  // namespace zq_vector_kernels_test
