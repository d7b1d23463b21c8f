// CTS wait, unbounded variant (30 MHz builds): polls until the radio is
// ready, with no count and nothing to recover.
#include "si446x_port.h"

namespace si446x {

void cts_wait_bring_up_starts() {}

}  // namespace si446x

extern "C" void SI446x_Wait_Cts(void) {
    while (si446x::cts_poll() != si446x::kCtsReady) {
    }
}
