/*
 * Holds a scene's name, description and timed sources and moves them to and from a versioned
 * binary stream. Saving writes an eight-byte header, then a small information record, then the
 * whole scene as nested lists, so that a listing can read name and times without touching the
 * sources. Loading reads the header first and picks a reader by version: 4.0 goes to the legacy
 * loader, 5.0 has just the scene list and 5.1 has both records. LoadCompleteScene on an
 * information object reopens its file and fetches the full scene on demand.
 */
#include <core/scenemodel/ZqScene.h>

#include <core/scenemodel/LegacySceneLoader.h>
#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqOutputStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr char kMagic[4] = {'Z', 'Q', 'S', 'C'};
// The largest information record read (name, description and two times need far less).
constexpr int64_t kMaxInformationBytes = 16 << 20;
constexpr const char* kLoadSignature =
    "static std::shared_ptr<ZqScene> ZqScene::LoadFromStream(std::shared_ptr<ZqInputStream>, const "
    "std::vector<std::shared_ptr<StreamGroupSource>> &, std::function<void (double)>)";
constexpr const char* kInformationSignature =
    "static std::shared_ptr<ZqScene::ZqSceneInformation> ZqScene::GetSceneInformation(std::shared_ptr<ZqInputStream>, "
    "const std::string &)";

struct SceneFileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
};

// Low byte first, whatever the host's byte order: the header bytes 5, 0 that StoreToStream writes
// give 5 | (0 << 8) = 5.
uint16_t ReadUint16(ZqInputStream& stream) {
  uint8_t bytes[2];
  stream.Read(bytes, 2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

SceneFileVersion ReadHeader(ZqInputStream& stream, const char* signature) {
  char magic[4];
  stream.Read(magic, 4);
  if (std::memcmp(magic, kMagic, 4) != 0) {
    throw std::runtime_error(std::string(signature) + ": Invalid file. Expected prefix: ZQSC");
  }
  SceneFileVersion version;
  version.major = ReadUint16(stream);
  version.minor = ReadUint16(stream);
  return version;
}

[[noreturn]] void ThrowUnsupported(const char* signature, const SceneFileVersion& version) {
  throw std::runtime_error(std::string(signature) + ": Unsupported scene file version " +
                           std::to_string(version.major) + "." + std::to_string(version.minor));
}

// Eight bytes, lowest first, gathered from the highest down. The value is built unsigned, so a set
// top bit is shifted in without signed overflow and the final cast makes it negative.
int64_t ReadInt64(ZqInputStream& stream) {
  uint8_t bytes[8];
  stream.Read(bytes, 8);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return static_cast<int64_t>(value);
}

// A length read from the file, refused when it reaches beyond the stream.
int64_t CheckedLength(ZqInputStream& stream, long long length) {
  // Comparing with the bytes left, rather than adding the length to the position, can't overflow
  // for a huge length. A length equal to the rest passes.
  if (length < 0 || length > stream.Length() - stream.GetReadPosition()) {
    throw ZqEndOfStreamException(stream, 0);
  }
  return length;
}

// The length is checked before the string is allocated, so a damaged prefix can't ask for more
// memory than the stream has bytes left.
std::string ReadText(ZqInputStream& stream) {
  const int64_t length = CheckedLength(stream, ZqVariLengthUint::Read(&stream));
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0) stream.Read(text.data(), length);
  return text;
}

// The information of a 4.0 file: its list is read only up to "description", values of other
// entries are skipped without being decoded.
std::shared_ptr<ZqScene::ZqSceneInformation> ReadLegacyInformation(ZqInputStream& stream, const std::string& path) {
  const int64_t bodyLength = ReadInt64(stream);
  const int64_t bodyStart = stream.GetReadPosition();
  const int64_t bodyEnd = bodyStart + bodyLength;
  std::string name;
  std::string description;
  ZqTimestamp start;
  ZqTimestamp end;
  // Each entry is a key, a type byte and a payload whose form depends on the type. Name and times
  // count only if they come before "description", since that entry ends the walk; what has not
  // been seen by then stays at its default.
  while (stream.GetReadPosition() < bodyEnd) {
    const std::string key = ReadText(stream);
    uint8_t type = 0;
    stream.Read(&type, 1);
    switch (type) {
      case 1:
      case 2:
        break;
      case 3:
        stream.OffsetReadPosition(CheckedLength(stream, 8));
        break;
      case 4: {
        // The eight bytes are consumed whatever the key is, which keeps the walk aligned with the
        // next entry.
        const ZqTimestamp value(static_cast<long long>(ReadInt64(stream)));
        if (key == "start") start = value;
        if (key == "end") end = value;
        break;
      }
      case 5: {
        std::string value = ReadText(stream);
        if (key == "name") name = std::move(value);
        if (key == "description") {
          return std::make_shared<ZqScene::ZqSceneInformation>(name, std::move(value), start, end, path);
        }
        break;
      }
      case 6:
        stream.OffsetReadPosition(CheckedLength(stream, ZqVariLengthUint::Read(&stream)));
        break;
      case 7:
      case 8:
        // The inner read runs before CheckedLength looks at the position, so the eight length
        // bytes are not counted as part of the payload, and the whole value is passed over in one
        // jump.
        stream.OffsetReadPosition(CheckedLength(stream, ReadInt64(stream)));
        break;
      default:
        throw std::runtime_error("ZqKeyValueBinaryStore::ParseValue Invalid type: '" + std::to_string(type) + "'");
    }
  }
  // Ending exactly at the body's end means that no description turned up; a position beyond it
  // means that the last entry ran past the declared length.
  if (stream.GetReadPosition() == bodyEnd) {
    throw std::runtime_error("Should not get here");
  }
  throw std::runtime_error(
      "ZqKeyValueBinaryStore::ParseKeyValueList body length assertion failed, section start position: " +
      std::to_string(bodyStart));
}

}  // namespace

