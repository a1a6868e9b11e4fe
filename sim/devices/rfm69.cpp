// The simulated RFM69: register file, FIFO and mode sequencer, played as a
// byte device on an SPI slave port with a listener on its reset pin; its
// packet engine is devices/packet_engine.
//
// Time is evaluated lazily: before anything looks at or changes the chip,
// its state is advanced to the board's clock, each scheduled event (mode
// ready, tx/rx ready, the next byte going on air) taking effect at its own
// time, so that what the chip did does not depend on when it was asked.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "devices/rfm69.h"

#include "bus/spi_port.h"
#include "devices/air_input.h"
#include "devices/chip_log.h"
#include "devices/events.h"
#include "devices/packet_engine.h"
#include "devices/rfm69_receiver.h"
#include "simboard/gpio.h"
#include "simboard/rfm69.h"
#include "simboard/rfm69_registers.h"
#include "soc/clock.h"
#include "soc/events.h"
#include "soc/gpio_model.h"
#include "soc/timed_pins.h"

namespace simboard {
namespace {

constexpr uint8_t reg_fifo = SIMBOARD_RFM69_REG_FIFO;
constexpr uint8_t reg_opmode = SIMBOARD_RFM69_REG_OPMODE;
constexpr uint8_t reg_version = SIMBOARD_RFM69_REG_VERSION;
constexpr uint8_t reg_irq_flags1 = SIMBOARD_RFM69_REG_IRQFLAGS1;
constexpr uint8_t reg_irq_flags2 = SIMBOARD_RFM69_REG_IRQFLAGS2;

constexpr uint8_t write_bit = SIMBOARD_RFM69_WRITE;
constexpr uint8_t address_mask = SIMBOARD_RFM69_ADDRESS_MASK;
constexpr size_t register_count = SIMBOARD_RFM69_REGISTERS;
constexpr size_t fifo_capacity = SIMBOARD_RFM69_FIFO_BYTES;

constexpr uint8_t flag_mode_ready = SIMBOARD_RFM69_IRQ1_MODE_READY;
constexpr uint8_t flag_rx_ready = SIMBOARD_RFM69_IRQ1_RX_READY;
constexpr uint8_t flag_tx_ready = SIMBOARD_RFM69_IRQ1_TX_READY;

constexpr uint8_t flag_fifo_full = SIMBOARD_RFM69_IRQ2_FIFO_FULL;
constexpr uint8_t flag_fifo_not_empty = SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY;
constexpr uint8_t flag_fifo_level = SIMBOARD_RFM69_IRQ2_FIFO_LEVEL;
constexpr uint8_t flag_fifo_overrun = SIMBOARD_RFM69_IRQ2_FIFO_OVERRUN;
constexpr uint8_t flag_packet_sent = SIMBOARD_RFM69_IRQ2_PACKET_SENT;
// The IrqFlags2 bits kept as state; the others follow the FIFO.
constexpr uint8_t latched_flags2 = flag_fifo_overrun | flag_packet_sent;


constexpr uint8_t reg_data_modul = SIMBOARD_RFM69_REG_DATAMODUL;
constexpr uint8_t data_mode_mask = SIMBOARD_RFM69_DATAMODE_MASK;
constexpr uint8_t data_mode_packet = SIMBOARD_RFM69_DATAMODE_PACKET;

constexpr uint8_t mode_mask = SIMBOARD_RFM69_MODE_MASK;
constexpr uint8_t mode_transmit = SIMBOARD_RFM69_MODE_TRANSMIT;
constexpr uint8_t mode_receive = SIMBOARD_RFM69_MODE_RECEIVE;

constexpr uint8_t default_version = 0x24;
constexpr uint32_t default_delay_us = 50;
constexpr uint64_t ns_per_us = 1000;

constexpr uint8_t no_chip_high_miso = 0xFF;

struct Settings {
    uint8_t version = default_version;
    uint32_t mode_delay_us = default_delay_us;
    uint32_t ready_delay_us = default_delay_us;
    unsigned faults = 0;
};

// The chip's own logs; the packet engine keeps those of the air.
struct Logs {
    std::vector<simboard_rfm69_write> writes;
    std::vector<simboard_rfm69_mode_change> modes;
    size_t fifo_peak = 0;
    size_t resets = 0;
};

// One SPI transaction as the chip sees it.
struct Transaction {
    bool ignored = false;    // the chip was silent when it began or since
    bool addressed = false;  // the first byte has been received
    bool write = false;
    uint8_t address = 0;
    bool fifo_byte_out = false;  // a FIFO byte is on MISO: it leaves once clocked out
    uint64_t start_ns = 0;
    uint8_t first_mosi = 0;    // as it came, whether the chip answered or not
    uint8_t first_answer = 0;  // MISO during the second byte: a read's value
    std::optional<uint64_t> next_change;  // the chip's schedule then
    unsigned bytes = 0;
};

// A host that reads one register over and over, each read straight after
// the one before, is polling: until the chip's next scheduled change it
// would read the same byte every time. The board lets that time pass at
// once (fast and model pace; the clock ignores it in real pace), stopping
// one read short of the change, so that the host sees it as a host that
// polled all along would: the chip cannot tell, only the count of reads
// differs. With nothing scheduled, nothing will change but by the host:
// the time then goes in steps, so that the host's own time limits come.
struct PollWatch {
    static constexpr unsigned silent = 0x100;  // a chip that does not answer reads nothing

