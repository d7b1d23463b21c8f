#include "hc32sim/radio_module.hpp"

namespace hc32sim {

void attach_radio(Si4463& radio, Mcu& mcu) {
    Si4463::Pins pins;
    pins.sdn = &mcu.pin(3, 4);
    pins.nsel = &mcu.pin(1, 4);
    pins.nirq = &mcu.pin(2, 6);
    pins.gpio = {&mcu.pin(3, 3), &mcu.pin(3, 2), &mcu.pin(1, 5), &mcu.pin(0, 3)};
    radio.connect(pins);
    mcu.spi().attach(&radio);
}

RadioModule::RadioModule(std::string name, uint32_t xtal_hz)
    : name_(std::move(name)), radio_(module_.scheduler(), xtal_hz, name_) {
    attach_radio(radio_, module_.mcu());
}

Si4463SpiFaults& RadioModule::spi_faults() {
    if (!spi_faults_) {
        spi_faults_ = std::make_unique<Si4463SpiFaults>(radio_);
        module_.mcu().spi().attach(spi_faults_.get());
    }
    return *spi_faults_;
}

std::string RadioModule::run_until(SimTime t) {
    RunResult r = module_.run_until(t);
    return r.ok() ? std::string() : (r.message.empty() ? std::string("stopped") : r.message);
}

}  // namespace hc32sim
