"""The frame library, bound with ctypes.

It is found by its SONAME through the dynamic loader's search path, as
installed by the Debian packages, unless RFM69_OOK_OOKFRAME names its file
(a build folder's, for tests). ookframe never ends its process, so the
caller loads it to check frames; radio_driver, which ends its process on a
chip failure, runs in the radio service alone.
"""
import ctypes
import os
from typing import Optional

OOKFRAME_SONAME = "libookframe.so.1"


def library_path(variable: str, soname: str) -> str:
    """The file named by the environment variable, else the SONAME."""
    return os.environ.get(variable) or soname


class Durations(ctypes.Structure):
    """ookframe's struct ookframe_durations."""
    _fields_ = [
        ("us", ctypes.POINTER(ctypes.c_int32)),
        ("capacity", ctypes.c_size_t),
        ("count", ctypes.c_size_t),
        ("packet_ends", ctypes.POINTER(ctypes.c_size_t)),
        ("packet_capacity", ctypes.c_size_t),
        ("packet_count", ctypes.c_size_t),
    ]


_ookframe: Optional[ctypes.CDLL] = None


def ookframe() -> ctypes.CDLL:
    """The frame library, loaded once, with its prototypes."""
    global _ookframe
    if _ookframe is None:
        library = ctypes.CDLL(library_path("RFM69_OOK_OOKFRAME", OOKFRAME_SONAME))
        durations = ctypes.POINTER(Durations)
        text, size, error = ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p
        prototypes = {
            "ookframe_pulse_text": [text, size, text, durations, error, size],
            "ookframe_protocol": [ctypes.c_uint, ctypes.c_uint64, ctypes.c_uint, ctypes.c_uint,
                                  durations, error, size],
            "ookframe_raw": [text, durations, error, size],
        }
        for name, arguments in prototypes.items():
            function = getattr(library, name)
            function.argtypes = arguments
            function.restype = ctypes.c_int
        library.ookframe_pulse_text_limit.argtypes = []
        library.ookframe_pulse_text_limit.restype = ctypes.c_size_t
        _ookframe = library
    return _ookframe