    bool reading = false;
    unsigned source = 0;  // the address byte, or silent
    uint8_t answer = 0;
    uint64_t start_ns = 0;
    uint64_t end_ns = 0;

    // A read of one byte that takes nothing from the chip.
    static PollWatch of(const Transaction &done, uint64_t now)
    {
        const bool read = done.bytes == 2 && (done.first_mosi & write_bit) == 0 &&
                          (done.ignored || (done.first_mosi & address_mask) != reg_fifo);
        const unsigned source = done.ignored ? silent : done.first_mosi;
        return {read, source, done.first_answer, done.start_ns, now};
    }

    bool repeats(const PollWatch &before) const
    {
        return reading && before.reading && source == before.source && answer == before.answer &&
               start_ns - before.end_ns <= end_ns - start_ns;
    }

    // Where the clock may go after this read.
    uint64_t quiet_until(std::optional<uint64_t> next_change) const
    {
        return poll_quiet_until(start_ns, end_ns, next_change);
    }
};

// Moments at which something is due; empty when nothing is.
struct Schedule {
    std::optional<uint64_t> mode_ready;
    std::optional<uint64_t> path_ready;  // TxReady or RxReady
};

class Rfm69 final : public SpiByteDevice, public PinListener {
public:
    Settings settings;
    Logs logs;
    simboard_rfm69_wiring wiring{};
    int port = -1;
    bool attached = false;

    PacketEngine engine;

    void power_on(bool reset_held)
    {
        engine.drop_packet();
        engine.cut(clock_now_ns());
        restore_registers();
        in_reset = reset_held;
        transaction = {};
        last_poll = {};
    }

    // Brings the chip's state up to the board's present.
    uint64_t advance()
    {
        const uint64_t now = clock_now_ns();
        while (const auto due = next_due()) {
            if (*due > now) {
                break;
            }
            run_due(*due);
        }
        return now;
    }

    // The content a read would see now, without taking anything.
    uint8_t content(uint8_t address) const
    {
        switch (address) {
        case reg_fifo:
            return fifo.empty() ? 0 : fifo.front();
        case reg_irq_flags1:
            return static_cast<uint8_t>((registers[reg_irq_flags1] | (receiver_rssi_flag() ? SIMBOARD_RFM69_IRQ1_RSSI : 0)) &
                                        ~hidden_flags1());
        case SIMBOARD_RFM69_REG_RSSICONFIG:  // a measurement is always at hand
            return static_cast<uint8_t>((registers[address] & ~SIMBOARD_RFM69_RSSI_START) | SIMBOARD_RFM69_RSSI_DONE);
        case SIMBOARD_RFM69_REG_RSSIVALUE:
            return receiver_listening() ? receiver_rssi_value() : registers[address];
        case reg_irq_flags2:
            return static_cast<uint8_t>((registers[reg_irq_flags2] & latched_flags2) | fifo_flags());
        default:
            return registers[address];
        }
    }

