#pragma once

#include <zqf/array/description/MicrophoneType.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/image/ZqAvatar.h>
#include <zqf/image/ZqColor.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/value/ZqKeyValueList.h>

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ZqAudioCalibration;
class ZqDataBlock;
class ZqLens;
class ZqVersion;

// The static description of one microphone array: its microphone elements and the audio channel
// each arrives in, the components it carries (cameras, sensors, chips), its audio packet
// protocol, microphone part, outline and pictures, serial number and audio calibration.
//
// A description is read from the description folder of its array type (by type, firmware, serial
// and article number), from its binary form, or filled by another builder through the building
// operations below; it is never changed afterwards. A finished description has no locks and may be read from any number
// of threads; it is shared by copy or by shared pointer. Queries throw only where they say so.
class ArrayDescription {
 public:
  // The name of a microphone element: text, ordered and compared as text, kept apart from other
  // texts by its type. Sets of names travel as lists of disabled microphones.
  class MicrophoneName {
   public:
    MicrophoneName() = default;
    explicit MicrophoneName(std::string text) : mText(std::move(text)) {}
    const std::string& GetText() const { return mText; }
    auto operator<=>(const MicrophoneName&) const = default;

   private:
    std::string mText;
  };

  // One microphone. A fresh element is "Unknown" at the origin with index -1, disabled.
  struct MicrophoneElement {
    // Where the element's sample lies in time: the sample index increment and the increment
    // over the sample rate.
    struct SampleDelay {
      double incrementIndex = 1.0;
      double incrementOverSamplerate = 0.0;
      bool operator==(const SampleDelay&) const = default;
    };

    MicrophoneName name{"Unknown"};
    ZqPoint3<float> position;  // metres, in the array's own frame
    int64_t index = -1;        // channel index in the array's audio data
    bool enabled = false;      // takes part in processing
    SampleDelay sampleDelay;
  };
  using MicrophoneElementVector = std::vector<MicrophoneElement>;

  // One part of the array.
  struct Component {
    enum Type : int32_t {
      Microphone = 0,
      Camera = 1,
      Temperature = 2,
      Accelerometer = 3,
      Gyro = 4,
      Magnetometer = 5,
      Fpga = 6,
      UsbController = 7,
      Flash = 8,
      Eeprom = 9,
      Oscillator = 10,
      PowerMonitor = 11,
      GpioInput = 12,
      GpioOutput = 13,
      Other = 14,
      Gps = 15,
      SoundPressureSensor = 16,
      IoCard = 17,
    };

    std::string name;  // instance name (sensor name, node-map instance name or camera model)
    Type type = Other;
    ZqPoint3<float> position;    // metres, in the array frame
    ZqAngle<float> orientation;  // rotation
    std::string partName;        // part or lens name
    int64_t typeId = -1;         // id of the component's part type; -1 when none
    int64_t instanceId = 0;      // instance id, or the position index of a folder sensor
    int64_t busAddress = -1;
    int64_t deviceAddress = -1;
  };

  // The audio packet protocol of a network array.
  struct AudioNetworkProtocol {
    enum class HeaderFormat : int32_t { V1 = 0, V2 = 1, V3 = 2 };
    enum class SampleFormat : int32_t { Int16 = 0 };

    HeaderFormat headerFormat = HeaderFormat::V1;
    int32_t samplesPerPacket = 0;
    SampleFormat sampleFormat = SampleFormat::Int16;
    int32_t channelsPerPacket = 0;
    MicrophoneElement::SampleDelay sampleDelay;
    int32_t networkPort = 0;

    // The sample period, in whole nanoseconds rounded to the nearest, of one of the array
    // sample rates 48000, 44100, 33075, 22050 and 16537.5 Hz (compared exactly). Any other rate
    // throws std::runtime_error "<signature> invalid samplerate <rate with six decimals>".
    static ZqTimeInterval GetSamplePeriodForArraySampleRate(double sampleRateHz);
  };

  // The shape drawn for the array. Lengths in metres.
  struct ArrayOutline {
    enum Shape : int32_t { Rectangular = 0, Circular = 1, Hexagonal = 2, Line = 3 };

    Shape shape = Rectangular;
    ZqRectangle2<float> enclosingRectangle;
    float radius = -1.0f;  // circles and hexagons; -1 for rectangles and lines
    bool flexible = false;
    float cornerRadius = 0.0f;
    ZqPoint3<float> cameraPosition;  // of the array's first camera
    float cameraRadius = 0.008f;
    ZqColor arrayColor{0.0f, 0.0f, 0.0f, 1.0f};

    // The outline of an array from its geometry list, the position of its first camera and its
    // serial number: the geometry's "outline" entry ("circle", "rectangle", "line" or
    // "hexagonal", looked for in that order), or a built-in outline chosen by a model code in
    // the serial when the geometry has no "outline". Colour "defaultColor" (opaque black),
    // "cornerRadius" (0) and "cameraRadius" (0.008) come from the geometry.
    // Throws std::runtime_error "Missing outline information. Array: <serial>" when no built-in
    // outline fits, "Missing shape within outline, expected hexagonal, rectangle, line or
    // circle. Data: <outline as JSON>" for an outline without a known shape, and the key-value
    // list's and value's errors for missing or wrongly typed entries.
    static ArrayOutline Derive(const ZqKeyValueList& geometry, const ZqPoint3<float>& cameraPosition,
                               const std::string& serial);
  };

