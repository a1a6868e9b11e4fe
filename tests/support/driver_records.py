"""The records that radio_driver and spi_driver export, as a ctypes host
binds them: one description of each, for every Python test and for the
hosts the tests write out (which import this file from their own folder:
copy_beside).

spi_config is the bus record (radioConfig, spi_init's argument),
radio_state the radio's last modulation and mode (radio_data). Both are
laid out as the public headers lay them out, on every architecture the
libraries are built for.
"""
import ctypes
import os
import shutil


class SpiConfig(ctypes.Structure):
    """spi_config: pins, select level, clock polarity and phase, waits."""
    _fields_ = [
        ("cs", ctypes.c_uint8),
        ("sclk", ctypes.c_uint8),
        ("mosi", ctypes.c_uint8),
        ("miso", ctypes.c_uint8),
        ("select_level", ctypes.c_uint8),
        ("cpol", ctypes.c_uint8),
        ("cpha", ctypes.c_uint8),
        ("lead_us", ctypes.c_uint32),
        ("sample_us", ctypes.c_uint32),
        ("clock_us", ctypes.c_uint32),
    ]


class RadioState(ctypes.Structure):
    """radio_state: the last modulation loaded, the last RegOpMode written."""
    _fields_ = [
        ("modulation", ctypes.c_uint8),
        ("mode", ctypes.c_uint8),
    ]


# The C name of each record, for the checks against the headers.
RECORDS = {"spi_config": SpiConfig, "radio_state": RadioState}


def layout(record):
    """(size, [(field, ctypes type, offset, size)]) of a record."""
    return ctypes.sizeof(record), [(name, kind, getattr(record, name).offset,
                                    getattr(record, name).size) for name, kind in record._fields_]


def copy_beside(script_folder):
    """Puts this module in the folder of a host script, which Python puts
    first on the host's import path."""
    shutil.copy(os.path.abspath(__file__), os.path.join(script_folder, "driver_records.py"))