    // Direct setting from outside: no log, no mode timing.
    void set_raw(uint8_t address, uint8_t value)
    {
        const uint64_t now = advance();
        last_poll = {};  // a host reading again sees what it did not see before
        if (address == reg_fifo) {
            accept_fifo_byte(value, now);
            return;
        }
        registers[address] = address == reg_irq_flags2 ? (value & latched_flags2) : value;
        try_start(now);
        tell_receiver();
    }

    void set_faults(unsigned faults)
    {
        const uint64_t now = advance();
        last_poll = {};
        settings.faults = faults;
        try_start(now);  // a transmitter let go may find its start condition holding
    }

    void set_version(uint8_t version)
    {
        settings.version = version;
        registers[reg_version] = version;
    }

    size_t fifo_count() const { return fifo.size(); }

    // SpiByteDevice
    // The chip's bus is rated to 10 MHz: every interval its port checks
    // is held to one half cycle, 50 ns.
    simboard_spi_timing timing() const override { return {50, 50, 50, 50, 50}; }

    uint8_t selected() override
    {
        transaction = {};
        transaction.start_ns = advance();
        transaction.ignored = !answering();
        return silent_miso();
    }

    uint8_t exchanged(uint8_t mosi) override
    {
        const uint8_t miso = answer(mosi);
        if (transaction.bytes++ == 0) {
            transaction.first_mosi = mosi;
            transaction.first_answer = miso;
            transaction.next_change = next_due();  // the first after what the host reads
        }
        return miso;
    }

    void deselected() override
    {
        PollWatch poll = PollWatch::of(transaction, advance());
        if (poll.repeats(last_poll) && !(receiver_listening() && receiver_reads(poll.source))) {
            poll.end_ns = std::max(poll.end_ns, poll.quiet_until(transaction.next_change));
            clock_skip_to(poll.end_ns);  // as if the host had read until then
        }
        last_poll = poll;
        transaction = {};  // a FIFO byte cut short stays in the FIFO
    }

    // PinListener
    void pin_changed(unsigned pin, int level, int /*output*/) override
    {
        const bool high = level != 0;
        if (!attached || pin != wiring.reset || high == in_reset) {
            return;
        }
        engine.cut(advance());
        last_poll = {};
        in_reset = high;
        schedule = {};  // a chip held in reset does nothing
        tell_receiver();
        if (!high) {
            restore_registers();
            ++logs.resets;
        }
    }

private:
    std::array<uint8_t, register_count> registers{};
    std::deque<uint8_t> fifo;
    Schedule schedule;
    Transaction transaction;
    PollWatch last_poll;
    bool in_reset = false;

    // The byte to put on MISO after this one came on MOSI.
    uint8_t answer(uint8_t mosi)
    {
        const uint64_t now = advance();
        transaction.ignored = transaction.ignored || !answering();
        if (transaction.ignored) {
            return silent_miso();
        }
        finish_fifo_byte_out();
        if (!transaction.addressed) {
            transaction.addressed = true;
            transaction.write = (mosi & write_bit) != 0;
            transaction.address = mosi & address_mask;
            return present();
        }
        if (transaction.write) {
            write_register(transaction.address, mosi, now);
        }
        if (transaction.address != reg_fifo) {
            transaction.address = (transaction.address + 1) & address_mask;
        }
        return present();
    }

