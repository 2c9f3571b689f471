#pragma once

#include <core/recording/format/FileVersion.h>

#include <functional>
#include <memory>

class MultiplexedInputStreams;

// Which reader class reads a recording version. The readers of this family register themselves;
// a family above supplies the reader of its own version with a static Registrar in one of its
// sources:
//
//   const MultiplexedInputStreamsRegistry::Registrar registrar(
//       FileVersion::Storage_Version_ZqSimulation, [] { return std::make_shared<MyReader>(); });
//
// The table is created on first use, so registrars may run during static initialisation of any
// shared library. Thread-safe.
class MultiplexedInputStreamsRegistry {
 public:
  // Makes a new, unopened reader.
  using Factory = std::function<std::shared_ptr<MultiplexedInputStreams>()>;

  // Replaces the factory of the version, if any. An empty factory removes it.
  static void Register(FileVersion version, Factory factory);
  static void Unregister(FileVersion version);
  static bool HasReader(FileVersion version);
  // A new reader of the version; null when none is registered.
  static std::shared_ptr<MultiplexedInputStreams> Create(FileVersion version);

  // Registers a factory on construction (for static objects); it stays registered.
  class Registrar {
   public:
    Registrar(FileVersion version, Factory factory) { Register(version, std::move(factory)); }
  };
};
