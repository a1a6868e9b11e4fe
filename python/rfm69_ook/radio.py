"""The radio, through the radio service ook_radiod.

radio_driver ends its process on a chip failure (a poll that runs out of
time, a missing chip): status 255 and the message on standard error. So
the library never runs in the caller's process: the service holds the
chip, and a Radio is its client. When no service runs, the Radio starts
one of its own for as long as it is open; a service that ends becomes a
RadioError carrying its message, and the caller's interpreter goes on.
"""
import json
import os
import shlex
import shutil
import stat
import subprocess
import tempfile
import time
from dataclasses import dataclass
from typing import Any, Dict, Iterator, List, Optional, Sequence, Union

from . import _families, _frames, _service

FATAL_STATUS = 255
USAGE_STATUS = 2
PulseSource = Union[str, bytes, "os.PathLike[str]", Sequence[int]]


class RadioError(Exception):
    """The radio failed: the library ended its worker (status 255) with
    ``message``, or a helper program could not run.

    >>> try:
    ...     radio.send(b"\\x01", 1)
    ... except RadioError as error:
    ...     print(error.message)   # e.g. the driver's poll failure
    """

    def __init__(self, message: str, status: Optional[int] = None) -> None:
        super().__init__(message)
        self.message = message
        self.status = status


@dataclass(frozen=True)
class ReceivedFrame:
    """One frame as ``ook_receive`` prints it: ``data`` is its JSON object
    (the schema in docs/receiving.md); ``code``, ``protocol``, ``bits`` and
    ``pulse`` (its ``pulse_length``) are the recognised pulse-length code,
    None when no protocol matched."""
    data: Dict[str, Any]
    code: Optional[int] = None
    protocol: Optional[int] = None
    bits: Optional[int] = None
    pulse: Optional[int] = None

    @classmethod
    def from_json(cls, data: Dict[str, Any]) -> "ReceivedFrame":
        return cls(data, *(data.get(key) for key in ("code", "protocol", "bits", "pulse_length")))


def launcher_words(launcher: Optional[Sequence[str]]) -> List[str]:
    """The words put before every program the package starts: the argument,
    else RFM69_OOK_LAUNCHER split as a shell would (never run by one)."""
    if launcher is not None:
        return list(launcher)
    return shlex.split(os.environ.get("RFM69_OOK_LAUNCHER", ""))


TOOL_VARIABLES = {"ook_send": "RFM69_OOK_SEND", "ook_receive": "RFM69_OOK_RECEIVE"}


def tool_path(name: str) -> Optional[str]:
    """ook_send or ook_receive: the file its variable names, else on PATH."""
    return os.environ.get(TOOL_VARIABLES[name]) or shutil.which(name)


def _failure(status: int, stderr: str, program: str) -> Exception:
    message = stderr.strip() or "%s ended with status %d" % (program, status)
    if status == USAGE_STATUS:
        return ValueError(message)
    if status < 0:
        return RadioError("%s ended by signal %d" % (program, -status), status)
    return RadioError(message, status)


