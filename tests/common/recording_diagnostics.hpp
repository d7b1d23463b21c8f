// A Diagnostics for tests that build models without a Module: it keeps every
// fault and stop request so that a test can look at them afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hc32sim/cpu.hpp"
#include "hc32sim/peripheral.hpp"

namespace hc32sim::test {

class RecordingDiagnostics : public Diagnostics {
public:
    // With a core attached, a fault names the instruction that caused it and
    // stops the core at the end of its block, as the module does.
    void attach(Cpu& cpu) { cpu_ = &cpu; }

    void fault(std::string message) override;
    void request_stop(std::string reason) override { stop_requests.push_back(std::move(reason)); }

    // The first fault, "" if there was none.
    std::string first_fault() const;
    bool fault_contains(std::string_view text) const;
    // Every fault, one a line, for failure messages.
    std::string all_faults() const;

    std::vector<std::string> faults;
    std::vector<std::string> stop_requests;

private:
    Cpu* cpu_ = nullptr;
};

}  // namespace hc32sim::test
