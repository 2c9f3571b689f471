#pragma once

#include <memory>
#include <string>

class ZqDataBlock;

// One DNS-SD service as a browser found or lost it.
struct ZqNetService {
  std::string name;     // the service instance name
  std::string domain;   // "local." and the like
  std::string type;     // the service type before the first "," ("_rtsp._tcp.")
  std::string subtype;  // after that ","; empty for none
  std::string host;     // the resolved host name; the instance name when none was resolved
  int port = 0;
  // The raw TXT record (RFC 6763: entries of a length byte and that many bytes); empty when the
  // service published an empty TXT record, and for lost services.
  std::shared_ptr<ZqDataBlock> txtRecord;
};
