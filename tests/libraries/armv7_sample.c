/* Ordinary code built for ARMv7 on purpose: what the compiler makes of it
 * when asked loosely. The instruction-set check of the Pi's libraries must
 * reject every build of it. */
unsigned field(unsigned word) { return (word >> 5) & 0x3F; }        /* ubfx */
unsigned constant(void) { return 0x12345678; }                      /* movw, movt */
unsigned quotient(unsigned a, unsigned b) { return a / b; }         /* udiv on ARMv7VE */
unsigned remainder_of(unsigned a, unsigned b, unsigned c) { return a - b * c; } /* mls */
void fence(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }       /* dmb */
float half(float x) { return x + 0.5f; }                            /* vmov.f32 #imm, VFPv3 */
