/*
 * Checks the chip's peripheral models as a whole: that the list and the address lookup agree, that
 * register tables fit their blocks, and that one reset restores every listed register. Both tests
 * walk mcu.peripherals(), so a newly added model is covered at once, but its name must also go
 * into the expected set.
 */
#include "mcu_fixture.hpp"

#include <set>

namespace hc32sim::test {
namespace {

class McuPeripheralListTest : public McuTest {};

TEST_F(McuPeripheralListTest, EveryModelIsListedOnceAndFoundAnywhereInItsBlock) {
    const std::set<std::string> expected = {"clock", "NVIC", "SCB", "SysTick", "GPIO", "SPI", "TIM1", "UART1", "FLASH"};
    std::set<std::string> names;
    for (Peripheral* p : mcu.peripherals()) {
        EXPECT_TRUE(names.insert(p->name()).second) << p->name() << " listed twice";
        EXPECT_EQ(mcu.at(p->base()), p) << p->name();
        EXPECT_EQ(mcu.at(p->base() + p->size() - 1), p) << p->name();
        EXPECT_TRUE(layout_fits(p->registers(), p->size())) << p->name();
    }
    EXPECT_EQ(names, expected);
    // Blocks end exactly at their bounds: the byte below GPIO belongs to no model.
    EXPECT_EQ(mcu.at(chip::kGpioBase - 1), nullptr);
    EXPECT_EQ(mcu.at(chip::kRamBase), nullptr);
    // The accessors hand out the listed models.
    EXPECT_EQ(mcu.at(chip::kSpiBase), &mcu.spi());
    EXPECT_EQ(mcu.at(chip::kUart1Base), &mcu.uart1());
    EXPECT_EQ(mcu.at(flash::kControllerBase), &mcu.flash_controller());
}

TEST_F(McuPeripheralListTest, ResetBringsEveryListedModelBackToItsResetValues) {
    open_gate(chip::clk::peri_clken::SPI);
    open_gate(chip::clk::peri_clken::BASETIM);
    write(chip::kSpiBase + chip::spi::CR, chip::spi::cr::SPEN.mask());
    write(port_reg(3, chip::gpio::OUT), 0x60);
    write(chip::kTim1Base + chip::bt::ARR, 0x1234);
    write(0xE000E400, 0xC0000000);  // NVIC IPR0
    write(flash::kControllerBase + flash::BYPASS, flash::kKey1);
    write(flash::kControllerBase + flash::BYPASS, flash::kKey2);
    write(flash::kControllerBase + flash::SLOCK, 0xFFFF);
    // A refused write would leave its register at the reset value, and the check after the reset
    // would then prove nothing.
    ASSERT_TRUE(diag.faults.empty()) << faults();

    mcu.reset();
    // Compares stored values, since bus reads would meet the gates that the reset has closed
    // again.
    for (Peripheral* p : mcu.peripherals())
        for (const RegisterDef& r : p->registers())
            EXPECT_EQ(p->stored(r.offset), r.reset) << p->name() << " " << r.name;
}

}  // namespace
}  // namespace hc32sim::test
