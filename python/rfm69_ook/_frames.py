"""Frames checked by the ookframe library in the caller's process, so that
a bad code or pulse list is refused with the library's reason before the
radio is used; the service builds what goes on air from the same forms.
"""
import ctypes
from typing import Callable, List, Optional, Sequence, Tuple

from ._native import Durations, ookframe

FIFO_FRAME_BYTES = 32
MAX_COPIES = 255
_ERROR_SIZE = 512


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


def pulse_text_limit() -> int:
    """The longest pulse file the library takes, in bytes."""
    return int(ookframe().ookframe_pulse_text_limit())


def pulse_text_durations(text: bytes, name: str) -> Tuple[List[int], List[int]]:
    return _durations(lambda out, error, size: ookframe().ookframe_pulse_text(
        text, len(text), name.encode(), out, error, size))


def raw_durations(microseconds: Sequence[int]) -> Tuple[List[int], List[int]]:
    listing = ",".join("%d" % int(value) for value in microseconds).encode()
    return _durations(lambda out, error, size: ookframe().ookframe_raw(listing, out, error, size))
