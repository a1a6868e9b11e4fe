// Trap pages on x86-64: every load or store into a page of the GPIO block
// raises SIGSEGV; the handler decodes the instruction at the pc, plays its
// 32-bit access against the model, writes the registers and flags it
// changes, moves the pc past it and returns: one signal an access, the page
// never made accessible. An instruction it cannot play ends the process
// loudly, with its bytes as far as they were read.
//
// Played, with a 32-bit operand (no prefix but REX, REX.W clear) and any
// memory operand ModRM can name (base, base + disp8/disp32, SIB with scale,
// index and base or no base, RIP-relative; r8..r15 through REX.B, X, R):
//   mov r32, m32 (8B); mov m32, r32 (89); mov m32, imm32 (C7 /0);
//   add, or, adc, sbb, and, sub, xor, cmp with m32 as either operand
//   (the /r forms 01, 03 .. 39, 3B) or with an immediate (81 /n id, 83 /n ib);
//   test m32, r32 (85); test m32, imm32 (F7 /0).
// An instruction that only reads the word is a load of the model; one that
// writes it (a read-modify-write among them) sees the register without a
// load's effects (gpio_bus_peek) and is one store of its result.
#include <signal.h>
#include <ucontext.h>

#include "host/trap.h"
#include "soc/gpio_model.h"

#if !defined(__x86_64__)
#error "trap_x86_64.cpp is the x86-64 trap; build trap_arm.cpp on ARM"
#endif

namespace {

constexpr size_t longest_instruction = 15;
constexpr greg_t arithmetic_flags = 0x8D5;  // CF PF AF ZF SF OF

// The general registers by their encoding number.
constexpr int register_slot[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                   REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// load: the register gets the word; store: the word gets the register or
// immediate; alu_into_register: the register (unless cmp) and the flags get
// the operation of both; alu_into_memory: the word and the flags do;
// flags_only: the flags get the operation of the word and the other operand.
enum class Op { load, store, alu_into_register, alu_into_memory, flags_only };

// The ALU operations in the order of their encoding (bits 5..3 of the
// opcode, or the reg field of 81 and 83).
enum Alu : unsigned { add, bit_or, adc, sbb, bit_and, sub, bit_xor, cmp, bit_test };

// One decoded instruction.
struct Access {
    bool valid = false;
    Op op = Op::load;
    Alu alu = add;
    unsigned reg = 0;      // the register operand
    bool immediate = false;
    uint32_t imm = 0;      // the immediate operand, sign-extended to 32 bits
    uintptr_t address = 0;
    uint8_t bytes[longest_instruction] = {};
    size_t length = 0;     // bytes read so far, at the end the instruction's length
};

// Reads the instruction byte by byte, so that a refused one is named with
// as many of its bytes as were looked at.
class Reader {
public:
    Reader(Access &a, uintptr_t pc) : a_(a), code_(reinterpret_cast<const uint8_t *>(pc)) {}
    uint8_t byte()
    {
        const uint8_t b = code_[a_.length];
        a_.bytes[a_.length++] = b;
        return b;
    }
    uint32_t dword()
    {
        uint32_t value = byte();
        for (int shift = 8; shift < 32; shift += 8) {
            value |= static_cast<uint32_t>(byte()) << shift;
        }
        return value;
    }
    uint32_t signed_byte() { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte()))); }

private:
    Access &a_;
    const uint8_t *code_;
};

uint64_t reg64(const mcontext_t &mc, unsigned n) { return static_cast<uint64_t>(mc.gregs[register_slot[n]]); }

// The memory operand of ModRM (mod 00, 01 or 10), without the RIP of the
// next instruction for a RIP-relative one: that is added once the length is
// known. Returns whether it is RIP-relative.
bool memory_operand(Reader &in, Access &a, const mcontext_t &mc, unsigned modrm, unsigned rex)
{
    const unsigned mod = modrm >> 6;
    const unsigned rm = modrm & 7;
    bool rip_relative = false;
    uint64_t address = 0;
    if (rm == 4) {
        const unsigned sib = in.byte();
        const unsigned index = ((sib >> 3) & 7) | ((rex & 2) << 2);
        if (index != 4) {  // 100 without REX.X: no index
            address = reg64(mc, index) << (sib >> 6);
        }
        if ((sib & 7) == 5 && mod == 0) {
            address += static_cast<uint64_t>(static_cast<int32_t>(in.dword()));
        } else {
            address += reg64(mc, (sib & 7) | ((rex & 1) << 3));
        }
    } else if (rm == 5 && mod == 0) {
        address = static_cast<uint64_t>(static_cast<int32_t>(in.dword()));
        rip_relative = true;
    } else {
        address = reg64(mc, rm | ((rex & 1) << 3));
    }
    if (mod == 1) {
        address += static_cast<uint64_t>(static_cast<int32_t>(static_cast<int8_t>(in.byte())));
    } else if (mod == 2) {
        address += static_cast<uint64_t>(static_cast<int32_t>(in.dword()));
    }
    a.address = static_cast<uintptr_t>(address);
    return rip_relative;
}

// Whether some form of the opcode is played: only then is a ModRM read.
bool opcode_played(unsigned opcode)
{
    return opcode == 0x8B || opcode == 0x89 || opcode == 0xC7 || (opcode < 0x40 && (opcode & 5) == 1) ||
           opcode == 0x81 || opcode == 0x83 || opcode == 0x85 || opcode == 0xF7;
}