    // What the receiver reports changes with the air, on no schedule of the chip's.
    static bool receiver_reads(unsigned source)
    {
        const unsigned address = source & address_mask;
        return address == SIMBOARD_RFM69_REG_RSSIVALUE || address == reg_irq_flags1;
    }

    // The receiver listens from RxReady on, also when that is still to come.
    void tell_receiver()
    {
        std::optional<uint64_t> from;
        if (!in_reset && mode() == mode_receive) {
            if ((registers[reg_irq_flags1] & flag_rx_ready) != 0) {
                from = 0;
            } else if (schedule.path_ready) {
                from = schedule.path_ready;
            } else if (schedule.mode_ready) {
                from = *schedule.mode_ready + settings.ready_delay_us * ns_per_us;
            }
        }
        receiver_configure({registers.data(), from});
    }

    bool has_fault(unsigned fault) const { return (settings.faults & fault) != 0; }

    bool answering() const
    {
        return !in_reset &&
               !has_fault(SIMBOARD_RFM69_NO_CHIP_LOW | SIMBOARD_RFM69_NO_CHIP_HIGH);
    }

    uint8_t silent_miso() const
    {
        return has_fault(SIMBOARD_RFM69_NO_CHIP_HIGH) ? no_chip_high_miso : 0;
    }

    uint8_t hidden_flags1() const
    {
        uint8_t hidden = 0;
        if (has_fault(SIMBOARD_RFM69_MODE_READY_NEVER)) {
            hidden |= flag_mode_ready;
        }
        if (has_fault(SIMBOARD_RFM69_TX_READY_NEVER)) {
            hidden |= flag_tx_ready;
        }
        return hidden;
    }

    uint8_t fifo_flags() const
    {
        uint8_t flags = 0;
        if (fifo.size() == fifo_capacity) {
            flags |= flag_fifo_full;
        }
        if (!fifo.empty()) {
            flags |= flag_fifo_not_empty;
        }
        if (fifo.size() > fifo_threshold(registers)) {
            flags |= flag_fifo_level;
        }
        return flags;
    }

    uint8_t mode() const { return registers[reg_opmode] & mode_mask; }

    void restore_registers()
    {
        registers.fill(0);
        for (size_t i = 0; i < simboard_rfm69_register_info_count(); ++i) {
            const simboard_rfm69_register_info *info = simboard_rfm69_register_info_at(i);
            registers[info->address] = info->reset;
        }
        registers[reg_version] = settings.version;
        fifo.clear();
        schedule = {};
        engine.drop_packet();
        tell_receiver();
    }

    // ---- the byte on MISO

    uint8_t present()
    {
        transaction.fifo_byte_out =
            !transaction.write && transaction.address == reg_fifo && !fifo.empty();
        return content(transaction.address);
    }

    void finish_fifo_byte_out()
    {
        if (transaction.fifo_byte_out && !fifo.empty()) {
            fifo.pop_front();
        }
        transaction.fifo_byte_out = false;
    }

    // ---- writes

    void write_register(uint8_t address, uint8_t value, uint64_t now)
    {
        if (address == reg_fifo) {
            if (has_fault(SIMBOARD_RFM69_FIFO_OVERRUN)) {
                registers[reg_irq_flags2] |= flag_fifo_overrun;
            }
            accept_fifo_byte(value, now);
            return;
        }
        log_event(logs.writes, {now, address, value}, &ChipListener::register_written);
        switch (address) {
        case reg_opmode:
            change_mode(value, now);
            break;
        case reg_irq_flags2:
            if ((value & flag_fifo_overrun) != 0) {
                registers[reg_irq_flags2] &= static_cast<uint8_t>(~flag_fifo_overrun);
                fifo.clear();
            }
            break;
        case reg_version:
        case reg_irq_flags1:
            break;  // read only
        default:
            registers[address] = value;
            try_start(now);
            tell_receiver();
            break;
        }
    }

