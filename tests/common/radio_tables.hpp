// The two radio configuration tables as the radio must receive them, record
// by record, written out for the tests independently of the driver's headers.
#pragma once

#include <cstdint>
#include <vector>

namespace radio_tables {

using Bytes = std::vector<uint8_t>;

extern const std::vector<Bytes> kTable26MHz;  // 32 records
extern const std::vector<Bytes> kTable30MHz;  // 31 records

// The records as the driver stores them: each after its length byte, then a 0.
Bytes length_prefixed(const std::vector<Bytes>& records);

}  // namespace radio_tables
