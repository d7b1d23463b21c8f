// Functions the emulator-core tests run one by one (by symbol, with
// arguments) and a main loop that shows that start-up ran. Nothing here
// uses the platform layer: the image exercises the core alone.
#include <cstdint>

extern "C" {
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;

// Start-up fills these: one from .data, one cleared in .bss.
uint32_t g_sc_data = 0x12345678;
uint32_t g_sc_bss;
volatile uint32_t g_sc_main_reached;
volatile uint32_t g_sc_ticks;
uint32_t g_sc_core_clock = 4000000;  // the core clock delay loops count with

int main();

[[noreturn]] void sc_reset() {
    for (uint32_t *s = &_sidata, *d = &_sdata; d < &_edata;) *d++ = *s++;
    for (uint32_t* d = &_sbss; d < &_ebss;) *d++ = 0;
    main();
    for (;;) {
    }
}

__attribute__((section(".vectors"), used))
const void* const sc_vectors[2] = {&_estack, reinterpret_cast<const void*>(sc_reset)};

uint32_t sc_mix(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a * 3 + (b ^ c) - d; }

// A compute loop: xorshift32, `n` rounds.
uint32_t sc_spin(uint32_t n, uint32_t seed) {
    uint32_t x = seed;
    for (uint32_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    return x;
}

uint32_t sc_read32(const volatile uint32_t* p) { return *p; }
uint32_t sc_read16(const volatile uint16_t* p) { return *p; }
uint32_t sc_read8(const volatile uint8_t* p) { return *p; }
void sc_write32(volatile uint32_t* p, uint32_t v) { *p = v; }
void sc_write16(volatile uint16_t* p, uint32_t v) { *p = static_cast<uint16_t>(v); }
void sc_write8(volatile uint8_t* p, uint32_t v) { *p = static_cast<uint8_t>(v); }

// Waits until (*reg & mask) != 0 and returns the value that ended the wait.
uint32_t sc_wait_set(const volatile uint32_t* reg, uint32_t mask) {
    uint32_t v;
    while (((v = *reg) & mask) == 0) {
    }
    return v;
}

// The busy wait of the chip library's delay1ms: SysTick VAL from the top.
void sc_delay_ms(uint32_t ms) {
    volatile uint32_t* const val = reinterpret_cast<volatile uint32_t*>(0xE000E018);
    for (; ms; --ms) {
        *val = 0;
        uint32_t end = 0x1000000 - g_sc_core_clock / 1000;
        while (*val > end) {
        }
    }
}

void sc_svc() { __asm volatile("svc #1"); }
void sc_wfi() { __asm volatile("wfi"); }
void sc_undefined() { __asm volatile(".short 0xde00"); }  // permanently undefined (UDF)
void sc_bkpt() { __asm volatile("bkpt #3"); }
void sc_park() {
    for (;;) {
    }
}

int main() {
    g_sc_main_reached = 0x600DF00D;
    for (;;) g_sc_ticks = g_sc_ticks + 1;
}

// An idle loop as the radio nodes have it: look at the status, count idle
// rounds in 16 bits (back to 0 after `limit`, counting the wraps), wait a
// millisecond. Returns once the status shows READY: wraps and count.
uint32_t sc_idle_until_ready(uint32_t limit) {
    const volatile uint32_t* const status = reinterpret_cast<volatile uint32_t*>(0x40000000);
    uint16_t count = 0;
    uint32_t wraps = 0;
    for (;;) {
        if (*status & 0x10) return (wraps << 16) | count;
        if (count++ == limit) {
            count = 0;
            ++wraps;
        }
        sc_delay_ms(1);
    }
}

// An idle loop whose round number picks the RAM word it writes.
uint32_t g_sc_ring[8];
uint32_t sc_ring_until_ready() {
    const volatile uint32_t* const status = reinterpret_cast<volatile uint32_t*>(0x40000000);
    uint32_t round = 0;
    for (;;) {
        if (*status & 0x10) return round;
        g_sc_ring[round & 7] = round;
        ++round;
        sc_delay_ms(1);
    }
}

// A loop whose iterations take two paths by the parity of a down-counter:
// r4 counts up on one and is set back to 7 on the other; returns the sum of
// r4 over the iterations. Written out, so that the compiler keeps its shape.
__attribute__((naked, section(".text_after_main"))) uint32_t sc_two_paths(uint32_t) {
    __asm volatile(
        ".syntax unified\n"
        "push {r4, lr}\n"
        "movs r2, #0\n"
        "movs r4, #0\n"
        "1: adds r4, #1\n"
        "adds r2, r2, r4\n"
        "subs r0, #1\n"
        "beq 3f\n"
        "lsls r3, r0, #31\n"
        "beq 2f\n"
        "movs r4, #7\n"
        "2: b 1b\n"
        "3: movs r0, r2\n"
        "pop {r4, pc}\n");
}

// The same with the flags: Z at the head says whether the last iteration
// took the path that sets it with a constant (movs r1,#0); returns a sum
// that counts 3 more for every iteration entered with Z clear.
__attribute__((naked, section(".text_after_main"))) uint32_t sc_two_paths_flags(uint32_t) {
    __asm volatile(
        ".syntax unified\n"
        "movs r2, #0\n"
        "movs r1, #1\n"
        "1: beq 2f\n"
        "adds r2, #3\n"
        "2: adds r2, #1\n"
        "subs r0, #1\n"
        "beq 4f\n"
        "lsrs r3, r0, #1\n"
        "bcc 3f\n"
        "movs r1, #0\n"
        "3: b 1b\n"
        "4: movs r0, r2\n"
        "bx lr\n");
}

// An idle loop that polls STATUS at `status` (FakeStatus) mid-block, counts
// its iterations and writes the count to DATA (status + 4) in each; returns
// the count once READY (bit 4) is seen.
__attribute__((naked, section(".text_after_main"))) uint32_t sc_count_until_ready(volatile uint32_t*) {
    __asm volatile(
        ".syntax unified\n"
        "movs r2, #0\n"
        "1: adds r2, #1\n"
        "str r2, [r0, #4]\n"
        "ldr r1, [r0]\n"
        "lsls r1, r1, #27\n"
        "nop\n"
        "bmi 2f\n"
        "movs r3, r2\n"
        "b 1b\n"
        "2: movs r0, r2\n"
        "bx lr\n");
}

// Counts the values of a down-counter from `n` for which C is set after
// `lsls r1, r6` (r1 = 1, r6 = `amount`): C is bit 0 of the counter (lsrs)
// when the amount is 0, which leaves C alone, else the bit shifted out.
__attribute__((naked, section(".text_after_main"))) uint32_t sc_carry_through_shift(uint32_t, uint32_t) {
    __asm volatile(
        ".syntax unified\n"
        "movs r2, #0\n"
        "movs r6, r1\n"
        "1: lsrs r3, r0, #1\n"
        "movs r1, #1\n"
        "lsls r1, r6\n"
        "bcc 2f\n"
        "adds r2, #1\n"
        "2: subs r0, #1\n"
        "beq 3f\n"
        "b 1b\n"
        "3: movs r0, r2\n"
        "bx lr\n");
}

// The same through `lsls r1, r1, #0`, the encoding of MOVS r1, r1, which
// leaves C alone.
__attribute__((naked, section(".text_after_main"))) uint32_t sc_carry_through_movs(uint32_t) {
    __asm volatile(
        ".syntax unified\n"
        "movs r2, #0\n"
        "movs r1, #1\n"
        "1: lsrs r3, r0, #1\n"
        ".short 0x0009\n"
        "bcc 2f\n"
        "adds r2, #1\n"
        "2: subs r0, #1\n"
        "beq 3f\n"
        "b 1b\n"
        "3: movs r0, r2\n"
        "bx lr\n");
}

// Adds `5 >> amount` and `5 << amount` to a sum in each of `n` iterations:
// a shift by a register takes the amount's low byte, and 0 leaves the value.
__attribute__((naked, section(".text_after_main"))) uint32_t sc_sum_of_shifts(uint32_t, uint32_t) {
    __asm volatile(
        ".syntax unified\n"
        "movs r2, #0\n"
        "movs r3, r1\n"
        "1: movs r1, #5\n"
        "lsrs r1, r3\n"
        "adds r2, r2, r1\n"
        "movs r1, #5\n"
        "lsls r1, r3\n"
        "adds r2, r2, r1\n"
        "subs r0, #1\n"
        "beq 2f\n"
        "b 1b\n"
        "2: movs r0, r2\n"
        "bx lr\n");
}

// Adds the PC as `mov` and `add` read it to a sum in each of `n`
// iterations: the instruction's address + 4, word-aligned or not (the
// `mov` sits at the function + 2, the `add` at + 6): 3 * function + 22.
__attribute__((naked, aligned(4), section(".text_after_main"))) uint32_t sc_sum_of_pc(uint32_t) {
    __asm volatile(
        ".syntax unified\n"
        "movs r2, #0\n"
        "1: mov r1, pc\n"
        "adds r2, r2, r1\n"
        "add r1, pc\n"
        "adds r2, r2, r1\n"
        "subs r0, #1\n"
        "beq 2f\n"
        "b 1b\n"
        "2: movs r0, r2\n"
        "bx lr\n");
}
}
