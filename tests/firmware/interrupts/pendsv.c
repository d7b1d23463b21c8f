/* Two tasks on the process stack, switched by PendSV as an RTOS port does:
 * each task yields by pending PendSV, whose handler saves r4-r11 on the
 * task's stack, swaps stack pointers and restores the other task. */
#include "irq.h"

#define STACK_WORDS 64u
#define TRACE 16u

static uint32_t stack_b[STACK_WORDS] __attribute__((aligned(8)));
static uint32_t stack_a[STACK_WORDS] __attribute__((aligned(8)));
__attribute__((used)) uint32_t task_sp[2];
__attribute__((used)) uint32_t current;
volatile uint32_t runs[2];
volatile uint32_t control_in_task[2];
volatile uint32_t switches;
volatile uint32_t trace[TRACE];
volatile uint32_t trace_count;

static void yield(void) {
    SCB->ICSR = SCB_ICSR_PENDSVSET_Msk;
    __ISB();
}

static void task(uint32_t id) {
    for (;;) {
        control_in_task[id] = __get_CONTROL();
        runs[id]++;
        if (trace_count < TRACE) {
            trace[trace_count] = id;
        }
        trace_count++;
        yield();
    }
}

static void task_a(void) { task(0u); }
static void task_b(void) { task(1u); }

__attribute__((naked)) void pendsv_handler(void) {
    __asm volatile(
        ".syntax unified\n"
        "mrs r0, psp\n"
        "subs r0, #32\n"
        "mov r2, r0\n"
        "stmia r2!, {r4-r7}\n"
        "mov r4, r8\n"
        "mov r5, r9\n"
        "mov r6, r10\n"
        "mov r7, r11\n"
        "stmia r2!, {r4-r7}\n"
        "ldr r1, =current\n"
        "ldr r2, [r1]\n"
        "ldr r3, =task_sp\n"
        "lsls r2, r2, #2\n"
        "str r0, [r3, r2]\n"
        "movs r0, #4\n"
        "eors r2, r0\n"
        "ldr r0, [r3, r2]\n"
        "lsrs r2, r2, #2\n"
        "str r2, [r1]\n"
        "adds r0, #16\n"
        "ldmia r0!, {r4-r7}\n"
        "mov r8, r4\n"
        "mov r9, r5\n"
        "mov r10, r6\n"
        "mov r11, r7\n"
        "msr psp, r0\n"
        "subs r0, #32\n"
        "ldmia r0!, {r4-r7}\n"
        "ldr r0, =switches\n"
        "ldr r1, [r0]\n"
        "adds r1, #1\n"
        "str r1, [r0]\n"
        "bx lr\n"
        ".ltorg\n");
}

VECTOR_TABLE([EXC_PENDSV] = pendsv_handler);

void case_reset(void) {
    NVIC_SetPriority(PendSV_IRQn, 3u); /* lowest, as RTOS ports set it */
    /* Task B starts from a frame as PendSV would have left it: r4-r11, then
     * r0-r3, r12, lr, pc and xPSR with the Thumb bit. */
    uint32_t* frame = &stack_b[STACK_WORDS - 16u];
    frame[8u + 6u] = (uint32_t)task_b;
    frame[8u + 7u] = 1u << 24;
    task_sp[1] = (uint32_t)frame;
    current = 0u;
    /* Task A runs now, on the process stack. */
    __set_PSP((uint32_t)&stack_a[STACK_WORDS]);
    __set_CONTROL(CONTROL_SPSEL_Msk);
    __ISB();
    task_a();
}
