#pragma once

#include <zqf/array/net/protocol/ZqNetArrayFlashRecord.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>

#include <cstdint>
#include <memory>

class ZqDataBlock;

// The state record of one generation-1 network array: its flash geometry (from the status
// reply, fixed) and its flash exchange. Requests "ZQLg" go to the broadcast address
// "10.0.0.255", port 2051; only replies from the array's own address count. The host octet is
// that of the host on 10.0.0.0/255.255.255.0 (255 without one), taken when the record is made.
// Thread safety and errors: those of ZqArrayFlashExchange.
class ZqNetArrayGen1Record : public ZqNetArrayFlashRecord {
 public:
  explicit ZqNetArrayGen1Record(const ZqNetworkArrayInformation& information);
};
