// CTS wait, bounded variant (26 MHz builds and the driver object): at most
// 1000 evaluated polls, then one more poll, a fresh bring-up and return.
#include "si446x_port.h"

namespace {

// Polls evaluated before the radio is given up on and brought up again.
constexpr uint16_t kCtsPollLimit = 1000;

// Set only while a recovery bring-up runs. The bring-up's own commands wait
// through this same function; without the flag a radio that never answers
// would start a bring-up inside the bring-up every 1001 polls and the nesting
// would grow until the 256-byte stack overflows. With it, a wait inside a
// recovery gives up after its 1001st poll and the recovery runs to its end.
bool s_RecoveryRunning = false;

// Set when a wait inside a recovery gave up: that bring-up did not reach the
// radio, which may answer again later still unconfigured (even before
// POWER_UP). The first wait outside a recovery that sees the radio ready then
// brings it up once more, so the node comes back without the application
// having to notice. Every bring-up clears it as it starts.
bool s_RecoveryIncomplete = false;

void recover() {
    s_RecoveryRunning = true;
    SI446x_Init();
    s_RecoveryRunning = false;
}

}  // namespace

namespace si446x {

void cts_wait_bring_up_starts() { s_RecoveryIncomplete = false; }

}  // namespace si446x

extern "C" void SI446x_Wait_Cts(void) {
    uint16_t l_ReadCtsTimes = 0;
    uint8_t l_Cts;
    do {
        l_Cts = si446x::cts_poll();
        if (l_ReadCtsTimes++ == kCtsPollLimit) {
            // The 1001st answer is not looked at: polls 1 to 1000 decided.
            if (s_RecoveryRunning) {
                s_RecoveryIncomplete = true;
            } else {
                recover();
            }
            return;
        }
    } while (l_Cts != si446x::kCtsReady);
    if (s_RecoveryIncomplete && !s_RecoveryRunning) {
        recover();
    }
}
