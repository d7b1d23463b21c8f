// Rows of user firmware that lives in interrupts (tests/firmware/irq_sources):
// emulator speed on the interrupt-driven UART echo and on the button
// firmware sleeping in WFI between presses.
#include <optional>
#include <stdexcept>
#include <string>

#include "bench.hpp"
#include "hc32sim/module.hpp"
#include "hc32sim/serial_line.hpp"
#include "speed.hpp"

namespace hc32bench {
namespace {

using namespace hc32sim;

void load_and_settle(Module& m, const Context& ctx, const char* stem) {
    m.load_elf((ctx.fw_dir / "tests" / (std::string("irq_") + stem + ".elf")).string());
    RunResult r = m.run_for(50 * kMillisecond);  // start-up, to the WFI loop
    if (!r.ok() || !m.cpu().sleeping())
        throw std::runtime_error(std::string(stem) + ": no WFI after start-up " + r.message);
}

std::vector<Row> interrupt_source_rows(const Context& ctx) {
    std::vector<Row> rows;
    {
        // A gapless stream gains on the echo by the TI handler's time per
        // byte; 3 s stay well before the transmit ring fills (about 4500 bytes).
        constexpr SimTime kStream = 3 * kSecond;
        Module m;
        load_and_settle(m, ctx, "uart_echo");
        uint8_t next = 0;
        m.board().serial().stream_at(m.now(), [&]() -> std::optional<uint8_t> { return next++; });
        Speed s = measure(m, [&] {
            RunResult r = m.run_for(kStream);
            if (!r.ok()) throw std::runtime_error("irq_uart_echo: " + r.message);
        });
        // Bytes still in the two 32-byte rings are on their way, not lost.
        const size_t echoed = m.board().serial().frames().size();
        if (m.read_variable("g_rx_dropped") != 0 || m.read_variable("g_rx_count") > echoed + 2 * 32 + 1)
            throw std::runtime_error("irq_uart_echo fell behind the stream: " + std::to_string(echoed) + " echoed");
        speed_rows(rows, "interrupt UART echo", s,
                   "irq_uart_echo at 22.12 MHz echoing a gapless 9600-baud stream for 3 s, " + std::to_string(echoed) +
                       " bytes");
    }
    {
        // Asleep in WFI but for one press every 10 s.
        constexpr unsigned kPresses = 100;
        constexpr SimTime kEvery = 10 * kSecond;
        Module m;
        load_and_settle(m, ctx, "button_led");
        for (unsigned k = 0; k < kPresses; ++k)
            m.board().button().press(m.now() + k * kEvery + kSecond, 100 * kMillisecond);
        Speed s = measure(m, [&] {
            RunResult r = m.run_for(kPresses * kEvery);
            if (!r.ok()) throw std::runtime_error("irq_button_led: " + r.message);
        });
        if (m.read_variable("g_presses") != kPresses || m.board().led1().timeline().size() != kPresses)
            throw std::runtime_error("irq_button_led missed a press");
        speed_rows(rows, "button IRQ idle in WFI", s,
                   "irq_button_led at 4 MHz, 1000 s asleep with a press every 10 s, goal >= 1000");
    }
    return rows;
}

}  // namespace

HC32_BENCH_ROWS(25_interrupt_sources, interrupt_source_rows);

}  // namespace hc32bench
