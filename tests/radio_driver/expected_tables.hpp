// Expected bytes of the radio configuration tables (one command per entry).
#pragma once

#include <cstdint>
#include <vector>

namespace radio_driver_test {

using Bytes = std::vector<uint8_t>;

extern const std::vector<Bytes> kTable26MHz;  // 32 records
extern const std::vector<Bytes> kTable30MHz;  // 31 records

}  // namespace radio_driver_test
