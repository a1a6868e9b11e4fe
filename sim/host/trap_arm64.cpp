// Trap pages on 64-bit ARM (run under qemu-aarch64, which cannot single-step
// the guest): every load or store into a page of the GPIO block raises
// SIGSEGV; the handler decodes the 32-bit word load or store at the PC,
// plays it against the model, writes the registers it changes, moves the PC
// past it and returns. An instruction it cannot play ends the process loudly.
//
// Played (A64, 32-bit word, general registers): LDR/STR with an unsigned
// scaled 12-bit offset; with a register offset (X index, or W index zero- or
// sign-extended, optionally shifted left by 2); with a 9-bit signed offset,
// pre- or post-indexed; LDUR/STUR (unscaled 9-bit offset). Register 31 is
// the stack pointer as the base and the zero register as the data.
#include <signal.h>
#include <ucontext.h>

#include "host/trap.h"
#include "soc/gpio_model.h"

#if !defined(__aarch64__)
#error "trap_arm64.cpp is the 64-bit ARM trap; build trap_arm.cpp or trap_x86_64.cpp elsewhere"
#endif

namespace {

constexpr unsigned reg_31 = 31;  // sp as a base, the zero register as data or index

using Access = simboard::ArmAccess<uint64_t>;

uint64_t base_register(const mcontext_t &mc, unsigned n)
{
    return n == reg_31 ? mc.sp : mc.regs[n];
}

uint64_t data_register(const mcontext_t &mc, unsigned n)
{
    return n == reg_31 ? 0 : mc.regs[n];
}

uint64_t sign_extend(uint64_t value, unsigned bits)
{
    const uint64_t sign = 1ull << (bits - 1);
    return (value ^ sign) - sign;
}

// The index of a register-offset form: option 010 UXTW, 011 LSL (X), 110
// SXTW, 111 SXTX; S scales it by the word size.
bool register_index(const mcontext_t &mc, uint32_t insn, uint64_t &index)
{
    const uint64_t rm = data_register(mc, (insn >> 16) & 31);
    switch ((insn >> 13) & 7) {
    case 2: index = rm & 0xFFFFFFFFu; break;
    case 6: index = sign_extend(rm & 0xFFFFFFFFu, 32); break;
    case 3:
    case 7: index = rm; break;
    default: return false;
    }
    if ((insn & (1u << 12)) != 0) {
        index <<= 2;
    }
    return true;
}

Access decode(const mcontext_t &mc, uint32_t insn)
{
    Access a;
    a.rt = insn & 31;
    a.rn = (insn >> 5) & 31;
    const uint64_t base = base_register(mc, a.rn);
    const uint32_t top = insn & 0xFFC00000u;  // size, V, class and opc
    if (top == 0xB9000000u || top == 0xB9400000u) {  // [Xn, #imm12 * 4]
        a.load = top == 0xB9400000u;
        a.address = base + (static_cast<uint64_t>((insn >> 10) & 0xFFF) << 2);
        a.valid = true;
    } else if (top == 0xB8000000u || top == 0xB8400000u) {
        a.load = top == 0xB8400000u;
        const uint64_t offset = sign_extend((insn >> 12) & 0x1FF, 9);
        if ((insn & (1u << 21)) != 0) {  // [Xn, Rm{, extend {#2}}]
            uint64_t index = 0;
            if ((insn & 0xC00) != 0x800 || !register_index(mc, insn, index)) {
                return a;
            }
            a.address = base + index;
            a.valid = true;
            return a;
        }
        switch ((insn >> 10) & 3) {
        case 0:  // LDUR/STUR [Xn, #simm9]
            a.address = base + offset;
            break;
        case 1:  // [Xn], #simm9
            a.address = base;
            a.writeback = true;
            break;
        case 3:  // [Xn, #simm9]!
            a.address = base + offset;
            a.writeback = true;
            break;
        default:  // LDTR/STTR: not what a volatile access compiles to
            return a;
        }
        a.new_base = base + offset;
        // Writing back into the data register is unpredictable: refuse it.
        a.valid = !(a.writeback && a.rn == a.rt && a.rn != reg_31);
    }
    return a;
}

}  // namespace

void simboard::trap_play(void *page, mcontext_t &mc)
{
    const uint64_t pc = mc.pc;
    const uint32_t insn = *reinterpret_cast<const uint32_t *>(pc);
    const Access a = decode(mc, insn);
    const uint32_t offset = simboard::trap_word_offset(page, a.valid, a.address, insn, pc);
    if (a.load) {
        const uint32_t loaded = simboard::gpio_bus_load(offset);
        if (a.rt != reg_31) {
            mc.regs[a.rt] = loaded;  // a W register write clears the upper half
        }
    } else {
        simboard::gpio_bus_store(offset, static_cast<uint32_t>(data_register(mc, a.rt)));
    }
    if (a.writeback) {
        (a.rn == reg_31 ? mc.sp : mc.regs[a.rn]) = a.new_base;
    }
    mc.pc = pc + 4;
}
