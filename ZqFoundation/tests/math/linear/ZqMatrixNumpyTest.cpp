// Products, norms, inversion, solving, transposition and reductions against numpy on random
// inputs of several sizes and every element type. numpy_reference.py (tests/data/math) draws
// the inputs and computes the references in double precision; the test skips when python3
// with numpy is missing.
//
// Tolerances, with eps the unit roundoff of the element type (2^-24 single, 2^-53 double):
// - matrix, dot and outer products over K terms: |error| <= 16 K eps max|a| max|b|;
// - sums and traces of K terms: |error| <= 8 K eps max|a|;
// - Euclidean norms: relative error <= 8 n eps;
// - inversion and solving of the drawn matrices (diagonal n plus entries in [-1, 1], or
//   B B^H + n I; condition numbers of a few units): |error| <= 64 n eps max|reference|;
// - transposition, minimum and maximum: exact.

#include <zqf/math/linear/ZqMatrixOperationsBlas.h>
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/math/linear/ZqMatrixReductions.h>

#include <gtest/gtest.h>

#include "support/ZqTestTools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace zq_matrix_numpy_test {

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;

// A matrix as the reference file holds it.
struct Table {
  int rows = 0;
  int columns = 0;
  std::vector<cd> values;

  // Values lie packed row by row, so (1, 2) in a table of 3 columns is value 5. The cast comes
  // first so that the product is formed in size_t. Indexes are not checked.
  cd At(int r, int c) const { return values[static_cast<size_t>(r) * columns + c]; }
  // For complex values this is the largest modulus. An empty table gives 0, which makes a
  // tolerance built from it 0 as well.
  double MaxAbs() const {
    double m = 0;
    for (const cd& v : values) m = std::max(m, std::abs(v));
    return m;
  }
};

// One "case" line of the reference file with the lines that follow it. Operands and results keep
// their file order, and the checks pick them by position, so the script and the Check functions
// must agree on that order.
struct Case {
  std::string op;
  std::string type;
  std::vector<int> params;
  std::vector<Table> operands;
  std::vector<Table> results;
  std::string Describe() const {
    std::ostringstream text;
    text << op << " " << type;
    for (int p : params) text << " " << p;
    for (const Table& t : operands) text << " [" << t.rows << "x" << t.columns << "]";
    return text.str();
  }
};

// Runs the reference script of Debian's python3 with numpy for one group.
std::vector<Case> ReferenceCases(const std::string& group) {
  const std::string python = "/usr/bin/python3";
  // Group and process id in the name keep test processes that run at the same time from
  // overwriting each other's files.
  const std::filesystem::path output =
      std::filesystem::temp_directory_path() / ("zq-numpy-" + group + "-" + std::to_string(::getpid()) + ".txt");
  const std::string command =
      python + " " + ZQ_TEST_DATA_DIR "/math/numpy_reference.py " + group + " " + output.string() + " 20261217";
  // std::system returns a wait status, not an exit code. WIFEXITED has to hold before WEXITSTATUS
  // means anything, which is why it stands first in the condition below.
  const int status = std::system(command.c_str());
  // An ASSERT macro would not compile here because the function returns a value. After a failure
  // the parsing still runs on whatever the output holds.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  std::vector<Case> cases;
  std::ifstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    // An "m" or "r" line is attached to the latest case, so a case line has to precede it. Lines
    // with another tag are skipped.
    if (tag == "case") {
      cases.emplace_back();
      words >> cases.back().op >> cases.back().type;
      for (int p; words >> p;) cases.back().params.push_back(p);
    } else if (tag == "m" || tag == "r") {
      Table t;
      words >> t.rows >> t.columns;
      // Real and imaginary parts alternate for real element types too. Reading ends when the line
      // has no further pair; the row and column counts do not limit it.
      for (double re, im; words >> re >> im;) t.values.emplace_back(re, im);
      (tag == "m" ? cases.back().operands : cases.back().results).push_back(std::move(t));
    }
  }
  std::filesystem::remove(output);
  // Without this a group that yields no cases would pass without having compared anything.
  EXPECT_FALSE(cases.empty()) << "no cases for " << group;
  return cases;
}

// Whatever is not a floating-point type counts as complex, which is enough for the four element
// types that CheckGroup instantiates.
template <typename T>
constexpr bool kIsComplex = !std::is_floating_point_v<T>;

