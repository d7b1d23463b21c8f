/*
 * Run-time start-up: initialises RAM from the image, runs the C++
 * constructors and calls main. Entered from the reset handler.
 */
#include <stdint.h>

extern uint32_t __data_load__[];
extern uint32_t __data_start__[];
extern uint32_t __data_end__[];
extern uint32_t __bss_start__[];
extern uint32_t __bss_end__[];

typedef void (*init_fn_t)(void);
extern init_fn_t __preinit_array_start[];
extern init_fn_t __preinit_array_end[];
extern init_fn_t __init_array_start[];
extern init_fn_t __init_array_end[];

int main(void);
void _start(void) __attribute__((noreturn));

static void run_all(init_fn_t* first, init_fn_t* last) {
    for (init_fn_t* fn = first; fn < last; ++fn) {
        (*fn)();
    }
}

void _start(void) {
    /* Word loops: the linker script keeps both sections word-aligned. */
    const uint32_t* src = __data_load__;
    for (uint32_t* dst = __data_start__; dst < __data_end__; ++dst) {
        *dst = *src++;
    }
    for (uint32_t* dst = __bss_start__; dst < __bss_end__; ++dst) {
        *dst = 0u;
    }
    run_all(__preinit_array_start, __preinit_array_end);
    run_all(__init_array_start, __init_array_end);
    (void)main();
    for (;;) {
    }
}