ZqScene::ZqSceneInformation::ZqSceneInformation(const ZqKeyValueList& information, const std::string& path)
    : name(information.Get("name").GetString()),
      description(information.Get("description").GetString()),
      sceneStartTime(information.Get("sceneStartTime").GetTimeStamp()),
      sceneEndTime(information.Get("sceneEndTime").GetTimeStamp()),
      filePath(path) {}

ZqScene::ZqSceneInformation::ZqSceneInformation(std::string sceneName, std::string sceneDescription, ZqTimestamp start,
                                                ZqTimestamp end, std::string path)
    : name(std::move(sceneName)),
      description(std::move(sceneDescription)),
      sceneStartTime(start),
      sceneEndTime(end),
      filePath(std::move(path)) {}

void ZqScene::ZqSceneInformation::LoadCompleteScene(const std::vector<std::shared_ptr<StreamGroupSource>>& sources) {
  if (scene) {
    return;
  }
  loadProgress(0.01, "Loading scene...");
  auto loaded = ZqScene::LoadFromStream(ZqFileIoStream::Open(filePath, ZqStream::Mode::Read), sources,
                                        [this](double fraction) { loadProgress(fraction, "Loading scene..."); });
  // Stored only once loading has succeeded: when LoadFromStream throws, scene stays null and a
  // later call tries again.
  scene = std::move(loaded);
  if (scene->GetName() != name) {
    scene->SetName(name);
  }
  loadProgress(1.0, "Finished loading scene");
}

std::shared_ptr<ZqScene> ZqScene::CreateEmpty() { return std::make_shared<ZqScene>(); }

std::shared_ptr<ZqSceneSource> ZqScene::CreateAndAddSource(const ZqSourceIdentifier& id, ZqTimestamp start,
                                                           ZqTimestamp end) {
  auto source = std::make_shared<ZqSceneSource>(id, start, end);
  mSources.Add(source, start, end);
  return source;
}

ZqScene::SourceSet ZqScene::GetSourcesForTime(const ZqTimestamp& t) const { return mSources.At(t); }

ZqScene::SourceSet ZqScene::GetSourcesAddedSinceLastUpdate(const ZqTimestamp& t, const ZqTimestamp& lastUpdate) const {
  return mSources.AddedSince(t, lastUpdate);
}

ZqScene::SourceSet ZqScene::GetSourcesRemovedSinceLastUpdate(const ZqTimestamp& t,
                                                             const ZqTimestamp& lastUpdate) const {
  return mSources.RemovedSince(t, lastUpdate);
}

ZqKeyValueList ZqScene::AsList() const {
  ZqValueList sources = mSources.AsEntries([](const ZqSceneSource& source) { return source.AsList(); });
  ZqKeyValueList list;
  list.Add({"name", ZqValue(mName)});
  list.Add({"description", ZqValue(mDescription)});
  StoreToList(list);
  list.Add({"sources", ZqValue(std::move(sources))});
  return list;
}

