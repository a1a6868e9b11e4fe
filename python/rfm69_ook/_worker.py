"""The radio's worker process: python3 -m rfm69_ook._worker REPLY_FD.

It alone loads radio_driver, which ends its process on a chip failure
(exit status 255, the message on standard error), so that the caller's
interpreter goes on. Requests come as JSON lines on standard input, one
reply line goes to descriptor REPLY_FD after each. The driver's trace goes
to standard output as usual. At the end of its input (a close, or the
caller gone) the worker puts the transceiver in standby, both indicators
low, and ends.
"""
import json
import os
import signal
import sys
from typing import Any, Dict, Optional

from . import _native
from ._frames import TABLE_BITRATE

MODULATION_OOK = 0
REG_BITRATE_MSB, REG_BITRATE_LSB = 0x03, 0x04
REG_IRQ_FLAGS2, FIFO_NOT_EMPTY = 0x28, 0x40
REG_PACKET_CONFIG1, UNLIMITED_FORMAT = 0x37, 0x00


def transmit(radio: Any, bitrate: int, bursts: list) -> None:
    """The bursts in turn, in the unlimited packet format (exactly their
    bytes on air, no length byte read by the chip), then standby once the
    last byte has left the shift register (8 bit times after the FIFO ran
    empty: radio_transmit returns before)."""
    radio.radio_transmitter(MODULATION_OOK)
    radio.HRF_writereg(REG_PACKET_CONFIG1, UNLIMITED_FORMAT)
    if bitrate != TABLE_BITRATE:
        radio.HRF_writereg(REG_BITRATE_MSB, bitrate >> 8)
        radio.HRF_writereg(REG_BITRATE_LSB, bitrate & 0xFF)
    for data_hex, count in bursts:
        data = bytes.fromhex(data_hex)
        radio.radio_transmit(data, len(data), count)
        radio.HRF_pollreg(REG_IRQ_FLAGS2, FIFO_NOT_EMPTY, 0)
        radio.delayus((8 * bitrate + 31) // 32)
    radio.radio_standby()


def serve(requests: Any, replies: Any) -> None:
    radio: Optional[Any] = None
    for line in requests:
        request: Dict[str, Any] = json.loads(line)
        reply = "ok"
        if request["op"] == "open":
            try:
                radio = _native.load_radio_driver()
            except (OSError, AttributeError) as error:
                reply = "error cannot load %s: %s" % (_native.radio_driver_path(), error)
            else:
                radio.radio_init()
        elif request["op"] == "send" and radio is not None:
            transmit(radio, request["bitrate"], request["bursts"])
        elif request["op"] == "close":
            break
        replies.write(reply + "\n")
        replies.flush()
    if radio is not None:
        radio.radio_standby()
        radio.radio_finished()


def main() -> int:
    # The caller's ^C reaches the whole process group: the caller stops the
    # worker itself, between bursts, so that no burst is cut.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    with os.fdopen(int(sys.argv[1]), "w") as replies:
        serve(sys.stdin, replies)
    return 0


if __name__ == "__main__":
    sys.exit(main())