// The modulus of a complex number has its component type, so this is float for both float and
// complex<float>.
template <typename T>
using Real = decltype(std::abs(T()));

// numeric_limits gives the gap between 1 and the next value, 2^-23 for float. Half of it is the
// unit roundoff 2^-24 that the tolerances are stated in.
template <typename T>
constexpr double kEps = std::numeric_limits<Real<T>>::epsilon() / 2;

template <typename T>
T FromReference(const cd& v) {
  // The branch must be decided at compile time, since T(re, im) is ill-formed for float and
  // double. For those types the imaginary part of the reference is dropped.
  if constexpr (kIsComplex<T>) {
    return T(static_cast<Real<T>>(v.real()), static_cast<Real<T>>(v.imag()));
  } else {
    return static_cast<T>(v.real());
  }
}

// Lays the table into a matrix whose rows carry `padding` unused elements, so that leading
// dimensions differ from the column counts.
template <typename T>
ZqMatrix<T> ToMatrix(const Table& t, int padding) {
  // The stride counts bytes: 3 float columns with a padding of 2 give (3 + 2) * 4 = 20. Padding
  // elements are never written here.
  const int stride = static_cast<int>((t.columns + padding) * sizeof(T));
  // A table without columns passes -1 in place of a stride made up of padding alone.
  ZqMatrix<T> m(t.rows, t.columns, t.columns == 0 ? -1 : stride, std::nullopt);
  for (int r = 0; r < t.rows; ++r) {
    for (int c = 0; c < t.columns; ++c) {
      m.At(r, c) = FromReference<T>(t.At(r, c));
    }
  }
  return m;
}

// Takes the values in storage order whatever the table's shape, so a row and a column give the
// same vector.
template <typename T>
ZqVector<T> ToVector(const Table& t) {
  ZqVector<T> v(static_cast<int>(t.values.size()));
  for (int i = 0; i < v.Size(); ++i) v[i] = FromReference<T>(t.values[i]);
  return v;
}

template <typename T>
cd Widen(const T& v) {
  // std::real and std::imag also accept real numbers, with imaginary part 0. Widening float to
  // double is exact, so the comparison adds no rounding of its own to the result under test.
  return cd(std::real(v), std::imag(v));
}

// Compares m (or the part `include` selects) with the reference within tolerance.
template <typename T, typename Include>
void ExpectNear(const ZqMatrix<T>& m, const Table& reference, double tolerance, const std::string& what,
                Include include) {
  // The shape is settled before any element is read. ASSERT leaves only this helper, so the
  // calling check goes on; CheckGroup notices the fatal failure afterwards.
  ASSERT_EQ(m.GetNumberOfRows(), reference.rows) << what;
  ASSERT_EQ(m.GetNumberOfColumns(), reference.columns) << what;
  for (int r = 0; r < reference.rows; ++r) {
    for (int c = 0; c < reference.columns; ++c) {
      if (!include(r, c)) continue;
      const double error = std::abs(Widen(m.At(r, c)) - reference.At(r, c));
      // A NaN error fails this comparison, so NaN results do not slip through. A tolerance of 0
      // demands equality.
      ASSERT_LE(error, tolerance) << what << " at (" << r << ", " << c << ")";
    }
  }
}

template <typename T>
void ExpectNear(const ZqMatrix<T>& m, const Table& reference, double tolerance, const std::string& what) {
  ExpectNear(m, reference, tolerance, what, [](int, int) { return true; });
}

template <typename T>
void CheckMatrixMultiply(const Case& c, int index) {
  // The parameters are the two transpose actions and then the mark of a, cast straight from
  // integers. The script has to write the enumerators' numeric values.
  const auto actionA = static_cast<ZqMatrixTransposeAction>(c.params[0]);
  const auto actionB = static_cast<ZqMatrixTransposeAction>(c.params[1]);
  // The two paddings run through all nine pairs of 0, 1 and 2 over nine successive indexes: index
  // 5 gives 2 for a and 1 for b.
  ZqMatrix<T> a = ToMatrix<T>(c.operands[0], index % 3);
  const ZqMatrix<T> b = ToMatrix<T>(c.operands[1], (index / 3) % 3);
  a.MarkAs(static_cast<ZqMatrixType>(c.params[2]));
  // The number of terms in each result element is the inner dimension, taken from the stored shape
  // of a: its columns as it stands, its rows when it is transposed.
  const int k = actionA == ZqMatrixTransposeAction::None ? a.GetNumberOfColumns() : a.GetNumberOfRows();
  const double tolerance = 16 * std::max(k, 1) * kEps<T> * c.operands[0].MaxAbs() * c.operands[1].MaxAbs();
  ExpectNear(MatrixMultiply(a, b, actionA, actionB), c.results[0], tolerance, c.Describe());
}

