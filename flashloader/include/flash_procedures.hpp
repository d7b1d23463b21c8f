// Flash-controller procedures shared by the Keil-form algorithm and the
// IAR-form loader. The two forms differ in access widths, in how long a busy
// wait may last and in what they leave in SLOCK; a form is a small traits
// struct, so the register sequence itself exists once.
//
// Every access is a single volatile access of exactly the width the form
// names: the host-side tests check widths and order against the chip's rules.
#pragma once

#include <stdint.h>

#include "hc32l110_flash_regs.hpp"

namespace hc32flash {

template <typename T>
inline T reg_read(uint32_t address) {
    return *reinterpret_cast<volatile T*>(address);
}

template <typename T>
inline void reg_write(uint32_t address, T value) {
    *reinterpret_cast<volatile T*>(address) = value;
}

// Keil form: waits without a limit (the host's time-outs bound them), waits
// for the controller before an erase, closes SLOCK after every operation.
struct KeilForm {
    using RchCrAccess = uint16_t;
    using ProgTimingAccess = uint8_t;              // TPGS, TPROG
    using RecoveryTimingAccess = uint16_t;         // TPRCV, TSRCV, TMRCV
    static constexpr uint32_t kBusyPollLimit = 0;  // 0: no limit
    static constexpr bool kWaitBeforeErase = true;
    static constexpr bool kRelockAfterOperation = true;
};

// IAR form: 32-bit accesses throughout, a busy wait gives up after 20000
// reads that found BUSY set, SLOCK stays open.
struct IarForm {
    using RchCrAccess = uint32_t;
    using ProgTimingAccess = uint32_t;
    using RecoveryTimingAccess = uint32_t;
    static constexpr uint32_t kBusyPollLimit = 20000;
    static constexpr bool kWaitBeforeErase = false;
    static constexpr bool kRelockAfterOperation = false;
};

template <class Form>
struct FlashProcedures {
    // Opens SYSCTRL0/RCH_CR for the one write that follows.
    static inline void ClkUnlock() {
        reg_write<uint32_t>(kSysCtrl2, kKey1);
        reg_write<uint32_t>(kSysCtrl2, kKey2);
    }

    // Opens a timing register, CR or SLOCK for the one write that follows.
    static inline void Flash_Unlock() {
        reg_write<uint32_t>(kBypass, kKey1);
        reg_write<uint32_t>(kBypass, kKey2);
    }

    // Runs the core from RCH in its 4 MHz band, undivided, and loads the
    // flash timing counts made for that clock.
    static inline void prepare_clock_and_timing() {
        const uint32_t old_source = (reg_read<uint32_t>(kSysCtrl0) & kSysCtrl0ClkSw4SelMask) >> kSysCtrl0ClkSw4SelShift;
        if (old_source != kClkRch) {
            ClkUnlock();
            reg_write<uint32_t>(kSysCtrl0, reg_read<uint32_t>(kSysCtrl0) | kSysCtrl0RchEn);
            using Rch = typename Form::RchCrAccess;
            while ((reg_read<Rch>(kRchCr) & kRchCrStable) == 0) {
            }
            ClkUnlock();
            reg_write<uint32_t>(kSysCtrl0, reg_read<uint32_t>(kSysCtrl0) & ~kSysCtrl0ClkSw4SelMask);
            ClkUnlock();
            reg_write<uint32_t>(kSysCtrl0, reg_read<uint32_t>(kSysCtrl0) & ~(1u << old_source));
        }
        ClkUnlock();
        reg_write<uint32_t>(kSysCtrl0, reg_read<uint32_t>(kSysCtrl0) & ~kSysCtrl0HclkPrsMask);
        ClkUnlock();
        reg_write<uint32_t>(kSysCtrl0, reg_read<uint32_t>(kSysCtrl0) & ~kSysCtrl0PclkPrsMask);
        {
            using Rch = typename Form::RchCrAccess;
            ClkUnlock();
            reg_write<Rch>(kRchCr, static_cast<Rch>(reg_read<Rch>(kRchCr) & ~kRchCrBandMask));
        }

        using Prog = typename Form::ProgTimingAccess;
        using Recovery = typename Form::RecoveryTimingAccess;
        Flash_Unlock();
        reg_write<uint32_t>(kTnvs, kTnvsCycles);
        Flash_Unlock();
        reg_write<Prog>(kTpgs, kTpgsCycles);
        Flash_Unlock();
        reg_write<Prog>(kTprog, kTprogCycles);
        Flash_Unlock();
        reg_write<uint32_t>(kTserase, kTseraseCycles);
        Flash_Unlock();
        reg_write<uint32_t>(kTmerase, kTmeraseCycles);
        Flash_Unlock();
        reg_write<Recovery>(kTprcv, kTprcvCycles);
        Flash_Unlock();
        reg_write<Recovery>(kTsrcv, kTsrcvCycles);
        Flash_Unlock();
        reg_write<Recovery>(kTmrcv, kTmrcvCycles);
    }

    // True once BUSY reads 0; false when the form's poll limit ran out.
    static inline bool busy_wait() {
        if constexpr (Form::kBusyPollLimit == 0) {
            while ((reg_read<uint32_t>(kCr) & kCrBusy) != 0) {
            }
            return true;
        } else {
            uint32_t u32To = Form::kBusyPollLimit;
            while ((reg_read<uint32_t>(kCr) & kCrBusy) != 0) {
                if (--u32To == 0) return false;
            }
            return true;
        }
    }

    // Erases the 512-byte sector holding `address` (word-aligned).
    static inline bool erase_sector(uint32_t address) {
        if constexpr (Form::kWaitBeforeErase) busy_wait();
        open_for(kCrOpSectorErase);
        reg_write<uint32_t>(address, 0);  // the trigger: any word of the sector
        if (!busy_wait()) return false;
        relock();
        return true;
    }

    // Erases the whole array (Keil form only).
    static inline void erase_chip() {
        static_assert(Form::kWaitBeforeErase, "chip erase belongs to the Keil form");
        busy_wait();
        Flash_Unlock();
        reg_write<uint32_t>(kSlock, kSlockAllOpen);
        Flash_Unlock();
        reg_write<uint32_t>(kCr, reg_read<uint32_t>(kCr) | kCrOpChipErase);
        reg_write<uint32_t>(0u, 0);  // the trigger; needs -fno-delete-null-pointer-checks
        busy_wait();
        relock();
    }

    // Programs `count` bytes from `source` at `destination`, one byte store
    // and one busy wait per byte, in ascending order. A time-out stops at once.
    static inline bool program(uint32_t destination, uint32_t count, const uint8_t* source) {
        open_for(kCrOpProgram);
        for (uint32_t i = 0; i < count; ++i) {
            reg_write<uint8_t>(destination + i, source[i]);
            if (!busy_wait()) return false;
        }
        relock();
        return true;
    }

    // Opens every sector and selects the operation, keeping WAIT and IE.
    static inline void open_for(uint32_t op) {
        Flash_Unlock();
        reg_write<uint32_t>(kSlock, kSlockAllOpen);
        Flash_Unlock();
        reg_write<uint32_t>(kCr, (reg_read<uint32_t>(kCr) & ~kCrOpMask) | op);
    }

    static inline void relock() {
        if constexpr (Form::kRelockAfterOperation) {
            Flash_Unlock();
            reg_write<uint32_t>(kSlock, kSlockAllLocked);
        }
    }
};

}  // namespace hc32flash
