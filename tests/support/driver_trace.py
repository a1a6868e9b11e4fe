"""What radio_driver prints on standard output, built from its documented
sequence: the trace of each call, the fatal poll message, and ook_send's
own steps between them. Shared by the suites that run hosts of the driver."""

OOK_TABLE = [(0x02, 0x08), (0x05, 0x00), (0x06, 0x00), (0x07, 0x6C), (0x08, 0x7A),
             (0x09, 0xE1), (0x19, 0x41), (0x03, 0x1A), (0x04, 0x0B), (0x2D, 0x00),
             (0x2E, 0x00), (0x37, 0x80), (0x38, 0x00)]
REG_OPMODE, REG_FIFOTHRESH = 0x01, 0x3C
REG_PACKETCONFIG1, UNLIMITED_FORMAT = 0x37, 0x00  # ook_send's PacketFormat 0, with PayloadLength 0
OPMODE_STANDBY, OPMODE_TX = 0x04, 0x0C
IRQ1_MODEREADY, IRQ1_TXREADY = 0x80, 0x20
IRQ2_PACKETSENT = 0x08
BITRATE_REGISTER = 0x1A0B  # from the OOK table
CARRIER_TEXT = "433.920 MHz"  # RegFrf 0x6C7AE1 * 32 MHz / 2^19


def writereg(address, value):
    return "writereg %d %d\n" % (address, value)


def standby_trace():
    return "radio_standby\n" + writereg(REG_OPMODE, OPMODE_STANDBY) + "_wait_ready\n"


def init_trace(version=0x24):
    warning = ""
    if version <= 0x23:
        warning = "warning:unexpected radio ver<min\n"
    elif version > 0x24:
        warning = "warning:unexpected radio ver>exp\n"
    return ("radio_init\nreset...\nreading radiover...\n%d\n" % version + warning +
            standby_trace())


def transmitter_trace():
    return ("radio_transmitter\n" + "".join(writereg(a, v) for a, v in OOK_TABLE) +
            writereg(REG_OPMODE, OPMODE_TX) + "_wait_ready\n_wait_txready\n")


def burst_start_trace(length):
    return ("radio_transmit\nradio_send_payload\nconfig\n" +
            writereg(REG_FIFOTHRESH, length - 1) + "tx multiple payloads in a single burst\n")


def status_trace(flags2):
    return "irqflags1,2=%d,%d\n" % (IRQ1_MODEREADY | IRQ1_TXREADY, flags2)


def variable_burst_end(payload, copies):
    """How the driver's burst of copies of payload ends on a chip that frames
    the table's variable length packets: (drains, flags2 on the status line).

    Each packet is its length byte L and L bytes. PacketSent latches once a
    packet's last bit has gone. The board's bus is as fast as a Pi's: the
    driver reads the flags as soon as the FIFO is empty, while the last byte
    is still going out, so a packet that ends with the burst has not set
    PacketSent yet; only one before it has. A packet starts only while the
    FIFO holds more than the threshold (a copy less one byte); the driver
    writes the next copy as soon as a byte has left a full copy, so once it
    has written them all, a packet that ends with less than a copy left stops
    the burst with the FIFO not empty."""
    burst, length = payload * copies, len(payload)
    start, packet_sent = 0, False  # a packet before this one has gone
    while True:
        last = start + burst[start]  # the packet's last byte
        start = last + 1
        if start >= len(burst):  # the FIFO runs dry inside it, or with its last byte
            return True, IRQ2_PACKETSENT if packet_sent else 0
        packet_sent = True
        written = min(copies, last // length + 2) * length
        if written - start < length:
            return False, IRQ2_PACKETSENT


def transmit_trace(payload, copies, version=0x24):
    """The whole trace of a host that sends copies of payload with the
    driver's table: init, transmitter, transmit, standby, finished."""
    drains, flags2 = variable_burst_end(payload, copies)
    assert drains, "the burst of %s x%d never drains: expect the poll failure" % (payload.hex(), copies)
    return _host_trace(init_trace(version) + transmitter_trace(), len(payload), flags2)


def ook_send_start_trace(version=0x24, options=""):
    """ook_send up to its burst: it selects the unlimited format right after
    the table, then writes its options' registers."""
    return (init_trace(version) + transmitter_trace() + writereg(REG_PACKETCONFIG1, UNLIMITED_FORMAT) +
            options)


def ook_send_trace(length, version=0x24, options=""):
    """The whole trace of ook_send: the unlimited format has no PacketSent."""
    return _host_trace(ook_send_start_trace(version, options), length, 0)


def _host_trace(start, length, flags2):
    return (start + burst_start_trace(length) + status_trace(flags2) + standby_trace() +
            "radio_finished\n").encode()


def poll_failure(address, mask, value):
    return ("HRF_pollreg: register 0x%02X never read 0x%02X under mask 0x%02X in 2 s: "
            "is the transceiver connected and powered?\n" % (address, value, mask)).encode()
