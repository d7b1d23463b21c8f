/*
 * Prints the SPI frames one driver image sends while its radio never shows CTS, and asserts
 * nothing. Both nodes' clocks are lined up and run for 200 ms first, and the tap is cleared before
 * the fault, so the listing starts there.
 */
#include <gtest/gtest.h>
#include "driver_rig.hpp"
using namespace radio_driver_test;
using hc32sim::kMillisecond;
TEST(Dbg, Dump) {
    hc32sim::World world;
    auto* peer = &world.add(std::make_unique<DriverRig>(Variant::Xtal26BoundedCts, "peer"));
    peer->bring_up();
    auto* obj = &world.add(std::make_unique<DriverRig>("driver_obj_c.elf", 26'000'000, "object", "g_InitDone"));
    world.run_until(std::max(peer->now(), obj->now()));
    world.run_for(200 * kMillisecond);
    obj->tap().clear();
    obj->radio().cts_never(true);
    world.run_for(1000 * kMillisecond);
    auto f = obj->tap().frames();
    std::vector<std::string> folded = fold_cts(f);
    size_t run = 0; 
    for (size_t i = 0; i < f.size(); ++i) {
        // CTS polls are only counted; the count is printed with the next other frame.
        if (f[i].is_cts_poll()) { ++run; continue; }
        if (run) printf("[%zu polls last %02X] ", run, f[i-1].miso[1]);
        run = 0;
        printf("%.3f %s\n", f[i].start/1e9, hex(f[i].mosi).substr(0,20).c_str());
        static int lines = 0; if (++lines > 70) break;
    }
}
