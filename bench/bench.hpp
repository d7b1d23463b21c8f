// Rows of the benchmark table. Each source file of bench/ adds its rows:
//
//   static std::vector<hc32bench::Row> radio_rows(const hc32bench::Context& ctx) { ... }
//   HC32_BENCH_ROWS(30_radio, radio_rows);
//
// Row groups print in the order of their names. Measurements are emulated
// cycles, emulated time and bytes; host time appears only as the speed of
// the emulator itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hc32bench {

struct Row {
    std::string section;
    std::string item;
    std::string value;
    std::string unit;
    std::string note;
};

struct Context {
    std::filesystem::path fw_dir;  // the firmware build: images, tests/*.elf
};

using RowSource = std::vector<Row> (*)(const Context&);

struct Registration {
    Registration(const char* name, RowSource source);
};

#define HC32_BENCH_ROWS(name, source) static const ::hc32bench::Registration hc32bench_rows_##name(#name, source)

}  // namespace hc32bench
