// An emulated module running a board-support test image, with the helpers
// the board-support tests share: calls by symbol, RAM and register reads,
// and filters over the recorded bus accesses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hc32sim/module.hpp"

namespace bsp {

using hc32sim::kMicrosecond;
using hc32sim::kMillisecond;
using hc32sim::kSecond;
using hc32sim::SimTime;

// Register addresses as the chip's facts give them (not the emulator's map).
namespace reg {
constexpr uint32_t kSpiCr = 0x40000800, kSpiSsn = 0x40000804, kSpiStat = 0x40000808, kSpiData = 0x4000080C;
constexpr uint32_t kClockSysctrl0 = 0x40002000, kClockSysctrl2 = 0x40002008, kClockRchCr = 0x4000200C;
constexpr uint32_t kClockRclCr = 0x40002014, kClockPeriClken = 0x40002020, kClockSystickCr = 0x40002038;
constexpr uint32_t kGpioBase = 0x40020C00;
constexpr uint32_t sel(int port, int pin) { return kGpioBase + 4u * (16u * port + pin); }
constexpr uint32_t dir(int port) { return kGpioBase + 0x100u + 0x40u * port; }
constexpr uint32_t out(int port) { return dir(port) + 0x08u; }
constexpr uint32_t ads(int port) { return dir(port) + 0x0Cu; }
constexpr uint32_t kGpioCtrl1 = kGpioBase + 0x304;
constexpr uint32_t kUart1 = 0x40000100, kUart1Scon = kUart1 + 0x04;
constexpr uint32_t kTim1 = 0x40000D00, kTim1Arr = kTim1 + 0x00, kTim1Cnt = kTim1 + 0x04, kTim1Cr = kTim1 + 0x0C;
constexpr uint32_t kSysTickCtrl = 0xE000E010, kSysTickLoad = 0xE000E014;
constexpr uint32_t kInfoTrim22_12M = 0x00100C02;
}  // namespace reg

constexpr int kSpiIrq = 10;
constexpr int kUart1Irq = 7;  // as the chip's facts assume

class Rig {
public:
    // Loads HC32_FW_DIR/tests/<image>.elf into a fresh module and runs
    // `settle`, so that main has done its set-up and idles.
    explicit Rig(const std::string& image, SimTime settle = 50 * kMillisecond) {
        module_.load_elf(std::string(HC32_FW_DIR) + "/tests/" + image + ".elf");
        const auto r = module_.run_for(settle);
        EXPECT_TRUE(r.ok()) << image << ": " << r.message;
    }

    hc32sim::RunResult run_for(SimTime t) { return module_.run_for(t); }

    struct Call {
        hc32sim::CpuStop stop;
        uint32_t r0;
        uint64_t cycles;
        SimTime elapsed;
    };
    // Calls `function` and expects it to return within the budget, fault-free.
    Call call(const std::string& function, std::vector<uint32_t> args = {}, uint64_t budget = 50'000'000) {
        const SimTime start = now();
        const auto r = module_.cpu().call(function, args, budget);
        Call c{r.stop, r.r0, r.cycles, now() - start};
        EXPECT_EQ(c.stop, hc32sim::CpuStop::Returned) << function << ": " << hc32sim::to_string(c.stop);
        EXPECT_EQ(module_.fault_message(), "") << function;
        return c;
    }

    uint32_t u32(const std::string& symbol) const { return module_.read_variable(symbol); }
    uint8_t u8(const std::string& symbol) { return bytes(address_of(symbol), 1)[0]; }
    std::vector<uint8_t> bytes(uint32_t address, size_t n) {
        std::vector<uint8_t> v(n);
        module_.cpu().read_memory(address, v.data(), n);
        return v;
    }
    uint32_t address_of(const std::string& symbol) { return module_.cpu().address_of(symbol); }
    void write(uint32_t address, const std::vector<uint8_t>& data) {
        module_.cpu().write_memory(address, data.data(), data.size());
    }

    // Register value as the model holds it, without side effects.
    uint32_t peek(uint32_t address) {
        uint32_t offset = 0;
        hc32sim::Peripheral* p = module_.bus().find(address, &offset);
        EXPECT_NE(p, nullptr) << std::hex << address;
        return p != nullptr ? p->peek(offset) : 0;
    }

    void record() {
        module_.bus().clear_recording();
        module_.bus().set_recording(true);
    }
    const std::vector<hc32sim::Access>& accesses() { return module_.bus().accesses(); }
    // Recorded writes (or reads) of exactly one register, in order.
    std::vector<uint32_t> values(uint32_t address, bool writes = true) {
        std::vector<uint32_t> v;
        for (const auto& a : accesses()) {
            if (a.address == address && a.write == writes) {
                v.push_back(a.value);
            }
        }
        return v;
    }

    SimTime now() const { return module_.now(); }
    hc32sim::Scheduler& scheduler() { return module_.scheduler(); }
    uint64_t skipped_cycles() { return module_.cpu().skipped_cycles(); }
    hc32sim::Mcu& mcu() { return module_.mcu(); }
    hc32sim::Board& board() { return module_.board(); }
    bool pin(int port, int pin) { return mcu().pin(port, pin).level(); }

private:
    hc32sim::Module module_;
};

}  // namespace bsp
