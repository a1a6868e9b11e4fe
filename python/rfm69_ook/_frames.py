"""Frames built by the ookframe library, made into FIFO bursts.

A burst is a frame of 1 to 32 bytes sent 1 to 255 times back to back, as
radio_transmit sends it. A frame whose bits (with the gap after it) pass
32 bytes, or more than 255 copies, cannot be one burst: plan() then gives
no bursts, and the caller streams it with ook_send instead.
"""
import ctypes
from dataclasses import dataclass
from typing import Callable, List, Optional, Sequence, Tuple

from ._native import Durations, ookframe

TABLE_BITRATE = 0x1A0B  # the driver's table: 4.8 kbit/s
FIFO_FRAME_BYTES = 32
MAX_COPIES = 255
_ERROR_SIZE = 512


@dataclass(frozen=True)
class Burst:
    """One radio_transmit: data sent count times back to back."""
    data: bytes
    count: int


@dataclass(frozen=True)
class Plan:
    """What goes on air: the bit rate (RegBitrate) and the bursts, in order;
    no bursts when the frames must be streamed."""
    bitrate: int
    bursts: Tuple[Burst, ...]


class _Error:
    def __init__(self) -> None:
        self.buffer = ctypes.create_string_buffer(_ERROR_SIZE)

    def fail(self) -> ValueError:
        return ValueError(self.buffer.value.decode("utf-8", "replace"))


def _durations(build: Callable[[ctypes.c_void_p, ctypes.Array, int], int]) -> Tuple[List[int], List[int]]:
    """Calls build(durations, error, size) with storage grown until the list
    fits; the durations and the packet ends, or ValueError with the reason."""
    capacity, packets = 512, 16
    while True:
        us = (ctypes.c_int32 * capacity)()
        ends = (ctypes.c_size_t * packets)()
        durations = Durations(us, capacity, 0, ends, packets, 0)
        error = _Error()
        if build(ctypes.byref(durations), error.buffer, _ERROR_SIZE) == 0:
            return list(us[:durations.count]), list(ends[:durations.packet_count])
        if durations.count <= capacity and durations.packet_count <= packets:
            raise error.fail()
        capacity, packets = max(capacity, durations.count), max(packets, durations.packet_count)


def protocol_durations(code: int, protocol: int, pulse: Optional[int], bits: int) -> Tuple[List[int], List[int]]:
    return _durations(lambda out, error, size: ookframe().ookframe_protocol(
        protocol, code, bits, pulse or 0, out, error, size))


def pulse_text_durations(text: bytes, name: str) -> Tuple[List[int], List[int]]:
    return _durations(lambda out, error, size: ookframe().ookframe_pulse_text(
        text, len(text), name.encode(), out, error, size))


def raw_durations(microseconds: Sequence[int]) -> Tuple[List[int], List[int]]:
    listing = ",".join("%d" % int(value) for value in microseconds).encode()
    return _durations(lambda out, error, size: ookframe().ookframe_raw(listing, out, error, size))


def choose_bitrate(us: List[int], ends: List[int], name: Optional[str]) -> int:
    storage = (ctypes.c_int32 * max(len(us), 1))(*us)
    packet_ends = (ctypes.c_size_t * max(len(ends), 1))(*ends)
    durations = Durations(storage, len(us), len(us), packet_ends, len(ends), len(ends))
    bitrate, error = ctypes.c_uint16(), _Error()
    if ookframe().ookframe_choose_bitrate(ctypes.byref(durations), name.encode() if name else None,
                                          ctypes.byref(bitrate), error.buffer, _ERROR_SIZE) != 0:
        raise error.fail()
    return bitrate.value


def _packet_frame(packet: List[int], bitrate: int) -> Optional[bytes]:
    """The packet's bits and the gap after it as far as 32 bytes allow, or
    None when the bits alone pass 32 bytes."""
    storage = (ctypes.c_int32 * len(packet))(*packet)
    bits = (ctypes.c_uint8 * FIFO_FRAME_BYTES)()
    bit_count, gap_bits, error = ctypes.c_size_t(), ctypes.c_size_t(), _Error()
    if ookframe().ookframe_quantise(storage, len(packet), bitrate, bits, FIFO_FRAME_BYTES,
                                    ctypes.byref(bit_count), ctypes.byref(gap_bits),
                                    error.buffer, _ERROR_SIZE) != 0:
        if bit_count.value > 8 * FIFO_FRAME_BYTES:
            return None
        raise error.fail()
    total = min(bit_count.value + gap_bits.value, 8 * FIFO_FRAME_BYTES)
    return bytes(bits)[:(total + 7) // 8]


def plan(us: List[int], ends: List[int], repeat: int, name: Optional[str] = None) -> Plan:
    """Each packet one burst of repeat copies, at the bit rate the frame
    library chooses for the whole list."""
    bitrate = choose_bitrate(us, ends, name)
    bursts = []
    start = 0
    for end in ends:
        frame = _packet_frame(us[start:end], bitrate)
        start = end
        if frame is None or repeat > MAX_COPIES:
            return Plan(bitrate, ())
        bursts.append(Burst(frame, repeat))
    return Plan(bitrate, tuple(bursts))
