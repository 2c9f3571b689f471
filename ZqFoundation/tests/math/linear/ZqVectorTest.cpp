/*
 * Checks how ZqVector ties a count of elements to a shared data block. Copies, assignment and
 * SubViewCopy give separate elements, while AsMatrix, SubView and the constructor that takes a
 * block work on the same bytes, shown by writing through one object and reading through another.
 * Insert and Push move the vector to a new block, so older views keep the former elements. Broken
 * preconditions end the process and are matched by death tests, whereas a bad SubView range throws
 * std::out_of_range.
 */
#include <zqf/math/linear/ZqVector.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "math/linear/ZqMatrixTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zq_vector_test {

namespace {

// The part shared by the reports, for checks that do not pin down the reporting method.
// EXPECT_DEATH searches stderr for it as a regular expression.
const char* const kPreconditionReport = "precondition failed";

// Element i holds i + 1, so a value read back tells its index: 7.0f sits at index 6.
std::shared_ptr<ZqHeapDataBlock> FloatBlock(int count) {
  auto block = ZqHeapDataBlock::Create(count * sizeof(float));
  for (int i = 0; i < count; ++i) {
    static_cast<float*>(block->Data())[i] = static_cast<float>(i + 1);
  }
  return block;
}

}  // namespace

TEST(ZqVectorTest, EmptyVectorsHoldAnEmptyBlock) {
  for (const ZqVector<float>& v : {ZqVector<float>(), ZqVector<float>(0), ZqVector<float>::Zeros(0)}) {
    EXPECT_EQ(v.Size(), 0);
    EXPECT_EQ(v.Data(), nullptr);
    EXPECT_EQ(v.DataBlock()->Size(), 0u);
    EXPECT_EQ(v.begin(), v.end());
  }
}