// What the opcode does with its ModRM operands, and the size of its
// immediate; false for a form that is not played.
bool opcode_form(Access &a, unsigned opcode, unsigned reg_field, unsigned &immediate_bytes)
{
    immediate_bytes = 0;
    if (opcode == 0x8B) {
        a.op = Op::load;
    } else if (opcode == 0x89) {
        a.op = Op::store;
    } else if (opcode == 0xC7 && reg_field == 0) {
        a.op = Op::store;
        immediate_bytes = 4;
    } else if (opcode < 0x40 && (opcode & 7) == 1) {  // op m32, r32
        a.alu = static_cast<Alu>(opcode >> 3);
        a.op = a.alu == cmp ? Op::flags_only : Op::alu_into_memory;
    } else if (opcode < 0x40 && (opcode & 7) == 3) {  // op r32, m32
        a.alu = static_cast<Alu>(opcode >> 3);
        a.op = Op::alu_into_register;
    } else if (opcode == 0x81 || opcode == 0x83) {  // op m32, imm32 or sign-extended imm8
        a.alu = static_cast<Alu>(reg_field);
        a.op = a.alu == cmp ? Op::flags_only : Op::alu_into_memory;
        immediate_bytes = opcode == 0x81 ? 4 : 1;
    } else if (opcode == 0x85 || (opcode == 0xF7 && reg_field == 0)) {
        a.alu = bit_test;
        a.op = Op::flags_only;
        immediate_bytes = opcode == 0xF7 ? 4 : 0;
    } else {
        return false;
    }
    a.immediate = immediate_bytes != 0;
    return true;
}

void decode(Access &a, const mcontext_t &mc, uintptr_t pc)
{
    Reader in(a, pc);
    unsigned opcode = in.byte();
    unsigned rex = 0;
    if ((opcode & 0xF0) == 0x40) {
        rex = opcode;
        opcode = in.byte();
    }
    if (!opcode_played(opcode)) {
        return;
    }
    const unsigned modrm = in.byte();
    unsigned immediate_bytes = 0;
    if ((modrm >> 6) == 3 || !opcode_form(a, opcode, (modrm >> 3) & 7, immediate_bytes)) {
        return;
    }
    a.reg = ((modrm >> 3) & 7) | ((rex & 4) << 1);
    const bool rip_relative = memory_operand(in, a, mc, modrm, rex);
    if (immediate_bytes == 4) {
        a.imm = in.dword();
    } else if (immediate_bytes == 1) {
        a.imm = in.signed_byte();
    }
    if (rip_relative) {
        a.address += pc + a.length;
    }
    a.valid = (rex & 8) == 0;  // REX.W: a 64-bit operand
}

// Runs the ALU operation on this core, for its result and its flags; carry
// is the carry flag going in (adc, sbb).
// The flags are read past the red zone, which the compiler may be using.
#define ALU_ON_CORE(insn)                                                          \
    asm("bt $0, %k[carry]\n\t" insn " %k[b], %k[r]\n\t"                            \
        "lea -128(%%rsp), %%rsp\n\t"                                               \
        "pushfq\n\t"                                                               \
        "popq %[flags]\n\t"                                                        \
        "lea 128(%%rsp), %%rsp"                                                    \
        : [r] "+r"(r), [flags] "=&r"(flags)                                        \
        : [b] "r"(b), [carry] "r"(carry)                                           \
        : "cc")

uint32_t alu_on_core(Alu alu, uint32_t a, uint32_t b, greg_t &eflags)
{
    uint32_t r = a;
    greg_t flags = 0;
    const uint32_t carry = static_cast<uint32_t>(eflags & 1);
    switch (alu) {
    case add: ALU_ON_CORE("addl"); break;
    case bit_or: ALU_ON_CORE("orl"); break;
    case adc: ALU_ON_CORE("adcl"); break;
    case sbb: ALU_ON_CORE("sbbl"); break;
    case bit_and: ALU_ON_CORE("andl"); break;
    case sub: ALU_ON_CORE("subl"); break;
    case bit_xor: ALU_ON_CORE("xorl"); break;
    case cmp: ALU_ON_CORE("cmpl"); break;
    case bit_test: ALU_ON_CORE("testl"); break;
    }
    eflags = (eflags & ~arithmetic_flags) | (flags & arithmetic_flags);
    return r;
}

#undef ALU_ON_CORE

void set_reg32(mcontext_t &mc, unsigned n, uint32_t value)
{
    mc.gregs[register_slot[n]] = static_cast<greg_t>(value);  // a 32-bit write clears the upper half
}

}  // namespace

void simboard::trap_play(void *page, mcontext_t &mc)
{
    const auto pc = static_cast<uintptr_t>(mc.gregs[REG_RIP]);
    Access a;
    decode(a, mc, pc);
    const uint32_t offset = simboard::trap_word_offset(page, a.valid, a.address, a.bytes, a.length, pc);
    const uint32_t source = a.immediate ? a.imm : static_cast<uint32_t>(reg64(mc, a.reg));
    switch (a.op) {
    case Op::load: set_reg32(mc, a.reg, simboard::gpio_bus_load(offset)); break;
    case Op::store: simboard::gpio_bus_store(offset, source); break;
    case Op::alu_into_register: {
        const uint32_t result = alu_on_core(a.alu, source, simboard::gpio_bus_load(offset), mc.gregs[REG_EFL]);
        if (a.alu != cmp) {
            set_reg32(mc, a.reg, result);
        }
        break;
    }
    case Op::alu_into_memory: {
        const uint32_t result = alu_on_core(a.alu, simboard::gpio_bus_peek(offset), source, mc.gregs[REG_EFL]);
        simboard::gpio_bus_store(offset, result);
        break;
    }
    case Op::flags_only: (void)alu_on_core(a.alu, simboard::gpio_bus_load(offset), source, mc.gregs[REG_EFL]); break;
    }
    mc.gregs[REG_RIP] = static_cast<greg_t>(pc + a.length);
}
