#pragma once

#include <string>

class ZqKeyValueList;
struct ZqNetService;

// The dotted text of an IPv4 address of `host`, or the empty string when none was found.
// A host that is already a dotted IPv4 address is returned unchanged, without a lookup;
// otherwise a blocking lookup for IPv4 stream addresses with `port` as a numeric service runs.
// A failed lookup logs the warning "Hostname resolution failed for '%s' (port %s): %s".
std::string ResolveHostToIpv4(const std::string& host, const std::string& port);

// The service's TXT record as typed values, one entry per distinct key in record order (the
// first entry of a key wins; a later one logs the warning "ZqNetService: Ignoring duplicated
// key '%s' in TXT field of service %s"). An entry without "=", or ending right after it, gives
// null; a value of a number, a JSON array or a JSON object gives that value; "true", "false"
// and "null" their JSON values; any other text a string; a text that is no JSON string (a
// control character in it) the JSON object it holds once its line feeds are removed, or else
// the raw bytes as a data block. No record, or a record of at most one byte, gives an empty
// list; a record whose last entry is cut short throws ZqEndOfStreamException.
ZqKeyValueList ParseTxtRecord(const ZqNetService& service);
