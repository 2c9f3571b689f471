#pragma once

#include <core/quality/MicrophoneClassification.h>

#include <zqf/array/description/ArrayDescription.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqMicrophoneArray;

// The model codes that select criteria kinds beside the fixed prefixes.
namespace MicrophonePassCriteriaModelCodes {
inline constexpr const char* kFirstFurtherMorvaneUsbArray = "QRF-310";
inline constexpr const char* kSecondFurtherMorvaneUsbArray = "QRR-340";
inline constexpr const char* kLargerSmallLineArray = "QRL-820";
inline constexpr const char* kSecondLargerSmallLineArray = "QRL-1610";
inline constexpr const char* kThirdFurtherMorvaneArray = "QRC-138";
inline constexpr const char* kSmallestSmallLineArray = "QRL-810";
}  // namespace MicrophonePassCriteriaModelCodes

// One rule for judging an array's microphone classifications. Immutable.
class MicrophonePassCriteriaImpl {
 public:
  virtual ~MicrophonePassCriteriaImpl() = default;
  virtual std::string Title() const = 0;
  virtual std::string Description() const = 0;
  virtual int32_t Version() const = 0;
  // infos: one entry per microphone element, in the description's order.
  virtual bool Apply(const std::vector<MicrophoneQualityInfo>& infos) const = 0;
};

// Network arrays of the first and second generation.
class LegacyNetworkProductsCriteria : public MicrophonePassCriteriaImpl {
 public:
  std::string Title() const override;
  std::string Description() const override;
  int32_t Version() const override { return 1; }
  bool Apply(const std::vector<MicrophoneQualityInfo>& infos) const override;
};

// Regularly spaced arrays of the Morvane family.
class MorvaneProductsCriteria : public MicrophonePassCriteriaImpl {
 public:
  std::string Title() const override;
  std::string Description() const override;
  int32_t Version() const override { return 1; }
  bool Apply(const std::vector<MicrophoneQualityInfo>& infos) const override;
};

// The smallest small line array: its two end elements must not be badly broken. Throws
// std::runtime_error "Unexpected array geometry: width < height" for a taller than wide outline.
class SmallArraysCriteria : public MicrophonePassCriteriaImpl {
 public:
  explicit SmallArraysCriteria(const ArrayDescription& description);
  std::string Title() const override;
  std::string Description() const override;
  int32_t Version() const override { return 1; }
  bool Apply(const std::vector<MicrophoneQualityInfo>& infos) const override;

 private:
  size_t mLeftmostElement = 0;
  size_t mRightmostElement = 0;
};

// The handheld unit's array: faults weigh by ring, outer rings most. Apply throws
// std::runtime_error "Unexpected number of microphone elements: <n>, expected <m>" for a list of
// the wrong length.
class FendralCriteria : public MicrophonePassCriteriaImpl {
 public:
  explicit FendralCriteria(const ArrayDescription& description);
  std::string Title() const override;
  std::string Description() const override;
  int32_t Version() const override { return 1; }
  bool Apply(const std::vector<MicrophoneQualityInfo>& infos) const override;

 private:
  ArrayDescription::MicrophoneElementVector mMicrophoneElements;
};

// Every other array: every microphone must be OK.
class PerfectCriteria : public MicrophonePassCriteriaImpl {
 public:
  std::string Title() const override;
  std::string Description() const override;
  int32_t Version() const override { return 1; }
  bool Apply(const std::vector<MicrophoneQualityInfo>& infos) const override;
};

// The pass rule of a microphone test for one array, chosen once from its serial number (compared
// upper-cased, by prefix). Any thread may use it.
class MicrophonePassCriteria {
 public:
  // The array's information and, where the kind needs it, its description; their errors
  // propagate.
  explicit MicrophonePassCriteria(const ZqMicrophoneArray& array);
  ~MicrophonePassCriteria();

  std::string Title() const;
  std::string Description() const;
  int32_t Version() const;
  bool Apply(const std::vector<MicrophoneQualityInfo>& infos) const;

 private:
  std::unique_ptr<MicrophonePassCriteriaImpl> mCriteria;
};
