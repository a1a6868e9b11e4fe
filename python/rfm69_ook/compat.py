"""The RFDevice interface of the common Pi 433 MHz Python scripts, on the
RFM69: a script written for it runs after one changed import::

    from rfm69_ook.compat import RFDevice

    device = RFDevice(17)
    device.enable_tx()
    device.tx_repeat = 5
    device.tx_code(1315156, 1, 464)
    device.cleanup()

Where it differs from that interface:

- The GPIO given names the wire of the RFM69's DIO2 (its demodulated data)
  for receiving, unless it is one of the radio's own pins (7, 9, 10, 11,
  22, 25, 27, as the common receive scripts' GPIO 27 is): then DIO2 is on
  GPIO 24, the default wiring. Sending needs no pin of its own: the RFM69
  keys its own carrier.
- Protocols 1 to 5 are the common table's (and this package's). That
  interface's protocol 6 (200 us; sync 1, 10; 0 bit 1, 5; 1 bit 1, 1) is not
  the table's 6 (HT6P20B, 450 us, inverted), so a tx_code with protocol 6 is
  refused with ValueError rather than sending a frame the script did not
  mean; Radio.send_code(protocol=6) sends the HT6P20B one. Protocols 7 to 12
  of the table are accepted too.
- rx_tolerance is kept but not used: the frame library matches every
  duration within 0.4 of the base pulse plus a tenth of its own length.
- A code of more than 64 bits, or more bits than tx_length holds, is refused
  (ValueError) instead of being cut.
- Receiving runs ook_receive in the background; rx_code_timestamp is the
  time the frame was read (time.time()), not a count of microseconds.
- A chip failure is a RadioError from the call that met it, not the end of
  the script.
"""
import threading
import time
from typing import Any, Optional

from .radio import Radio, RadioError, Receiver

_DIFFERENT_PROTOCOL = 6
_RADIO_PINS = (7, 9, 10, 11, 22, 25, 27)  # SPI, reset and the two indicators
_HEADER_GPIO_MAX = 27


def dio2_of(gpio: int) -> Optional[int]:
    """The DIO2 wire a script's GPIO names: itself, unless the radio uses it
    (None: the receiver's default, GPIO 24)."""
    if isinstance(gpio, int) and not isinstance(gpio, bool) and 0 <= gpio <= _HEADER_GPIO_MAX \
            and gpio not in _RADIO_PINS:
        return gpio
    return None


class RFDevice:
    """One transmitter and one receiver, as the common scripts use them."""

    def __init__(self, gpio: int, tx_proto: int = 1, tx_pulselength: Optional[int] = None,
                 tx_repeat: int = 10, tx_length: int = 24, rx_tolerance: int = 80,
                 **radio_options: Any) -> None:
        self.gpio = gpio
        self.tx_enabled = False
        self.tx_proto = tx_proto
        self.tx_pulselength = tx_pulselength
        self.tx_repeat = tx_repeat
        self.tx_length = tx_length
        self.rx_enabled = False
        self.rx_tolerance = rx_tolerance
        self.rx_code: Optional[int] = None
        self.rx_code_timestamp: Optional[float] = None
        self.rx_proto: Optional[int] = None
        self.rx_pulselength: Optional[int] = None
        self.rx_bitlength: Optional[int] = None
        self._radio = Radio(**radio_options)
        self._receiver: Optional[Receiver] = None
        self._listener: Optional[threading.Thread] = None
        self._failure: Optional[Exception] = None

    def enable_tx(self) -> bool:
        """Brings the transceiver up for sending."""
        if not self.tx_enabled:
            self._radio.open()
            self.tx_enabled = True
        return True

    def disable_tx(self) -> None:
        """Standby, indicators off."""
        if self.tx_enabled:
            self.tx_enabled = False
            self._radio.close()

    def tx_code(self, code: int, tx_proto: Optional[int] = None, tx_pulselength: Optional[int] = None,
                tx_length: Optional[int] = None) -> bool:
        """Sends code tx_repeat times; each argument left out is the
        device's own (tx_proto, tx_pulselength, tx_length)."""
        if not self.tx_enabled:
            raise RuntimeError("TX is not enabled: call enable_tx() first")
        protocol = tx_proto or self.tx_proto
        if protocol == _DIFFERENT_PROTOCOL:
            raise ValueError("protocol 6 of the common interface (200 us) is not sent here: "
                             "rfm69_ook's protocol 6 is HT6P20B (Radio.send_code(protocol=6))")
        self._radio.send_code(code, protocol=protocol, pulse=tx_pulselength or self.tx_pulselength,
                              bits=tx_length or self.tx_length, repeat=self.tx_repeat)
        return True

    def enable_rx(self) -> bool:
        """Listens with ook_receive in the background, DIO2 on the device's
        GPIO (see the module's notes); each frame with a recognised code sets
        rx_code, rx_code_timestamp, rx_proto, rx_pulselength and
        rx_bitlength."""
        if not self.rx_enabled:
            self._failure = None
            self._receiver = Receiver(self._radio.launcher, None, None, None, dio2_of(self.gpio))
            self._listener = threading.Thread(target=self._listen, daemon=True)
            self.rx_enabled = True
            self._listener.start()
        return True

    def _listen(self) -> None:
        assert self._receiver is not None
        try:
            for frame in self._receiver.frames():
                if frame.code is not None:
                    self._take(frame)
        except (RadioError, ValueError) as failure:
            # Ended by disable_rx (ook_receive's status for SIGTERM) is no
            # failure; anything else is raised by disable_rx.
            if self.rx_enabled:
                self._failure = failure

    def _take(self, frame: Any) -> None:
        pulse = frame.pulse if frame.pulse is not None else frame.data.get("pulse_length")
        self.rx_code, self.rx_proto = frame.code, frame.protocol
        self.rx_pulselength, self.rx_bitlength = pulse, frame.bits
        self.rx_code_timestamp = time.time()

    def disable_rx(self) -> None:
        """Stops receiving: the transceiver in standby. Raises what ended the
        receiver on its own, if anything did."""
        if self.rx_enabled and self._receiver is not None and self._listener is not None:
            self.rx_enabled = False
            self._receiver.stop()
            self._listener.join()
            if self._failure is not None:
                failure, self._failure = self._failure, None
                raise failure

    def cleanup(self) -> None:
        """Stops receiving and sending: the transceiver in standby."""
        try:
            self.disable_rx()
        finally:
            self.disable_tx()
