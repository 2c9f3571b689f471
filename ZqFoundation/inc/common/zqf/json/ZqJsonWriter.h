#pragma once

#include <memory>
#include <string>

class ZqKeyValueList;
class ZqKeyValuePair;
class ZqOutputStream;
class ZqValue;
class ZqValueList;
class ZqJsonWriterImpl;

// Writes one JSON document to a stream; the text of each call reaches the stream by the time the
// call returns. Each call throws std::runtime_error
// when the generator refuses it (a key where none may stand, nesting deeper than 128, NaN or
// an infinity, a string that is not UTF-8, a second document); stream errors pass through.
// Timestamps are written as "ZqTimestamp:<ISO 8601>" and data blocks as "ZqDataObject:<Base64>".
class ZqJsonWriter {
 public:
  enum Formatting : int {
    Compact = 0,  // no whitespace
    Pretty = 1,   // one member per line, four spaces per level, a newline at the end
  };
  enum Rounding : int {
    None = 0,          // numbers as doubles: 3 is "3.0"
    WholeNumbers = 1,  // numbers within 1e-10 of an integer as integers: 3 is "3"
  };

  ZqJsonWriter(std::shared_ptr<ZqOutputStream> stream, Formatting formatting, Rounding rounding);
  // Closes the output stream; a failure is logged. Call Close() to learn of it.
  ~ZqJsonWriter();
  ZqJsonWriter(const ZqJsonWriter&) = delete;
  ZqJsonWriter& operator=(const ZqJsonWriter&) = delete;

  void WriteValue(const ZqValue& value);
  void WriteKeyValueList(const ZqKeyValueList& list);
  void WriteValueList(const ZqValueList& list);
  void WritePair(const ZqKeyValuePair& pair);

  void WriteNull();
  void WriteBoolean(bool value);
  void WriteDouble(double value);
  void WriteInteger(long long value);
  void WriteString(const std::string& value);
  void WriteMapKey(const std::string& key);
  void StartMap();
  void EndMap();
  void StartArray();
  void EndArray();

  // Closes the output stream now; its errors (a failed flush or move) reach the caller.
  void Close();

  // One document written and the stream closed; errors of the close reach the caller.
  static void WriteValue(std::shared_ptr<const ZqValue> value, std::shared_ptr<ZqOutputStream> stream,
                         Formatting formatting);
  static void WriteKeyValueList(const ZqKeyValueList& list, std::shared_ptr<ZqOutputStream> stream,
                                Formatting formatting, Rounding rounding);

 private:
  void WriteNumber(double value);
  void WriteAnyValue(const ZqValue& value);

  std::unique_ptr<ZqJsonWriterImpl> mImpl;
  Rounding mRounding;
};
