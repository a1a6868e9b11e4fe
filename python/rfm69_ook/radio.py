"""The radio, driven from a worker process.

radio_driver ends its process on a chip failure (a poll that runs out of
time, a missing chip): status 255 and the message on standard error. So
the library never runs in the caller's process: a worker
(``python3 -m rfm69_ook._worker``) loads it and executes the requests sent
to it over a pipe; a worker that ends becomes a RadioError carrying the
library's message, and the caller's interpreter goes on.
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from . import _frames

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

# The worker imports this very package: its folder goes first on the path
# as a word of its own (PYTHONPATH would split a folder with a colon).
WORKER_START = ("import runpy, sys; sys.path.insert(0, sys.argv.pop(1)); "
                "runpy.run_module('rfm69_ook._worker', run_name='__main__', alter_sys=True)")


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


def _check_count(name: str, value: int, high: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= high:
        raise ValueError("%s must be 1 to %d, not %r" % (name, high, value))


class Radio:
    """The RFM69 transceiver, brought up by ``radio_init`` in a worker.

    Used as a context manager it is opened on entry and, on every way out
    (exceptions included), put in standby with both indicators off:

    >>> from rfm69_ook import Radio
    >>> with Radio() as radio:
    ...     radio.send(bytes.fromhex("c0ffee42"), 8)
    ...     radio.send_code(1315156, protocol=1, pulse=464)

    ``launcher`` (default: RFM69_OOK_LAUNCHER) is put before the worker and
    the tools, e.g. ``["simboard-run"]`` to run them on the simulated
    board; ``python`` (default: RFM69_OOK_PYTHON, else this interpreter)
    runs the worker.
    """

    def __init__(self, launcher: Optional[Sequence[str]] = None, python: Optional[str] = None) -> None:
        self.launcher = launcher_words(launcher)
        self.python = python or os.environ.get("RFM69_OOK_PYTHON") or sys.executable
        self._worker: Optional[subprocess.Popen] = None
        self._replies: Any = None
        self._stderr: Any = None
        self._trace: Any = None

    # ---- the worker

    def open(self) -> "Radio":
        """Starts the worker and brings the transceiver up (radio_init)."""
        if self._worker is not None:
            return self
        package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        read_end, write_end = os.pipe()
        self._stderr, self._trace = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        try:
            self._worker = subprocess.Popen(
                self.launcher + [self.python, "-c", WORKER_START, package_parent, str(write_end)],
                stdin=subprocess.PIPE, stdout=self._trace, stderr=self._stderr,
                pass_fds=(write_end,))
        except OSError as error:
            os.close(read_end)
            raise RadioError("cannot start the radio worker: %s" % error) from None
        finally:
            os.close(write_end)
        self._replies = os.fdopen(read_end, "r")
        self._request({"op": "open"})
        return self

    def _request(self, request: Dict[str, Any]) -> None:
        if self._worker is None:
            raise RadioError("the radio is not open: use open() or a with block")
        try:
            self._worker.stdin.write((json.dumps(request) + "\n").encode())
            self._worker.stdin.flush()
            reply = self._replies.readline()
        except BrokenPipeError:
            reply = ""
        if reply.startswith("ok"):
            self._trace.truncate(0)
            return
        if reply.startswith("error "):
            self._end_worker()
            raise RadioError(reply[len("error "):].strip())
        raise self._worker_ended()

    def _worker_ended(self) -> Exception:
        """The worker is gone (the library ended it): its status and message."""
        status = self._worker.wait()
        self._stderr.seek(0)
        message = self._stderr.read().decode("utf-8", "replace")
        if not message.strip():
            self._trace.seek(0)
            lines = self._trace.read().decode("utf-8", "replace").strip().splitlines()
            message = lines[-1] if lines else ""
        self._forget_worker()
        return _failure(status, message, "the radio worker")

    def _forget_worker(self) -> None:
        for stream in (self._worker.stdin, self._replies, self._stderr, self._trace):
            stream.close()
        self._worker = None

    def _end_worker(self) -> None:
        try:
            self._worker.stdin.close()
        except BrokenPipeError:
            pass
        self._worker.wait()
        self._forget_worker()

    def close(self) -> None:
        """Standby, both indicators off, and the worker ends. Raises
        RadioError when the library failed on the way."""
        if self._worker is None:
            return
        worker = self._worker
        try:
            worker.stdin.write(b'{"op": "close"}\n')
            worker.stdin.flush()
            worker.stdin.close()
        except BrokenPipeError:
            pass
        status = worker.wait()
        if status != 0:
            raise self._worker_ended()
        self._forget_worker()

    def __enter__(self) -> "Radio":
        return self.open()

    def __exit__(self, *exception: Any) -> None:
        self.close()

    # ---- sending

    def send(self, payload: bytes, count: int = 1) -> None:
        """Sends payload (1 to 32 bytes) count times (1 to 255) back to back
        in one FIFO burst, at the driver's 4.8 kbit/s: exactly its bytes go
        on air (the unlimited packet format), then standby.

        >>> radio.send(b"\\xc0\\xff\\xee\\x42", 8)
        """
        payload = bytes(payload)
        _check_count("payload length", len(payload), _frames.FIFO_FRAME_BYTES)
        _check_count("count", count, _frames.MAX_COPIES)
        self._send_plan(_frames.Plan(_frames.TABLE_BITRATE, (_frames.Burst(payload, count),)), [])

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
        us, ends = _frames.protocol_durations(code, protocol, pulse, bits)
        form = ["--protocol", str(protocol), "--bits", str(bits)]
        form += ["--pulse", str(pulse)] if pulse else []
        self._send_plan(_frames.plan(us, ends, repeat), form + ["--repeat", str(repeat), "%d" % code])

    def send_pulses(self, pulses: PulseSource, repeat: int = 1) -> None:
        """Sends an rtl_433 pulse file (its path, or its text: a str holding
        a line end, or bytes) packet by packet, or one list of signed
        microseconds (positive: carrier on), each repeat times.

        >>> radio.send_pulses("remote.ook", repeat=5)
        >>> radio.send_pulses([464, -1392, 1392, -464, 464, -14400], repeat=3)
        """
        _check_count("repeat", repeat, 65535)
        with tempfile.TemporaryDirectory() as folder:
            if isinstance(pulses, (str, bytes, os.PathLike)):
                path, text, name = self._pulse_file(pulses, folder)
                us, ends = _frames.pulse_text_durations(text, name)
                form = [path]
            else:
                us, ends = _frames.raw_durations(pulses)
                form, name = ["--raw", ",".join("%d" % int(value) for value in pulses)], None
            self._send_plan(_frames.plan(us, ends, repeat, name), ["--repeat", str(repeat)] + form)

    @staticmethod
    def _pulse_file(pulses: Union[str, bytes, "os.PathLike[str]"], folder: str) -> Tuple[str, bytes, str]:
        """(a path of the file for ook_send, its text, its name)."""
        if isinstance(pulses, str) and "\n" not in pulses or isinstance(pulses, os.PathLike):
            path = os.fspath(pulses)
            with open(path, "rb") as file:
                return path, file.read(), path
        text = pulses if isinstance(pulses, bytes) else pulses.encode()
        path = os.path.join(folder, "pulses.ook")
        with open(path, "wb") as file:
            file.write(text)
        return path, text, "the pulse text"

    def _send_plan(self, plan: _frames.Plan, ook_send_form: List[str]) -> None:
        if plan.bursts:
            self._request({"op": "send", "bitrate": plan.bitrate,
                           "bursts": [(burst.data.hex(), burst.count) for burst in plan.bursts]})
        else:
            self._stream(ook_send_form)

    def _stream(self, form: List[str]) -> None:
        """A frame longer than the FIFO holds, or past 255 copies: ook_send
        streams it (the same frame library builds it there)."""
        if self._worker is None:
            raise RadioError("the radio is not open: use open() or a with block")
        program = tool_path("ook_send")
        if program is None:
            raise RadioError("this frame needs ook_send to stream it, and no ook_send was found "
                             "(set RFM69_OOK_SEND or PATH)")
        result = subprocess.run(self.launcher + [program] + form, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise _failure(result.returncode, result.stderr.decode("utf-8", "replace"), "ook_send")

    # ---- receiving

    def receive(self, timeout: Optional[float] = None, frames: Optional[int] = None,
                frequency: Optional[float] = None, dio2: Optional[int] = None) -> Iterator[ReceivedFrame]:
        """Listens with ``ook_receive`` and yields each frame it prints, until
        timeout seconds have passed since the last frame (or since the start,
        when none came: then a RadioError says so) or frames frames came
        (both: whichever first). The sending worker stays idle meanwhile.

        >>> for frame in radio.receive(timeout=10):
        ...     print(frame.protocol, frame.code, frame.bits)
        """
        receiver = Receiver(self.launcher, timeout, frames, frequency, dio2)
        try:
            yield from receiver.frames()
        finally:
            receiver.stop()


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