  // A recipe of a description, shared by the array discoveries and the engine (see
  // ArrayDescriptionConstructionParameters.h for the two kinds).
  class ConstructionParameters {
   public:
    virtual ~ConstructionParameters() = default;
    // "arrayTypeAndFw" or "dataBlock".
    virtual std::string GetKind() const = 0;
    virtual std::string GetArrayType() const = 0;
    // One line for logs and lists.
    virtual std::string ToString() const = 0;

    // By type name, firmware and article number.
    static std::shared_ptr<const ConstructionParameters> Create(const std::string& arrayType, const ZqVersion& firmware,
                                                                const std::string& article);
    // By a binary form; the array type is the description text up to its first "-".
    static std::shared_ptr<const ConstructionParameters> Create(const std::string& description,
                                                                std::shared_ptr<const ZqDataBlock> block);
  };

  // Count and sample size 0, empty texts and lists, a fresh protocol, not good, no outline, an
  // empty microphone type and no calibration.
  ArrayDescription();
  // Read from the description folder "drivers/net/Array/<type>/" of the platform's
  // array-processing store (ZqVirtualFolder::ArrayProcessing): the protocol of the firmware's
  // major version and the highest minor version not above the firmware's that has a folder, the
  // coordinates, the packet mapping (or the mapping of the exception folders that apply to the
  // serial or firmware), the built-in camera of the type and the outline. Good is false when no
  // minor version fits (logged as "Unsupported array: <type>, fw:<major>.<minor>" unless the type
  // is the placeholder "NN") or when the audio protocol file could not be read whole. A JSON
  // error inside a file is logged and ends only that file. Throws for a referenced file that is
  // missing, a malformed exception folder, a type without a known camera, "No camera found in
  // config" and the outline errors.
  ArrayDescription(const std::string& arrayType, const ZqVersion& firmware, const std::string& serial,
                   const std::string& article, std::shared_ptr<const ZqAudioCalibration> calibration);
  // Read from a binary form: a zip archive whose entry "data" holds the binary key-value list
  // with "node_map" (components and their part types), optional "arrayGeometry" and "gfx". The
  // block is kept as the binary representation; the protocol keeps its fresh values. Throws the
  // error of the layer that finds a fault (zip, binary form, missing keys, wrong value kinds),
  // std::out_of_range "map::at:  key not found" without a microphone part, the element index
  // error, "No camera found in config" and the outline errors. Logs nothing.
  ArrayDescription(std::shared_ptr<const ZqDataBlock> block, const std::string& serial,
                   std::shared_ptr<const ZqAudioCalibration> calibration);
  // Builds the description the parameters describe. std::runtime_error with an empty text for
  // another kind; the errors of the constructors.
  static std::shared_ptr<ArrayDescription> Create(const ConstructionParameters& parameters, const std::string& serial,
                                                  std::shared_ptr<const ZqAudioCalibration> calibration);
  ArrayDescription(const ArrayDescription&);
  ArrayDescription(ArrayDescription&&) noexcept;
  ArrayDescription& operator=(const ArrayDescription&);
  ArrayDescription& operator=(ArrayDescription&&) noexcept;
  ~ArrayDescription();

  // Queries.

  // True when the description was found (folder) or read whole (binary form).
  bool Good() const { return mGood; }
  int32_t GetMicrophoneElementCount() const { return mMicrophoneElementCount; }
  // Bytes per audio sample (2 for 16-bit samples).
  int32_t GetSampleSize() const { return mSampleSize; }
  // As many elements as the count; element i has index i once initiated.
  const MicrophoneElementVector& GetMicrophoneElements() const { return mMicrophoneElements; }
  // Copies of the components of that type, in list order.
  std::vector<Component> GetComponents(Component::Type type) const;
  const AudioNetworkProtocol& GetAudioNetworkProtocol() const { return mAudioNetworkProtocol; }
  // Throws std::runtime_error "No Array Outline parsed" when none was derived.
  ArrayOutline GetArrayOutline() const;
  std::string GetArraySerial() const { return mArraySerial; }
  // May be empty.
  std::shared_ptr<const ZqAudioCalibration> GetAudioCalibration() const { return mAudioCalibration; }
  // Set only when the description was built from its binary form.
  std::shared_ptr<const ZqDataBlock> GetBinaryRepresentation() const { return mBinaryRepresentation; }
  // "drivers/net/Array/<type>/" for descriptions read from a folder; empty otherwise.
  const std::string& GetConfigSubpath() const { return mConfigSubpath; }
  // The "arrayGeometry" of the description folder or binary form; empty when none.
  const ZqKeyValueList& GetArrayGeometry() const { return mArrayGeometry; }
  const MicrophoneType& GetMicrophoneType() const { return mMicrophoneType; }
  // Of the avatars with that format and orientation, the first whose size is closest to `size`
  // (sum of the absolute width and height differences; SVG pictures count as -1 x -1);
  // an empty pointer when none has that format and orientation.
  std::shared_ptr<ZqAvatar> GetArrayAvatar(ZqAvatar::ImageFormat format, ZqAvatar::Orientation orientation,
                                           ZqSize2<int> size) const;
  // A description with a binary form: one lens per distinct part name of its cameras, in
  // ascending text order. Otherwise one lens per name of the list "cameras" of the description
  // folder's "cameraSupport.json", in list order, read now; a description without a folder, a
  // missing file or key throws. The lenses are known by name only (ZqLens::NameOnly): their
  // built-in descriptions are not read.
  std::vector<std::shared_ptr<ZqLens>> GetAvailableLenses() const;
  // 2 for the handheld unit and its card (serial "Plumet-..." or "FNU-7-..."), otherwise the
  // number of camera components.
  unsigned int GetNumberOfExpectedCameras() const;
  // True when the enabled elements span more than 0.01 m in y (the first element, enabled or
  // not, seeds both extremes). False for a description without elements.
  bool HasVerticalSteering() const;
  // False for the handheld unit and its card (serial "FNU-7-..." or "Plumet-...").
  bool SupportsRuvodezuEraser() const;

