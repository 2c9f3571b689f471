/*
 * Draws pseudo-random trees of ZqValue from one seeded generator and compares two such trees. List
 * and Value call each other, lowering the depth at each nested container until only leaves are
 * left, while the capabilities swap out kinds a serial form cannot hold. Every draw moves the same
 * generator on, so an added or reordered draw changes the trees that follow it for a given seed.
 * Difference walks two trees in step and returns the path of the first mismatch.
 */
#pragma once

// Random key-value trees for round-trip tests, and an exact comparison (bit for bit numbers,
// order-sensitive lists).
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace zqtest {

// What a serial form can carry.
struct TreeCapabilities {
  bool nanPayloads = true;  // NaN and infinities
  bool anyBytes = true;     // strings of any bytes (else printable ASCII and some UTF-8)
  bool dataObjects = true;
  bool timestamps = true;
  // Takes precedence over nanPayloads, dataObjects and timestamps, as Value then returns text
  // before it looks at them; anyBytes still decides what the text holds.
  bool scalarsAsText = false;  // XML: every scalar becomes a non-empty string
};

class RandomValueTree {
 public:
  RandomValueTree(uint32_t seed, TreeCapabilities capabilities) : mRandom(seed), mCan(capabilities) {}

  ZqKeyValueList List(int depth) {
    ZqKeyValueList list;
    const int size = Uniform(0, depth > 0 ? 6 : 3);
    for (int i = 0; i < size; ++i) {
      list.Add(ZqKeyValuePair(Key(i), Value(depth)));
    }
    return list;
  }

  ZqValue Value(int depth) {
    // Kinds 0 to 6 are leaves and 7 to 9 containers, so at depth 0 no container is drawn and the
    // recursion ends. Value(1) can give a list whose own values are drawn at depth 0.
    const int kind = Uniform(0, depth > 0 ? 9 : 6);
    if (mCan.scalarsAsText && kind <= 6) {
      return ZqValue(Text(true));
    }
    switch (kind) {
      case 0:
        return ZqValue();
      case 1:
        return ZqValue(Uniform(0, 1) == 1);
      case 2:
        return ZqValue(Number());
      case 3:
        return mCan.timestamps ? ZqValue(ZqTimestamp(Uniform64(-2000000000000000000LL, 7000000000000000000LL)))
                               : ZqValue(Text(false));
      case 4:
        return ZqValue(Text(false));
      case 5:
      case 6:
        return mCan.dataObjects ? ZqValue(Block()) : ZqValue(Text(false));
      case 7:
      case 8:
        return ZqValue(mCan.scalarsAsText ? NonEmptyList(depth - 1) : List(depth - 1));
      default: {
        ZqValueList values;
        // A single repeated element would look like a plain value, hence at least two items when
        // scalars are text.
        const int size = mCan.scalarsAsText ? Uniform(2, 4) : Uniform(0, 4);
        for (int i = 0; i < size; ++i) {
          // XML repeats elements: an item must be a single non-empty element.
          values.push_back(mCan.scalarsAsText ? (Uniform(0, 1) ? ZqValue(Text(true)) : ZqValue(NonEmptyList(depth - 1)))
                                              : Value(depth - 1));
        }
        return ZqValue(std::move(values));
      }
    }
  }

  ZqKeyValueList NonEmptyList(int depth) {
    ZqKeyValueList list = List(depth);
    // List can draw a size of 0; the added key cannot clash, as the list is empty then.
    if (list.IsEmpty()) list.Add(ZqKeyValuePair("k", ZqValue(Text(true))));
    return list;
  }

 private:
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRandom); }
  long long Uniform64(long long low, long long high) {
    return std::uniform_int_distribution<long long>(low, high)(mRandom);
  }

  std::string Key(int index) {
    // Names every form accepts (XML element names), unique within a list.
    static const char* kWords[] = {"alpha", "beta", "gain", "x", "rate_Hz", "name-2", "k"};
    // The index keeps keys apart when a word is drawn twice, as in k_0 and k_3. The bound 6 is the
    // last index of kWords and must follow its length.
    return std::string(kWords[Uniform(0, 6)]) + "_" + std::to_string(index);
  }

  double Number() {
    switch (Uniform(0, 7)) {
      case 0:
        return Uniform(-1000, 1000);
      case 1:
        // Equal to 0.0 under ==, so only a comparison of the bits notices a lost sign.
        return -0.0;
      case 2:
        return std::ldexp(static_cast<double>(Uniform64(1, 1LL << 52)), Uniform(-1074, 1000));
      case 3:
        return 4.9406564584124654e-324;
      case 4:
        return 1.7976931348623157e308;
      case 5:
        if (mCan.nanPayloads) {
          // All exponent bits are set and the fraction is at least 1, since a fraction of 0 would
          // be infinity, not NaN. A draw of 1 gives 0x7FF0000000000001.
          const uint64_t bits = 0x7FF0000000000000ULL | static_cast<uint64_t>(Uniform64(1, (1LL << 52) - 1));
          double nan;
          std::memcpy(&nan, &bits, sizeof nan);
          return nan;
        }
        return 0.1;
      case 6:
        return mCan.nanPayloads ? -std::numeric_limits<double>::infinity() : 1e-300;
      default:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(mRandom);
    }
  }

  std::string Text(bool nonEmpty) {
    const int size = Uniform(nonEmpty ? 1 : 0, 12);
    std::string text;
    for (int i = 0; i < size; ++i) {
      if (mCan.anyBytes) {
        text.push_back(static_cast<char>(Uniform(0, 255)));
      } else if (Uniform(0, 9) == 0) {
        text += "\xc3\xa4\xe2\x82\xac";  // a-umlaut, euro sign
      } else {
        text.push_back(static_cast<char>(Uniform(0x20, 0x7E)));
      }
    }
    // Text that a reader would take for a timestamp or a data block.
    if (text.rfind("Zq", 0) == 0) text[0] = 'z';
    // Spaces at the ends get a letter around them: " a" becomes "t at". front and back need at
    // least one byte, which holds because Value asks for non-empty text whenever scalars are text.
    if (mCan.scalarsAsText && (text.front() == ' ' || text.back() == ' ')) text = "t" + text + "t";
    return text;
  }

  std::shared_ptr<const ZqDataBlock> Block() {
    const int size = Uniform(0, 2) == 0 ? 0 : Uniform(1, 300);
    auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(size));
    for (int i = 0; i < size; ++i) static_cast<uint8_t*>(block->Data())[i] = static_cast<uint8_t>(Uniform(0, 255));
    return block;
  }

  std::mt19937 mRandom;
  TreeCapabilities mCan;
};