    void accept_fifo_byte(uint8_t value, uint64_t now)
    {
        if (fifo.size() == fifo_capacity) {
            registers[reg_irq_flags2] |= flag_fifo_overrun;  // the byte is lost
            return;
        }
        fifo.push_back(value);
        logs.fifo_peak = std::max(logs.fifo_peak, fifo.size());
        try_start(now);
    }

    // ---- modes

    void change_mode(uint8_t opmode, uint64_t now)
    {
        log_event(logs.modes, {now, opmode}, &ChipListener::mode_changed);
        registers[reg_opmode] = opmode;
        registers[reg_irq_flags1] &=
            static_cast<uint8_t>(~(flag_mode_ready | flag_rx_ready | flag_tx_ready));
        registers[reg_irq_flags2] &= static_cast<uint8_t>(~flag_packet_sent);
        engine.cut(now);
        schedule = {};
        schedule.mode_ready = now + settings.mode_delay_us * ns_per_us;
        tell_receiver();
    }

    void reach_mode(uint64_t when)
    {
        schedule.mode_ready.reset();
        registers[reg_irq_flags1] |= flag_mode_ready;
        if (mode() == mode_transmit || mode() == mode_receive) {
            schedule.path_ready = when + settings.ready_delay_us * ns_per_us;
        }
    }

    void reach_path(uint64_t when)
    {
        schedule.path_ready.reset();
        registers[reg_irq_flags1] |= mode() == mode_transmit ? flag_tx_ready : flag_rx_ready;
        try_start(when);
        tell_receiver();
    }

    // ---- the transmitter

    bool transmitter_up() const
    {
        return !in_reset && mode() == mode_transmit && (registers[reg_irq_flags1] & flag_tx_ready) != 0 &&
               (registers[reg_data_modul] & data_mode_mask) == data_mode_packet &&
               !has_fault(SIMBOARD_RFM69_FIFO_NEVER_DRAINS);
    }

    void try_start(uint64_t when)
    {
        if (transmitter_up()) {
            engine.try_start(registers, fifo, when);
        }
    }

    // The last bit of the byte in the shift register has gone.
    void air_slot(uint64_t when)
    {
        if (engine.byte_done()) {
            registers[reg_irq_flags2] |= flag_packet_sent;
            engine.end_sent(when);
        }
        try_start(when);
    }

    // ---- the schedule

    std::optional<uint64_t> next_due() const
    {
        std::optional<uint64_t> earliest;
        for (const auto &due : {schedule.mode_ready, schedule.path_ready, engine.next_air()}) {
            if (due && (!earliest || *due < *earliest)) {
                earliest = due;
            }
        }
        return earliest;
    }

    void run_due(uint64_t when)
    {
        if (schedule.mode_ready == when) {
            reach_mode(when);
        } else if (schedule.path_ready == when) {
            reach_path(when);
        } else {
            air_slot(when);
        }
    }
};

// Made on first use and never destroyed, like the rest of the board, so
// that no order of initializers can reset a chip already attached.
Rfm69 &the_chip()
{
    static Rfm69 *made = new Rfm69;
    return *made;
}

bool wiring_usable(const simboard_rfm69_wiring &wiring)
{
    const unsigned spi_pins[] = {wiring.cs, wiring.sclk, wiring.mosi, wiring.miso};
    return wiring.reset < SIMBOARD_PINS &&
           std::find(std::begin(spi_pins), std::end(spi_pins), wiring.reset) == std::end(spi_pins);
}

void detach_chip()
{
    if (!the_chip().attached) {
        return;
    }
    gpio_unlisten(&the_chip());
    spi_detach_port(the_chip().port);
    the_chip().port = -1;
    the_chip().attached = false;
}

}  // namespace

void rfm69_reset()
{
    detach_chip();
    receiver_reset();
    air_input_reset();
    the_chip().settings = {};
    the_chip().logs = {};
    the_chip().engine.clear_logs();
    the_chip().power_on(false);
}

}  // namespace simboard

using simboard::the_chip;