TEST(ZqVectorTest, ConstructsZeroedFilledCopiedAndListedElements) {
  EXPECT_EQ(Elements(ZqVector<int>(3)), (std::vector<int>{0, 0, 0}));
  ZqVector<ZqPoint3<float>> points(2);
  EXPECT_EQ(points[1], ZqPoint3<float>());
  EXPECT_EQ(Elements(ZqVector<double>(4, 2.5)), (std::vector<double>{2.5, 2.5, 2.5, 2.5}));
  EXPECT_EQ(ZqVector<double>(0, 2.5).Size(), 0);
  const float values[] = {1, 2, 3};
  EXPECT_EQ(Elements(ZqVector<float>(values, values + 3)), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(ZqVector<float>(values, values).Size(), 0);
  EXPECT_EQ(Elements(ZqVector<float>{1, 2, 3}), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(ZqVector<float>(std::initializer_list<float>{}).Size(), 0);
  // The parentheses are escaped because the pattern is a regular expression. A reversed range
  // dies, while two equal pointers give an empty vector.
  EXPECT_DEATH(ZqVector<float>(values + 1, values), "Init \\(ZqVector\\): precondition failed");
  EXPECT_DEATH(ZqVector<float>(-1), kPreconditionReport);
}

TEST(ZqVectorTest, SharesAGivenBlockWithoutClearingIt) {
  // Ten bytes hold two whole floats (8 bytes); a third would need 12, so a count of 3 dies below.
  auto tenBytes = ZqHeapDataBlock::Create(10);
  static_cast<float*>(tenBytes->Data())[0] = 3.0f;
  EXPECT_EQ(ZqVector<float>(2, tenBytes)[0], 3.0f);
  EXPECT_EQ(ZqVector<float>(0, tenBytes).Size(), 0);
  EXPECT_DEATH(ZqVector<float>(3, tenBytes), "ZqVector \\(ZqVector\\): precondition failed");

  auto twelve = FloatBlock(12);
  ZqVector<float> four(4, twelve);
  EXPECT_EQ(four.Size(), 4);
  ZqVector<float> copy(four);
  EXPECT_EQ(copy.Size(), 4);
  // The copy takes the whole block, 12 * 4 = 48 bytes, although it counts 4 elements.
  EXPECT_EQ(copy.DataBlock()->Size(), 48u);
  copy[0] = -1.0f;
  EXPECT_EQ(four[0], 1.0f);

  static_cast<float*>(four.DataBlock()->Data())[1] = 20.0f;
  EXPECT_EQ(four[1], 20.0f);
  four.AsMatrix().At(2, 0) = 30.0f;
  EXPECT_EQ(four[2], 30.0f);
  ZqVector<float> sharing(4, four.DataBlock());
  sharing[3] = 40.0f;
  EXPECT_EQ(four[3], 40.0f);
}

TEST(ZqVectorTest, AssignmentCopiesAndSelfAssignmentKeepsTheBlock) {
  ZqVector<float> five(5, 1.0f);
  const float* before = five.Data();
  ZqVector<float>& self = five;
  five = self;
  EXPECT_EQ(five.Data(), before);
  ZqVector<float> two{7, 8};
  five = two;
  EXPECT_EQ(Elements(five), (std::vector<float>{7, 8}));
  EXPECT_NE(five.Data(), two.Data());
}

TEST(ZqVectorTest, ShowsItselfAsAOneColumnMatrix) {
  ZqVector<float> v{1, 2, 3};
  ZqMatrix<float> m = v.AsMatrix();
  EXPECT_EQ(m.GetNumberOfRows(), 3);
  EXPECT_EQ(m.GetNumberOfColumns(), 1);
  EXPECT_EQ(m.GetRowStride(), 4);
  m.At(1, 0) = 9.0f;
  EXPECT_EQ(v[1], 9.0f);
  ZqMatrix<float> converted = v;
  EXPECT_EQ(converted.Data(), v.Data());
  EXPECT_EQ(ZqVector<float>().AsMatrix().GetNumberOfColumns(), 1);

  // The block has shared ownership, so its elements outlive the vector that made it.
  std::shared_ptr<ZqDataBlock> kept;
  {
    ZqVector<int> temporary{4, 5};
    kept = temporary.DataBlock();
  }
  EXPECT_EQ(static_cast<int*>(kept->Data())[1], 5);
}

TEST(ZqVectorTest, ChecksIndicesAgainstTheBlock) {
  ZqVector<float> four(4);
  EXPECT_DEATH(four.At(-1), "At \\(ZqVector\\): precondition failed");
  EXPECT_DEATH(four[4], "At \\(ZqVector\\)");
  // Indices are checked against the block's 8 floats, not the count of 4: At(6) and a view of 8
  // are valid, while End() still follows the count.
  ZqVector<float> overBlock(4, FloatBlock(8));
  EXPECT_EQ(overBlock.At(6), 7.0f);
  EXPECT_EQ(overBlock.End(), overBlock.Begin() + 4);
  EXPECT_EQ(overBlock.SubView(0, 8).Size(), 8);
}

TEST(ZqVectorTest, FillsWithinTheCountedElements) {
  ZqVector<float> v{0, 1, 2, 3, 4};
  const float source[] = {9, 9, 9, 9, 9};
  // Position End() is accepted as long as nothing is to be written there.
  v.Fill(v.End(), source, source);
  v.Fill(v.End(), 0, 1.0f);
  EXPECT_EQ(Elements(v), (std::vector<float>{0, 1, 2, 3, 4}));
  v.Fill(2, 3, 7.0f);
  EXPECT_EQ(Elements(v), (std::vector<float>{0, 1, 7, 7, 7}));
  v.Fill(1, source, source + 2);
  EXPECT_EQ(Elements(v), (std::vector<float>{0, 9, 9, 7, 7}));
  EXPECT_DEATH(v.Fill(v.End(), 1, 1.0f), "Fill \\(ZqVector\\)");
  // Five elements from index 1 would end at 6, one past the five held.
  EXPECT_DEATH(v.Fill(v.Begin() + 1, source, source + 5), kPreconditionReport);
  EXPECT_DEATH(v.Fill(v.Begin(), -1, 1.0f), kPreconditionReport);
}

TEST(ZqVectorTest, InsertsAndPushesIntoANewBlock) {
  const float range[] = {8, 9};
  ZqVector<float> v{1, 2, 3};
  v.Insert(v.End(), range, range + 2);
  EXPECT_EQ(Elements(v), (std::vector<float>{1, 2, 3, 8, 9}));
  v.Insert(v.Begin(), range, range + 1);
  EXPECT_EQ(Elements(v), (std::vector<float>{8, 1, 2, 3, 8, 9}));
  v.Insert(2, range + 1, range + 2);
  EXPECT_EQ(Elements(v), (std::vector<float>{8, 1, 9, 2, 3, 8, 9}));

  ZqVector<float> own{1, 2, 3};
  // The source lies in the vector's own block, so the old elements must stay readable until they
  // have been copied into the new one.
  own.Insert(own.End(), own.Begin(), own.Begin() + 2);
  EXPECT_EQ(Elements(own), (std::vector<float>{1, 2, 3, 1, 2}));

  ZqVector<float> viewed{1, 2, 3};
  ZqVector<float> view = viewed.SubView(0, 3);
  // Even an empty range moves the vector to a new block, which is why the write to viewed[0] does
  // not reach the view.
  viewed.Insert(viewed.Begin(), range, range);
  viewed[0] = 100.0f;
  EXPECT_EQ(view[0], 1.0f);
  EXPECT_DEATH(viewed.Insert(viewed.End() + 1, range, range), "Insert \\(ZqVector\\)");
  EXPECT_DEATH(viewed.Insert(viewed.Begin(), range + 1, range), kPreconditionReport);

  ZqVector<int> pushed;
  ZqVector<int> before = pushed.SubViewCopy(0, 0);
  for (int i = 1; i <= 3; ++i) {
    pushed.Push(i);
  }
  EXPECT_EQ(Elements(pushed), (std::vector<int>{1, 2, 3}));
  ZqVector<int> oldView = pushed.SubView(0, 3);
  pushed.Push(4);
  EXPECT_EQ(oldView.Size(), 3);
  pushed[0] = -1;
  EXPECT_EQ(oldView[0], 1);
}

TEST(ZqVectorTest, SubViewsShareAndSubViewCopiesDoNot) {
  ZqVector<float> v{1, 2, 3, 4};
  ZqVector<float> view = v.SubView(1, 3);
  EXPECT_EQ(Elements(view), (std::vector<float>{2, 3}));
  view[0] = 20.0f;
  EXPECT_EQ(v[1], 20.0f);
  v[2] = 30.0f;
  EXPECT_EQ(view[1], 30.0f);
  // The range counts from the view's start: its element 1 is v[2].
  ZqVector<float> viewOfView = view.SubView(1, 2);
  EXPECT_EQ(viewOfView[0], 30.0f);

  try {
    v.SubView(2, 2);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_THAT(e.what(), testing::EndsWith("negative or zero size"));
  }
  // An end past the source, a negative start and a reversed range; the last is also reported as
  // outside, not as a negative size.
  for (auto range : {std::pair{0, 5}, std::pair{-1, 2}, std::pair{3, 1}}) {
    try {
      v.SubView(range.first, range.second);
      FAIL() << range.first << ", " << range.second;
    } catch (const std::out_of_range& e) {
      EXPECT_THAT(e.what(), testing::EndsWith("given sub-block range is outside source block"));
    }
  }

  ZqVector<float> copy = v.SubViewCopy(1, 3);
  EXPECT_EQ(Elements(copy), (std::vector<float>{20, 30}));
  copy[0] = 0.0f;
  EXPECT_EQ(v[1], 20.0f);
  // An empty range is fine for a copy, though the same range throws as a view.
  EXPECT_EQ(v.SubViewCopy(2, 2).Size(), 0);
  EXPECT_DEATH(v.SubViewCopy(3, 1), "Init \\(ZqVector\\)");
}

}  // namespace zq_vector_test