// The sources are needed by ZqSceneSource to find the current identifier of entries that still
// carry a sourceUri. If none matches there, the exception passes through and the half-built scene
// is dropped.
std::shared_ptr<ZqScene> ZqScene::LoadFromKeyValueList(const ZqKeyValueList& list,
                                                       const std::vector<std::shared_ptr<StreamGroupSource>>& sources) {
  auto scene = CreateEmpty();
  scene->mName = list.Get("name").GetString();
  scene->mDescription = list.Get("description").GetString();
  scene->LoadFromList(list);
  scene->mSources.AddEntries(list.Get("sources").GetValueList(), [&sources](const ZqKeyValueList& data) {
    return std::make_shared<ZqSceneSource>(data, sources);
  });
  return scene;
}

void ZqScene::StoreToStream(std::shared_ptr<ZqOutputStream> stream) {
  // Major and minor are each stored as low byte, high byte: 5, 0, 1, 0 is version 5.1.
  // GetSceneInformation and LoadFromStream must both know any new number written here.
  const uint8_t header[8] = {'Z', 'Q', 'S', 'C', 5, 0, 1, 0};
  stream->Write(header, sizeof header);
  ZqKeyValueList information;
  information.Add({"name", ZqValue(mName)});
  information.Add({"description", ZqValue(mDescription)});
  information.Add({"sceneStartTime", ZqValue(GetStartTime())});
  information.Add({"sceneEndTime", ZqValue(GetEndTime())});
  ZqKeyValueBinaryStore store;
  // The information goes first because GetSceneInformation stops after it; name and description
  // are therefore in the file twice.
  store.Store(information, stream);
  store.Store(AsList(), stream);
}

std::shared_ptr<ZqScene> ZqScene::LoadFromStream(std::shared_ptr<ZqInputStream> stream,
                                                 const std::vector<std::shared_ptr<StreamGroupSource>>& sources,
                                                 std::function<void(double)> progress) {
  const SceneFileVersion version = ReadHeader(*stream, kLoadSignature);
  if (version.major == 4 && version.minor == 0) {
    // The legacy walk reports progress at every key frame; it must have a function to call.
    if (!progress) progress = [](double) {};
    // The caller's sources play no part for a 4.0 file; the microphone array identifier "*" is
    // handed over instead.
    return LegacySceneLoader::LoadLegacyScene(ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, "*"}, stream,
                                              progress);
  }
  ZqKeyValueBinaryStore store;
  if (version.major == 5 && version.minor == 0) {
    return LoadFromKeyValueList(store.Load(stream), sources);
  }
  if (version.major == 5 && version.minor == 1) {
    store.SetLoadProgressFunction(progress, 0.01, 0.05);
    // The result is dropped: loading the information record moves the stream to the start of the
    // scene list.
    store.Load(stream);
    store.SetLoadProgressFunction(progress, 0.06, 0.89);
    return LoadFromKeyValueList(store.Load(stream), sources);
  }
  ThrowUnsupported(kLoadSignature, version);
}

std::shared_ptr<ZqScene::ZqSceneInformation> ZqScene::GetSceneInformation(std::shared_ptr<ZqInputStream> stream,
                                                                          const std::string& path) {
  const SceneFileVersion version = ReadHeader(*stream, kInformationSignature);
  if (version.major == 4 && version.minor == 0) {
    return ReadLegacyInformation(*stream, path);
  }
  if (version.major == 5 && version.minor == 1) {
    // The record is read whole into memory first: asking a file stream for its length, which the
    // reader of a list does, costs more than the record itself when a folder is listed.
    const int64_t bodyLength = ReadInt64(*stream);
    // The limit of 16 << 20 = 16777216 bytes is tested before the allocation, so a damaged length
    // fails here instead of reserving a huge block.
    if (bodyLength < 0 || bodyLength > kMaxInformationBytes) {
      throw std::runtime_error(std::string(kInformationSignature) + ": Invalid scene information length " +
                               std::to_string(bodyLength));
    }
    auto record = ZqHeapDataBlock::Create(static_cast<unsigned long>(8 + bodyLength));
    uint8_t* bytes = static_cast<uint8_t*>(record->Data());
    // The store expects the length in front of the list, but it was already taken from the stream,
    // so it is written back lowest byte first. A length of 300 becomes 44, 1 and six zeros, since
    // 300 = 1 * 256 + 44.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(bodyLength) >> (8 * i));
    if (bodyLength > 0) stream->Read(bytes + 8, bodyLength);
    ZqKeyValueBinaryStore store;
    return std::make_shared<ZqSceneInformation>(
        store.Load(ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock>(record))), path);
  }
  ThrowUnsupported(kInformationSignature, version);
}
