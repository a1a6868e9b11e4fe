"""What radio_driver prints on standard output, built from its documented
sequence: the trace of each call, the fatal poll message. Shared by the
suites that run hosts of the driver."""

OOK_TABLE = [(0x02, 0x08), (0x05, 0x00), (0x06, 0x00), (0x07, 0x6C), (0x08, 0x7A),
             (0x09, 0xE1), (0x19, 0x41), (0x03, 0x1A), (0x04, 0x0B), (0x2D, 0x00),
             (0x2E, 0x00), (0x37, 0x80), (0x38, 0x00)]
REG_OPMODE, REG_FIFOTHRESH = 0x01, 0x3C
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


def send_trace(length, version=0x24):
    """The whole trace of ook_send: init, transmitter, transmit, standby, finished."""
    status = "irqflags1,2=%d,%d\n" % (IRQ1_MODEREADY | IRQ1_TXREADY, IRQ2_PACKETSENT)
    return (init_trace(version) + transmitter_trace() + burst_start_trace(length) + status +
            standby_trace() + "radio_finished\n").encode()


def poll_failure(address, mask, value):
    return ("HRF_pollreg: register 0x%02X never read 0x%02X under mask 0x%02X in 2 s: "
            "is the transceiver connected and powered?\n" % (address, value, mask)).encode()
