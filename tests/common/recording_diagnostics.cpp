/*
 * Appends faults in order of arrival and answers queries from that list, adding the core's
 * position and notifying it when one is attached.
 */
#include "recording_diagnostics.hpp"

namespace hc32sim::test {

void RecordingDiagnostics::fault(std::string message) {
    if (!cpu_) {
        faults.push_back(std::move(message));
        return;
    }
    faults.push_back(message + " (pc " + cpu_->describe(cpu_->current_pc()) + ")");
    cpu_->notify_fault();
}

std::string RecordingDiagnostics::first_fault() const { return faults.empty() ? std::string() : faults.front(); }

// Matches a substring, so text can leave out the pc suffix; with no faults even an empty text
// gives false.
bool RecordingDiagnostics::fault_contains(std::string_view text) const {
    for (const std::string& f : faults) {
        if (f.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string RecordingDiagnostics::all_faults() const {
    std::string all;
    for (const std::string& f : faults) {
        all += f + "\n";
    }
    return all;
}

}  // namespace hc32sim::test
