/* Built for ARMv6, so that the attributes claim ARMv6, with three ARMv7
 * instruction words inside: the check must find them in the code itself. */
unsigned hidden_armv7(unsigned x)
{
    __asm__ volatile(".inst 0xe7e502d0\n\t" /* ubfx r0, r0, #5, #6 */
                     ".inst 0xe3050678\n\t" /* movw r0, #0x5678 */
                     ".inst 0xf57ff05f"     /* dmb sy */
                     : "+r"(x));
    return x;
}
