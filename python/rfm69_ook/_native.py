"""The installed libraries, bound with ctypes.

Each is found by its SONAME through the dynamic loader's search path, as
installed by the Debian packages, unless an environment variable names its
file (a build folder's, for tests): RFM69_OOK_RADIO_DRIVER for
libradio_driver.so.1, RFM69_OOK_OOKFRAME for libookframe.so.1.

Only the worker process loads radio_driver, which ends its process on a
chip failure; ookframe never ends its process, so the caller loads it to
build frames.
"""
import ctypes
import os
from typing import Optional

RADIO_DRIVER_SONAME = "libradio_driver.so.1"
OOKFRAME_SONAME = "libookframe.so.1"


def library_path(variable: str, soname: str) -> str:
    """The file named by the environment variable, else the SONAME."""
    return os.environ.get(variable) or soname


def radio_driver_path() -> str:
    return library_path("RFM69_OOK_RADIO_DRIVER", RADIO_DRIVER_SONAME)


def load_radio_driver() -> ctypes.CDLL:
    """radio_driver with the argument types of the calls the worker makes."""
    radio = ctypes.CDLL(radio_driver_path())
    u8 = ctypes.c_uint8
    for name, arguments in (("radio_init", []), ("radio_standby", []), ("radio_finished", []),
                            ("radio_transmitter", [u8]), ("HRF_writereg", [u8, u8]),
                            ("HRF_pollreg", [u8, u8, u8]), ("delayus", [ctypes.c_uint32]),
                            ("radio_transmit", [ctypes.c_char_p, u8, u8])):
        function = getattr(radio, name)
        function.argtypes = arguments
        function.restype = None
    return radio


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
        size_p = ctypes.POINTER(ctypes.c_size_t)
        prototypes = {
            "ookframe_pulse_text": [text, size, text, durations, error, size],
            "ookframe_protocol": [ctypes.c_uint, ctypes.c_uint64, ctypes.c_uint, ctypes.c_uint,
                                  durations, error, size],
            "ookframe_raw": [text, durations, error, size],
            "ookframe_choose_bitrate": [durations, text, ctypes.POINTER(ctypes.c_uint16), error, size],
            "ookframe_quantise": [ctypes.POINTER(ctypes.c_int32), size, ctypes.c_uint16,
                                  ctypes.POINTER(ctypes.c_uint8), size, size_p, size_p, error, size],
        }
        for name, arguments in prototypes.items():
            function = getattr(library, name)
            function.argtypes = arguments
            function.restype = ctypes.c_int
        _ookframe = library
    return _ookframe
