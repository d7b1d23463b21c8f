/*
 * Wires a radio model to the pins and SPI bus of a simulated microcontroller, and keeps the pair
 * in one module that can be run to a given time.
 */
#include "hc32sim/radio_module.hpp"

namespace hc32sim {

void attach_radio(Si4463& radio, Mcu& mcu) {
    Si4463::Pins pins;
    using chip::BoardSignal;
    pins.sdn = &mcu.pin(BoardSignal::RadioSdn);
    pins.nsel = &mcu.pin(BoardSignal::RadioNsel);
    pins.nirq = &mcu.pin(BoardSignal::RadioNirq);
    pins.gpio = {&mcu.pin(BoardSignal::RadioGpio0), &mcu.pin(BoardSignal::RadioGpio1),
                 &mcu.pin(BoardSignal::RadioGpio2), &mcu.pin(BoardSignal::RadioGpio3)};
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
    // An empty string means the run ended well, so a failure that carries no message is returned
    // as "stopped" to keep the two apart.
    return r.ok() ? std::string() : (r.message.empty() ? std::string("stopped") : r.message);
}

}  // namespace hc32sim
