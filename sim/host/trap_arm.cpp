// Trap pages on 32-bit ARM (run under qemu-arm, which cannot single-step
// the guest): every load or store into a page of the GPIO block raises
// SIGSEGV; the handler decodes the word load or store at the PC, plays it
// against the model, writes the registers it changes, moves the PC past it
// and returns. An instruction it cannot play ends the process loudly.
//
// Played: ARM state LDR/STR (word) with an immediate or a shifted register
// offset, offset, pre-indexed or post-indexed; Thumb 16-bit LDR/STR with a
// 5-bit immediate or a register offset; Thumb-2 LDR.W/STR.W with a 12-bit
// immediate, an 8-bit immediate (offset, pre- or post-indexed) or a shifted
// register offset.
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>


#include "host/trap.h"
#include "soc/gpio_model.h"

#if !defined(__arm__)
#error "trap_arm.cpp is the 32-bit ARM trap; build trap_x86_64.cpp on x86-64"
#endif

namespace {



constexpr uint32_t cpsr_thumb = 1u << 5;
constexpr uint32_t cpsr_carry = 1u << 29;
constexpr unsigned reg_pc = 15;

// The core registers r0..r15 of the interrupted context.
unsigned long &core_register(mcontext_t &mc, unsigned n)
{
    switch (n) {
    case 0: return mc.arm_r0;
    case 1: return mc.arm_r1;
    case 2: return mc.arm_r2;
    case 3: return mc.arm_r3;
    case 4: return mc.arm_r4;
    case 5: return mc.arm_r5;
    case 6: return mc.arm_r6;
    case 7: return mc.arm_r7;
    case 8: return mc.arm_r8;
    case 9: return mc.arm_r9;
    case 10: return mc.arm_r10;
    case 11: return mc.arm_fp;
    case 12: return mc.arm_ip;
    case 13: return mc.arm_sp;
    case 14: return mc.arm_lr;
    default: return mc.arm_pc;
    }
}

// One decoded word load or store, with the instruction it came from.
struct Access : simboard::ArmAccess<uint32_t> {
    uint32_t length = 0;    // bytes of the instruction
    uint32_t word = 0;      // the instruction, for the message
};

// Offset, pre-indexed or post-indexed addressing of base + or - offset.
void address_mode(Access &a, uint32_t base, uint32_t offset, bool p, bool u, bool w)
{
    const uint32_t moved = u ? base + offset : base - offset;
    a.address = p ? moved : base;
    a.writeback = !p || w;
    a.new_base = moved;
}

uint32_t shifted(uint32_t value, unsigned type, unsigned amount, bool carry)
{
    switch (type) {
    case 0:  // LSL
        return amount == 0 ? value : value << amount;
    case 1:  // LSR, #0 meaning #32
        return amount == 0 ? 0 : value >> amount;
    case 2:  // ASR, #0 meaning #32
        return amount == 0 ? ((value & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0)
                           : static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
    default:  // ROR, #0 meaning RRX
        if (amount == 0) {
            return (carry ? 0x80000000u : 0) | (value >> 1);
        }
        return (value >> amount) | (value << (32 - amount));
    }
}

void decode_arm(Access &a, mcontext_t &mc, uint32_t pc)
{
    const uint32_t insn = *reinterpret_cast<const uint32_t *>(pc);
    a.word = insn;
    a.length = 4;
    const unsigned cond = insn >> 28;
    const unsigned op = (insn >> 25) & 7;
    const bool byte = (insn & (1u << 22)) != 0;
    if (cond == 0xF || byte || (op != 2 && !(op == 3 && (insn & (1u << 4)) == 0))) {
        return;
    }
    const bool p = (insn & (1u << 24)) != 0;
    const bool u = (insn & (1u << 23)) != 0;
    const bool w = (insn & (1u << 21)) != 0;
    a.load = (insn & (1u << 20)) != 0;
    a.rn = (insn >> 16) & 15;
    a.rt = (insn >> 12) & 15;
    uint32_t offset;
    if (op == 2) {
        offset = insn & 0xFFF;
    } else {
        const unsigned rm = insn & 15;
        if (rm == reg_pc) {
            return;
        }
        offset = shifted(static_cast<uint32_t>(core_register(mc, rm)), (insn >> 5) & 3,
                         (insn >> 7) & 31, (mc.arm_cpsr & cpsr_carry) != 0);
    }
    if (a.rn == reg_pc || a.rt == reg_pc) {
        return;
    }
    address_mode(a, static_cast<uint32_t>(core_register(mc, a.rn)), offset, p, u, w);
    a.valid = true;
}

void decode_thumb(Access &a, mcontext_t &mc, uint32_t pc)
{
    const auto *half = reinterpret_cast<const uint16_t *>(pc);
    const uint32_t hw1 = half[0];
    a.word = hw1;
    a.length = 2;
    if ((hw1 >> 11) >= 0x1D) {  // a 32-bit instruction
        const uint32_t hw2 = half[1];
        a.word = (hw1 << 16) | hw2;
        a.length = 4;
        const unsigned top = hw1 & 0xFFF0;
        a.rn = hw1 & 15;
        a.rt = hw2 >> 12;
        if (a.rn == reg_pc || a.rt == reg_pc) {
            return;
        }
        const auto base = static_cast<uint32_t>(core_register(mc, a.rn));
        if (top == 0xF8D0 || top == 0xF8C0) {  // LDR.W/STR.W Rt, [Rn, #imm12]
            a.load = top == 0xF8D0;
            address_mode(a, base, hw2 & 0xFFF, true, true, false);
            a.valid = true;
        } else if (top == 0xF850 || top == 0xF840) {
            a.load = top == 0xF850;
            if ((hw2 & 0x800) != 0) {  // #imm8, offset, pre- or post-indexed
                const bool p = (hw2 & 0x400) != 0;
                const bool u = (hw2 & 0x200) != 0;
                const bool w = (hw2 & 0x100) != 0;
                if (!p && !w) {
                    return;
                }
                address_mode(a, base, hw2 & 0xFF, p, u, w);
                a.valid = true;
            } else if ((hw2 & 0xFC0) == 0) {  // [Rn, Rm, LSL #imm2]
                const unsigned rm = hw2 & 15;
                if (rm == reg_pc || rm == 13) {
                    return;
                }
                const uint32_t offset = static_cast<uint32_t>(core_register(mc, rm))
                                        << ((hw2 >> 4) & 3);
                address_mode(a, base, offset, true, true, false);
                a.valid = true;
            }
        }
        return;
    }
    const unsigned op5 = hw1 >> 11;
    if (op5 == 0x0D || op5 == 0x0C) {  // LDR/STR Rt, [Rn, #imm5 * 4]
        a.load = op5 == 0x0D;
        a.rt = hw1 & 7;
        a.rn = (hw1 >> 3) & 7;
        address_mode(a, static_cast<uint32_t>(core_register(mc, a.rn)), ((hw1 >> 6) & 31) * 4,
                     true, true, false);
        a.valid = true;
    } else if ((hw1 >> 9) == 0x2C || (hw1 >> 9) == 0x28) {  // LDR/STR Rt, [Rn, Rm]
        a.load = (hw1 >> 9) == 0x2C;
        a.rt = hw1 & 7;
        a.rn = (hw1 >> 3) & 7;
        const unsigned rm = (hw1 >> 6) & 7;
        address_mode(a, static_cast<uint32_t>(core_register(mc, a.rn)),
                     static_cast<uint32_t>(core_register(mc, rm)), true, true, false);
        a.valid = true;
    }
}

// After an instruction in an IT block, the block moves on by one.
uint32_t advance_it(uint32_t cpsr)
{
    const uint32_t it = ((cpsr >> 8) & 0xFC) | ((cpsr >> 25) & 3);
    if (it == 0) {
        return cpsr;
    }
    const uint32_t next = (it & 7) == 0 ? 0 : ((it & 0xE0) | ((it << 1) & 0x1F));
    cpsr &= ~((0x3Fu << 10) | (3u << 25));
    return cpsr | ((next & 0xFC) << 8) | ((next & 3) << 25);
}

}  // namespace

void simboard::trap_play(void *page, mcontext_t &mc)
{
    const auto pc = static_cast<uint32_t>(mc.arm_pc);
    const bool thumb = (mc.arm_cpsr & cpsr_thumb) != 0;
    Access a;
    if (thumb) {
        decode_thumb(a, mc, pc);
    } else {
        decode_arm(a, mc, pc);
    }
    const uint32_t offset = simboard::trap_word_offset(page, a.valid, a.address, a.word, pc);
    uint32_t loaded = 0;
    if (a.load) {
        loaded = simboard::gpio_bus_load(offset);
    } else {
        simboard::gpio_bus_store(offset, static_cast<uint32_t>(core_register(mc, a.rt)));
    }
    if (a.writeback) {
        core_register(mc, a.rn) = a.new_base;
    }
    if (a.load) {
        core_register(mc, a.rt) = loaded;
    }
    mc.arm_pc = pc + a.length;
    if (thumb) {
        mc.arm_cpsr = advance_it(static_cast<uint32_t>(mc.arm_cpsr));
    }
}