template <typename T>
void CheckOuterProduct(const Case& c) {
  const ZqMatrix<T> x = ToMatrix<T>(c.operands[0], 0), y = ToMatrix<T>(c.operands[1], 0);
  // Each element is a single product without a sum, so the factor is 4, tighter than the 16 used
  // for products over K terms.
  const double tolerance = 4 * kEps<T> * c.operands[0].MaxAbs() * c.operands[1].MaxAbs();
  ExpectNear(OuterProduct(x, y), c.results[0], tolerance, c.Describe());
}

template <typename T>
void CheckVector(const Case& c) {
  const ZqVector<T> a = ToVector<T>(c.operands[0]), b = ToVector<T>(c.operands[1]);
  const int n = a.Size();
  const double productTolerance = 16 * std::max(n, 1) * kEps<T> * c.operands[0].MaxAbs() * c.operands[1].MaxAbs();
  // The results come in the order Dot, DotConj, Sum, norm.
  EXPECT_LE(std::abs(Widen(Dot(a, b)) - c.results[0].values[0]), productTolerance) << c.Describe();
  EXPECT_LE(std::abs(Widen(DotConj(a, b)) - c.results[1].values[0]), productTolerance) << c.Describe();
  // For complex<double> no vector sum is compared and results[2] is not read.
  if constexpr (!std::is_same_v<T, cd>) {
    const double sumTolerance = 8 * std::max(n, 1) * kEps<T> * c.operands[0].MaxAbs();
    EXPECT_LE(std::abs(Widen(Sum(a)) - c.results[2].values[0]), sumTolerance) << c.Describe();
  }
  if constexpr (!kIsComplex<T>) {
    const double norm = c.results[3].values[0].real();
    // The bound is relative to the reference, so a norm of 0 has to be met exactly.
    EXPECT_LE(std::abs(EuclideanNorm(a) - norm), 8 * std::max(n, 1) * kEps<T> * norm) << c.Describe();
  }
}

template <typename T>
void CheckInvert(const Case& c, int index) {
  ZqMatrix<T> x = ToMatrix<T>(c.operands[0], index % 2);
  const auto type = static_cast<ZqMatrixType>(c.params[0]);
  // The mark has to be set before the call because Invert chooses its method, and the triangle it
  // fills, by it.
  x.MarkAs(type);
  const ZqMatrix<T> inverse = Invert(x);
  EXPECT_EQ(inverse.GetType(), type);
  EXPECT_EQ(inverse.GetRowStride(), x.GetRowStride());
  const Table& reference = c.results[0];
  const double tolerance = 64 * reference.rows * kEps<T> * reference.MaxAbs();
  // For this mark the inverse occupies the diagonal and the upper triangle only. The elements
  // below must still equal the input's, which is checked without tolerance.
  if (type == ZqMatrixType::Hermitian) {
    ExpectNear(inverse, reference, tolerance, c.Describe(), [](int r, int col) { return r <= col; });
    for (int r = 0; r < x.GetNumberOfRows(); ++r) {
      for (int col = 0; col < r; ++col) {
        ASSERT_EQ(inverse.At(r, col), x.At(r, col)) << "lower triangle changed at " << r << ", " << col;
      }
    }
  } else {
    ExpectNear(inverse, reference, tolerance, c.Describe());
  }
}

template <typename T>
void CheckSolve(const Case& c, int index) {
  ZqMatrix<T> a = ToMatrix<T>(c.operands[0], index % 2);
  // Together with a's padding this covers the four packed and padded pairs over four successive
  // indexes.
  const ZqMatrix<T> b = ToMatrix<T>(c.operands[1], (index / 2) % 2);
  a.MarkAs(static_cast<ZqMatrixType>(c.params[0]));
  const Table& reference = c.results[0];
  ExpectNear(Solve(a, b), reference, 64 * reference.rows * kEps<T> * reference.MaxAbs(), c.Describe());
}