  // Building operations: used by builders, in this order: serial, calibration and protocol; the
  // element count before the elements; the microphone type and the calibration after the
  // elements; the outline last. A finished description is not changed.

  void SetArraySerial(std::string serial);
  void SetAudioCalibration(std::shared_ptr<const ZqAudioCalibration> calibration);
  void SetAudioNetworkProtocol(const AudioNetworkProtocol& protocol);
  void SetSampleSize(int32_t bytes);
  void SetArrayGeometry(ZqKeyValueList geometry);
  void AddAvatar(std::shared_ptr<ZqAvatar> avatar);
  // The binary form the description is read from, kept whole.
  void SetBinaryRepresentation(std::shared_ptr<const ZqDataBlock> block);
  void SetGood(bool good);
  void AddComponent(const Component& component);
  // Sets the count to n and replaces the element list with n fresh elements. Throws
  // std::invalid_argument "ArrayDescription::SetElementCount count below 0." for a negative n,
  // leaving the description unchanged.
  void SetElementCount(int32_t n);
  // The element at `index` becomes {name, (x, y, z), index, enabled, sampleDelay}. Throws
  // std::out_of_range "ArrayDescription::SetElementPosition index out of range." for an index
  // below 0 or not below the count.
  void InitiateElement(int64_t index, const MicrophoneName& name, float x, float y, float z,
                       const MicrophoneElement::SampleDelay& sampleDelay);
  // The microphone part by name, or when the name is empty by the serial number's model.
  // Throws std::invalid_argument when a "QRY" serial has no number after its prefix.
  void SetupMicrophoneType(const std::string& partName, const std::string& serial);
  // Disables every element named by the calibration; nothing without a calibration.
  void ApplyAudioCalibration();
  // Derives the outline from `geometry`, the first camera component and the serial. Throws
  // std::runtime_error "No camera found in config" without a camera, and the errors of
  // ArrayOutline::Derive.
  void SetupArrayOutline(const ZqKeyValueList& geometry);

  // Rules of network array types.

  // The type name with the suffix its article number calls for ("-AC", "-F4", "-F2"); "B0" and
  // "B1" become "C1". Names the pictures of the type.
  static std::string GetAdjustedArrayType(const std::string& arrayType, const std::string& article);
  // The built-in camera of a network array type, chosen by the type's first two characters and,
  // for some types, the article number or serial. Throws std::runtime_error "Unknown network
  // array type, unable to determine camera type and position! arrayType=..." for other types.
  static Component CreateNetworkArrayCameraComponent(const std::string& arrayType, const std::string& article,
                                                     const std::string& serial);

 private:
  // Steps of reading a description folder.
  void Initialize(const std::string& arrayType, const ZqVersion& firmware, const std::string& serial);
  bool LoadConfig(const std::string& arrayType, const ZqVersion& firmware, const std::string& serial);
  bool TryLoadingConfigForMinorVersion(const ZqVersion& firmware, const std::string& serial, int minor);

  int32_t mMicrophoneElementCount = 0;
  int32_t mSampleSize = 0;
  std::string mArraySerial;
  MicrophoneElementVector mMicrophoneElements;
  std::vector<Component> mComponents;
  AudioNetworkProtocol mAudioNetworkProtocol;
  bool mGood = false;
  std::string mConfigSubpath;
  std::optional<ArrayOutline> mArrayOutline;
  ZqKeyValueList mArrayGeometry;
  std::vector<std::shared_ptr<ZqAvatar>> mAvatars;
  std::shared_ptr<const ZqDataBlock> mBinaryRepresentation;
  MicrophoneType mMicrophoneType;
  std::shared_ptr<const ZqAudioCalibration> mAudioCalibration;
};