def _read_pulse_file(path: str) -> bytes:
    """A regular file's bytes, one past the frame library's bound at most
    (it refuses what is longer); opened without waiting for a FIFO's writer."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    with os.fdopen(descriptor, "rb") as file:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise ValueError("cannot read %s: not a regular file" % path)
        os.set_blocking(descriptor, True)
        return file.read(_frames.pulse_text_limit() + 1)


def _check_count(name: str, value: int, high: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= high:
        raise ValueError("%s must be 1 to %d, not %r" % (name, high, value))


class Radio:
    """The RFM69 transceiver, through the radio service.

    Used as a context manager it is opened on entry and, on every way out
    (exceptions included), closed: a service of its own then ends, leaving
    the chip in standby with both indicators off:

    >>> from rfm69_ook import Radio
    >>> with Radio() as radio:
    ...     radio.send(bytes.fromhex("c0ffee42"), 8)
    ...     radio.send_code(1315156, protocol=1, pulse=464)

    ``launcher`` (default: RFM69_OOK_LAUNCHER) is put before the service it
    starts and the tools, e.g. ``["simboard-run"]`` to run them on the
    simulated board. ``python`` is kept for callers of earlier versions and
    no longer used.
    """

    def __init__(self, launcher: Optional[Sequence[str]] = None, python: Optional[str] = None) -> None:
        self.launcher = launcher_words(launcher)
        self.python = python
        self._connection: Optional[_service.Connection] = None
        self._own: Optional[_service.OwnService] = None

    # ---- the service

    def open(self) -> "Radio":
        """Connects to the running service, else starts one of its own
        (which brings the transceiver up)."""
        if self._connection is not None:
            return self
        try:
            self._connection = _service.connect_running()
            if self._connection is None:
                self._own = _service.OwnService(self.launcher)
                self._connection = self._connect_own()
        except _service.ServiceError as error:
            self._own = None
            raise RadioError(error.message, error.status) from None
        return self

    def _connect_own(self) -> _service.Connection:
        """Another program may have started a service meanwhile: the one
        that holds the lock is then the one to use."""
        try:
            return self._own.connect()
        except _service.ServiceError as error:
            running = _service.connect_running() if error.status == 1 else None
            if running is None:
                raise
            self._own = None
            return running

    def _request(self, op: str, **members: Any) -> Dict[str, Any]:
        if self._connection is None:
            raise RadioError("the radio is not open: use open() or a with block")
        try:
            reply = self._connection.request(op, **members)
        except _service.ServiceError as error:
            raise self._service_ended(error) from None
        if not reply.get("ok"):
            message = reply.get("error", "the radio service refused")
            if reply.get("reason") == "request":
                raise ValueError(message)
            raise RadioError(message)
        return reply

    def _service_ended(self, error: "_service.ServiceError") -> RadioError:
        """The connection closed: a service of its own says why it ended."""
        self._connection.close()
        self._connection = None
        own, self._own = self._own, None
        if own is not None:
            own.process.wait()
            ended = own.ended()
            return RadioError(ended.message, ended.status)
        return RadioError(error.message, error.status)

    def close(self) -> None:
        """Leaves the service; a service of its own ends (standby, both
        indicators off). Raises RadioError when it failed on the way."""
        if self._connection is not None:
            self._connection.close()
            self._connection = None
        own, self._own = self._own, None
        failure = own.stop() if own is not None else None
        if failure is not None:
            raise RadioError(failure.message, failure.status)

    def status(self) -> Dict[str, Any]:
        """The service's status reply: its queue, clients and each band's
        air time in the last hour (docs/radio-service.md)."""
        return self._request("status")

    def __enter__(self) -> "Radio":
        return self.open()

    def __exit__(self, *exception: Any) -> None:
        self.close()

    # ---- sending

    send_somfy, send_switch = _families.send_somfy, _families.send_switch

    def send(self, payload: bytes, count: int = 1) -> None:
        """Sends payload (1 to 32 bytes) count times (1 to 255) back to back,
        at the driver's 4.8 kbit/s: exactly its bytes go on air (the
        unlimited packet format), then standby.

        >>> radio.send(b"\\xc0\\xff\\xee\\x42", 8)
        """
        payload = bytes(payload)
        _check_count("payload length", len(payload), _frames.FIFO_FRAME_BYTES)
        _check_count("count", count, _frames.MAX_COPIES)
        self._send([payload.hex(), str(count)])

    def send_code(self, code: int, protocol: int = 1, pulse: Optional[int] = None, bits: int = 24,
                  repeat: int = 10) -> None:
        """Sends a code of the pulse-length protocols (1 to 12; 1 is PT2262
        and EV1527 at 350 us) repeat times: its bits most significant
        first, then the sync. pulse overrides the protocol's pulse length.

        >>> radio.send_code(1315156)                 # protocol 1, 24 bits, 10 times
        >>> radio.send_code(0x5A3C96, pulse=464, repeat=5)
        """
        _check_count("repeat", repeat, 65535)
        if isinstance(code, bool) or not isinstance(code, int) or code < 0:
            raise ValueError("code must be a whole number, 0 or more, not %r" % (code,))
        if code >= 1 << 64:  # the frame library's code is 64 bits: never cut it
            raise ValueError("code %d is more than 64 bits" % code)
        _frames.protocol_durations(code, protocol, pulse, bits)  # the frame library's reason, before the radio
        form = ["--protocol", str(protocol), "--bits", str(bits)]
        form += ["--pulse", str(pulse)] if pulse else []
        self._send(form + ["--repeat", str(repeat), "%d" % code])

    def send_pulses(self, pulses: PulseSource, repeat: int = 1) -> None:
        """Sends an rtl_433 pulse file (its path, or its text: a str holding
        a line end, or bytes) packet by packet, or one list of signed
        microseconds (positive: carrier on), each repeat times.

        >>> radio.send_pulses("remote.ook", repeat=5)
        >>> radio.send_pulses([464, -1392, 1392, -464, 464, -14400], repeat=3)
        """
        _check_count("repeat", repeat, 65535)
        if isinstance(pulses, (str, bytes, os.PathLike)):
            text, name = self._pulse_text(pulses)
            _frames.pulse_text_durations(text, name)
            self._send(["--repeat", str(repeat), "--", name], pulse_text=text.decode("utf-8", "replace"))
        else:
            _frames.raw_durations(pulses)
            self._send(["--repeat", str(repeat), "--raw", ",".join("%d" % int(value) for value in pulses)])

    @staticmethod
    def _pulse_text(pulses: Union[str, bytes, "os.PathLike[str]"]) -> "tuple[bytes, str]":
        """(the pulse file's text, its name for messages, ending in .ook)."""
        if isinstance(pulses, str) and "\n" not in pulses or isinstance(pulses, os.PathLike):
            path = os.fspath(pulses)
            return _read_pulse_file(path), path if path.endswith(".ook") else path + ".ook"
        return (pulses if isinstance(pulses, bytes) else pulses.encode()), "pulse-text.ook"

    def _send(self, args: List[str], **members: Any) -> None:
        self._request("send", args=args, **members)

    # ---- receiving

    def receive(self, timeout: Optional[float] = None, frames: Optional[int] = None,
                frequency: Optional[float] = None, dio2: Optional[int] = None) -> Iterator[ReceivedFrame]:
        """Listens through the service and yields each frame heard, as
        ``ook_receive`` prints it, until timeout seconds have passed since
        the last frame (or since the start, when none came: then a
        RadioError says so) or frames frames came (both: whichever first).
        A send meanwhile pauses the listening without a reset.

        >>> for frame in radio.receive(timeout=10):
        ...     print(frame.protocol, frame.code, frame.bits)
        """
        args: List[str] = []
        for name, value in (("--frequency", frequency), ("--dio2", dio2)):
            if value is not None:
                args += [name, str(value)]
        self._request("subscribe", args=args)
        try:
            yield from self._frames_heard(timeout, frames)
        finally:
            if self._connection is not None:
                try:
                    self._connection.request("unsubscribe")
                except _service.ServiceError:
                    pass

    def _frames_heard(self, timeout: Optional[float], frames: Optional[int]) -> Iterator[ReceivedFrame]:
        count, last = 0, time.monotonic()
        while frames is None or count < frames:
            wait = None if timeout is None else last + timeout - time.monotonic()
            if wait is not None and wait <= 0:
                break
            try:
                message = self._connection.next_frame(wait)
            except _service.ServiceError as error:
                raise self._service_ended(error) if "closed the connection" in error.message \
                    else RadioError(error.message) from None
            if message is not None:
                count, last = count + 1, time.monotonic()
                yield ReceivedFrame.from_json(message["frame"])
        if count == 0 and timeout is not None:
            raise RadioError("no frame heard in %.3f s: check the wire from the module's DIO2, the "
                             "frequency and the threshold" % timeout)


class Receiver:
    """One run of ook_receive, which any thread may stop."""

    def __init__(self, launcher: List[str], timeout: Optional[float], frames: Optional[int],
                 frequency: Optional[float], dio2: Optional[int]) -> None:
        program = tool_path("ook_receive")
        if program is None:
            raise RadioError("receiving needs ook_receive, and none was found "
                             "(set RFM69_OOK_RECEIVE or PATH)")
        options: List[str] = []
        for name, value in (("--timeout", timeout), ("--frames", frames),
                            ("--frequency", frequency), ("--dio2", dio2)):
            if value is not None:
                options += [name, str(value)]
        self._stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(launcher + [program] + options, stdout=subprocess.PIPE,
                                        stderr=self._stderr)

    def frames(self) -> Iterator[ReceivedFrame]:
        for line in self.process.stdout:  # JSON lines alone, of any length
            if line.strip():
                yield ReceivedFrame.from_json(json.loads(line))
        status = self.process.wait()
        if status not in (0, -15):
            self._stderr.seek(0)
            raise _failure(status, self._stderr.read().decode("utf-8", "replace"), "ook_receive")

    def stop(self) -> None:
        """Ends the run (the tool returns to standby on SIGTERM)."""
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.process.stdout.close()
        self._stderr.close()