// Empty when equal, else where the trees first differ.
inline std::string Difference(const ZqValue& a, const ZqValue& b, const std::string& where = "/") {
  using Type = ZqValue::ZqValueType;
  if (a.GetValueType() != b.GetValueType()) {
    return where + ": kind " + a.GetValueTypeString() + " vs " + b.GetValueTypeString();
  }
  switch (a.GetValueType()) {
    case Type::Number: {
      const double x = a.GetDouble(), y = b.GetDouble();
      // Tells 0.0 from -0.0 and takes two NaNs with the same bits as equal, where == would do the
      // opposite in both cases.
      return std::memcmp(&x, &y, sizeof x) == 0 ? "" : where + ": number bits differ";
    }
    case Type::KeyValueList: {
      const auto& x = a.GetKeyValueList();
      const auto& y = b.GetKeyValueList();
      if (x.Size() != y.Size()) return where + ": list sizes differ";
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end(); ++i, ++j) {
        if (i->Key() != j->Key()) return where + ": key " + i->Key() + " vs " + j->Key();
        std::string inner = Difference(i->Value(), j->Value(), where + i->Key() + "/");
        if (!inner.empty()) return inner;
      }
      return "";
    }
    case Type::ValueList: {
      const auto& x = a.GetValueList();
      const auto& y = b.GetValueList();
      if (x.Size() != y.Size()) return where + ": value list sizes differ";
      for (size_t k = 0; k < x.Size(); ++k) {
        // The path grows on the way down: item 2 of the value list under alpha_0 reads
        // /alpha_0/[2]/.
        std::string inner = Difference(x[k], y[k], where + "[" + std::to_string(k) + "]/");
        if (!inner.empty()) return inner;
      }
      return "";
    }
    default:
      return a == b ? "" : where + ": values differ";
  }
}

}  // namespace zqtest