void simboard_rfm69_default_wiring(simboard_rfm69_wiring *out)
{
    if (out != nullptr) {
        *out = {7, 11, 10, 9, 25, 0, 0};
    }
}

int simboard_rfm69_attach(const simboard_rfm69_wiring *wiring)
{
    if (wiring == nullptr || the_chip().attached || !simboard::wiring_usable(*wiring)) {
        return -1;
    }
    the_chip().wiring = *wiring;
    the_chip().logs = {};
    the_chip().engine.clear_logs();
    the_chip().power_on(simboard::gpio_level(wiring->reset) != 0);
    const simboard_spi_wiring bus = {wiring->cs, wiring->sclk, wiring->mosi, wiring->miso,
                                     wiring->select_level, wiring->cpol};
    the_chip().port = simboard::spi_attach_device(bus, &the_chip());
    if (the_chip().port < 0) {
        return -1;
    }
    the_chip().attached = true;
    simboard::gpio_listen(&the_chip());
    return 0;
}

void simboard_rfm69_detach(void) { simboard::detach_chip(); }

void simboard_rfm69_set_version(uint8_t version) { the_chip().set_version(version); }

void simboard_rfm69_set_mode_delay_us(uint32_t us) { the_chip().settings.mode_delay_us = us; }

void simboard_rfm69_set_tx_ready_delay_us(uint32_t us) { the_chip().settings.ready_delay_us = us; }

void simboard_rfm69_set_faults(unsigned faults) { the_chip().set_faults(faults); }

uint8_t simboard_rfm69_register(uint8_t address)
{
    the_chip().advance();
    return the_chip().content(address & simboard::address_mask);
}

void simboard_rfm69_set_register(uint8_t address, uint8_t value)
{
    the_chip().set_raw(address & simboard::address_mask, value);
}

size_t simboard_rfm69_fifo_count(void)
{
    the_chip().advance();
    return the_chip().fifo_count();
}

size_t simboard_rfm69_fifo_peak(void) { return the_chip().logs.fifo_peak; }

int simboard_rfm69_spi_id(void) { return the_chip().attached ? the_chip().port : -1; }

size_t simboard_rfm69_write_count(void) { return the_chip().logs.writes.size(); }

int simboard_rfm69_write_at(size_t index, simboard_rfm69_write *out)
{
    return simboard::copy_entry(the_chip().logs.writes, index, out);
}

size_t simboard_rfm69_air_count(void)
{
    the_chip().advance();
    return the_chip().engine.logs().air.size();
}

int simboard_rfm69_air_at(size_t index, simboard_rfm69_air_byte *out)
{
    the_chip().advance();
    return simboard::copy_entry(the_chip().engine.logs().air, index, out);
}

size_t simboard_rfm69_packet_count(void)
{
    the_chip().advance();
    return the_chip().engine.logs().packets.size() + (the_chip().engine.framed() ? 1 : 0);
}

int simboard_rfm69_packet_at(size_t index, simboard_rfm69_packet *out)
{
    the_chip().advance();
    const std::vector<simboard_rfm69_packet> &ended = the_chip().engine.logs().packets;
    if (out != nullptr && index == ended.size() && the_chip().engine.framed()) {
        *out = the_chip().engine.framed()->packet;
        return 0;
    }
    return simboard::copy_entry(ended, index, out);
}

size_t simboard_rfm69_underrun_count(void)
{
    the_chip().advance();
    return the_chip().engine.logs().underruns.size();
}

int simboard_rfm69_underrun_at(size_t index, simboard_rfm69_underrun *out)
{
    the_chip().advance();
    return simboard::copy_entry(the_chip().engine.logs().underruns, index, out);
}

size_t simboard_rfm69_mode_change_count(void) { return the_chip().logs.modes.size(); }

int simboard_rfm69_mode_change_at(size_t index, simboard_rfm69_mode_change *out)
{
    return simboard::copy_entry(the_chip().logs.modes, index, out);
}

size_t simboard_rfm69_reset_count(void) { return the_chip().logs.resets; }