template <typename T>
void CheckReductions(const Case& c, int index) {
  const ZqMatrix<T> m = ToMatrix<T>(c.operands[0], index % 3);
  const int count = m.GetNumberOfElements();
  const double maxAbs = c.operands[0].MaxAbs();
  const std::string what = c.Describe();
  ExpectNear(Transpose(m), c.results[0], 0.0, what + " Transpose");
  // All three settings are held to the same references and tolerances. Dimension 0 adds up the
  // rows, so the row count is its number of terms; dimension 1 uses the column count and -1 all
  // elements.
  for (AccelerationType acc : {AccelerationType::Auto, AccelerationType::NoSimd, AccelerationType::Sse}) {
    ExpectNear(Sum(m, 0, acc), c.results[1], 8 * m.GetNumberOfRows() * kEps<T> * maxAbs, what + " Sum 0");
    ExpectNear(Sum(m, 1, acc), c.results[2], 8 * m.GetNumberOfColumns() * kEps<T> * maxAbs, what + " Sum 1");
    ExpectNear(Sum(m, -1, acc), c.results[3], 8 * count * kEps<T> * maxAbs, what + " Sum -1");
  }
  // The trace is present for square matrices only and moves what follows: minimum and maximum are
  // results 5 and 6 for a square matrix, 4 and 5 otherwise.
  size_t next = 4;
  if (m.GetNumberOfRows() == m.GetNumberOfColumns()) {
    EXPECT_LE(std::abs(Widen(Trace(m)) - c.results[next++].values[0]), 8 * count * kEps<T> * maxAbs) << what;
  }
  if constexpr (!kIsComplex<T>) {
    // Equality with a double requires that the reference is a value T can hold exactly.
    EXPECT_EQ(Min(m), c.results[next].values[0].real()) << what;
    EXPECT_EQ(Max(m), c.results[next + 1].values[0].real()) << what;
  }
}

template <typename T>
void Check(const Case& c, int index) {
  if (c.op == "matmul") {
    CheckMatrixMultiply<T>(c, index);
  } else if (c.op == "outer") {
    CheckOuterProduct<T>(c);
  } else if (c.op == "vector") {
    CheckVector<T>(c);
  } else if (c.op == "invert") {
    CheckInvert<T>(c, index);
  } else if (c.op == "solve") {
    CheckSolve<T>(c, index);
  } else if (c.op == "reduce") {
    CheckReductions<T>(c, index);
  } else {
    FAIL() << "unknown case " << c.op;
  }
}

void CheckGroup(const std::string& group) {
  // Stands before ReferenceCases so that the script is not started when the module is missing.
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  const std::vector<Case> cases = ReferenceCases(group);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Describe());
    // A type name other than the three tested here runs as complex<double>.
    if (c.type == "float") {
      Check<float>(c, index);
    } else if (c.type == "double") {
      Check<double>(c, index);
    } else if (c.type == "cfloat") {
      Check<cf>(c, index);
    } else {
      Check<cd>(c, index);
    }
    // A fatal failure ends the group, while failed EXPECT checks let the next case run.
    if (testing::Test::HasFatalFailure()) {
      return;
    }
    // Counts the cases of all types and operations together, so the padding a case gets depends on
    // its place in the file.
    ++index;
  }
}

}  // namespace

// The group name goes to the script on its command line and must be one it knows. The tests below
// differ only in that name.
TEST(ZqMatrixNumpyTest, MatrixProductsAgreeWithNumpy) { CheckGroup("products"); }
TEST(ZqMatrixNumpyTest, VectorProductsNormsAndSumsAgreeWithNumpy) { CheckGroup("vectors"); }
TEST(ZqMatrixNumpyTest, InversesAgreeWithNumpy) { CheckGroup("inversion"); }
TEST(ZqMatrixNumpyTest, SolutionsAgreeWithNumpy) { CheckGroup("solving"); }
TEST(ZqMatrixNumpyTest, TranspositionAndReductionsAgreeWithNumpy) { CheckGroup("reductions"); }

}  // namespace zq_matrix_numpy_test
