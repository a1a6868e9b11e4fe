"""Presses of two families of remotes, as Radio methods.

Somfy RTS: a virtual remote's press needs its next rolling code, which the
store of virtual remotes keeps durably under its lock; ook_send owns that
store, so a press goes to the radio service as ``ook_send --somfy`` would
send it (at 433.42 MHz): the sender takes the code and builds the frame with
the frame library. Self-learning
switches: the frame library builds the press here and it is sent as any
frame.
"""
import ctypes
from typing import Union

from . import _frames
from ._native import ookframe

_ERROR_SIZE = 512


class _Switch(ctypes.Structure):
    """ookframe's struct ookframe_switch."""
    _fields_ = [("address", ctypes.c_uint32), ("unit", ctypes.c_uint8), ("group", ctypes.c_uint8),
                ("on", ctypes.c_uint8), ("dim", ctypes.c_uint8), ("level", ctypes.c_uint8)]


def _library() -> ctypes.CDLL:
    library = ookframe()
    library.ookframe_somfy_command_of.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint),
                                                  ctypes.c_char_p, ctypes.c_size_t]
    library.ookframe_switch_press.argtypes = [ctypes.POINTER(_Switch), ctypes.c_uint, ctypes.c_void_p,
                                              ctypes.c_char_p, ctypes.c_size_t]
    for function in (library.ookframe_somfy_command_of, library.ookframe_switch_press):
        function.restype = ctypes.c_int
    return library


def _whole(name: str, value: object, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ValueError("%s must be a whole number from %d to %d, not %r" % (name, low, high, value))
    return value


def send_somfy(radio, name: str, command: str, frames: int = 3) -> None:
    """Presses the virtual Somfy RTS remote name (made at its first press,
    with a random address): command is up, down, my, prog, my-up, my-down,
    up-down, sun-flag or flag; frames is the first frame and its repeats
    (1 to 256). The rolling code is durable before the frame goes on air.

    >>> radio.send_somfy("living-room", "prog")   # pairing: hold Prog on a paired remote first
    >>> radio.send_somfy("living-room", "down")
    """
    error = ctypes.create_string_buffer(_ERROR_SIZE)
    code = ctypes.c_uint()
    if not isinstance(command, str) or _library().ookframe_somfy_command_of(
            command.encode(), ctypes.byref(code), error, _ERROR_SIZE) != 0:
        raise ValueError(error.value.decode() if error.value else "command must be a str")
    if not isinstance(name, str):
        raise ValueError("name must be a str, not %r" % (name,))
    _whole("frames", frames, 1, 256)
    radio._send(["--somfy", name, "--command", command, "--repeat", str(frames)])


def send_switch(radio, address: int, unit: Union[int, str], command: str = "on", level: int = 0,
                frames: int = 5) -> None:
    """Sends a self-learning switch's press: address of 26 bits, unit 0 to
    15 (the raw value) or "all" (the group), command "on", "off" or "dim"
    with level 0 to 15; frames 1 to 255. To teach a receiver the address,
    put it in learning mode and send "on".

    >>> radio.send_switch(0x1234567, 0, "on")
    >>> radio.send_switch(0x1234567, "all", "off")
    >>> radio.send_switch(0x1234567, 2, "dim", level=8)
    """
    fields = _Switch(_whole("address", address, 0, (1 << 26) - 1), 0, 0, 0, 0, 0)
    if unit == "all":
        fields.group = 1
    else:
        fields.unit = _whole("unit", unit, 0, 15)
    if command not in ("on", "off", "dim"):
        raise ValueError("command must be on, off or dim, not %r" % (command,))
    fields.on = 1 if command == "on" else 0
    fields.dim = 1 if command == "dim" else 0
    fields.level = _whole("level", level, 0, 15)
    _whole("frames", frames, 1, 255)
    us, _ = _frames._durations(lambda out, error, size: _library().ookframe_switch_press(
        ctypes.byref(fields), frames, out, error, size))
    radio._send(["--raw", ",".join("%d" % value for value in us)])
