#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>

class ZqDataBlock;
class ZqKeyValueList;

// One DNS-SD service record: what a browser found or lost, or what a publisher announces.
struct ZqNetService {
  // TXT entries: a key and its value bytes; no value (null) differs from an empty value.
  using TxtEntries = std::list<std::pair<std::string, std::shared_ptr<ZqDataBlock>>>;

  ZqNetService() = default;
  // Keeps a copy of the TXT bytes of its own (none for a null block).
  ZqNetService(std::string name, std::string type, std::string subtype, std::string domain, std::string hostName,
               int port, const std::shared_ptr<const ZqDataBlock>& txtRecord);
  // The TXT record encodes the attributes (EncodeTxtRecord, then SetTxtRecordEntries); an empty
  // list gives no TXT record at all. Fails as those two do.
  ZqNetService(std::string name, std::string type, std::string subtype, std::string domain, std::string hostName,
               int port, const ZqKeyValueList& attributes);

  // Replaces the TXT record by the entries in DNS-SD wire form: per entry a length byte, the
  // key and, when there is a value, "=" and the value bytes. An entry of more than 255 bytes
  // throws std::invalid_argument "... Entry is too long" and leaves the record as it was.
  void SetTxtRecordEntries(const TxtEntries& entries);
  // One entry per pair, in list order: strings, numbers and booleans as their text, lists as
  // compact JSON, data blocks as their bytes, null without a value. A timestamp throws
  // std::invalid_argument "... Unsupported value type for TXT record: TimeStamp".
  TxtEntries EncodeTxtRecord(const ZqKeyValueList& attributes) const;

  std::string name;      // the service instance name
  std::string domain;    // "local." and the like
  std::string type;      // the service type before the first "," ("_rtsp._tcp.")
  std::string subtype;   // after that ","; empty for none
  std::string hostName;  // the resolved host name; the instance name when none was resolved
  int port = -1;
  // The raw TXT record (RFC 6763: entries of a length byte and that many bytes); null when the
  // service published an empty TXT record, and for lost services.
  std::shared_ptr<ZqDataBlock> txtRecord;
};
