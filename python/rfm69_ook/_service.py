"""The radio service ook_radiod as the package talks to it: JSON lines over
its Unix socket (docs/radio-service.md in the source tree).

The socket: RFM69_OOK_SOCKET, else the system's /run/rfm69-ook/radio.sock,
then (for a user who is not root) $XDG_RUNTIME_DIR/rfm69-ook/radio.sock.
When none answers, the package starts a service of its own on the place a
service of this user would take, so that its lock is the one every other
program takes too; that service ends when the package closes it, or once
the descriptor it watches closes with the caller.
"""
import json
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
from typing import Any, Dict, List, Optional, Sequence

PROTOCOL_VERSION = 1
SYSTEM_SOCKET = "/run/rfm69-ook/radio.sock"
START_LIMIT_S = 600.0  # a slow emulator's start; a hang's guard only


class ServiceError(Exception):
    """The service could not be reached, or ended: message and, for a
    service of the package's own, its exit status."""

    def __init__(self, message: str, status: Optional[int] = None) -> None:
        super().__init__(message)
        self.message = message
        self.status = status


def _given_socket() -> Optional[str]:
    return os.environ.get("RFM69_OOK_SOCKET") or None


def _user_socket() -> str:
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/"):
        return os.path.join(runtime, "rfm69-ook", "radio.sock")
    return "/tmp/rfm69-ook-%d/radio.sock" % os.getuid()


def client_sockets() -> List[str]:
    given = _given_socket()
    if given:
        return [given]
    return [SYSTEM_SOCKET] + ([] if os.geteuid() == 0 else [_user_socket()])


def own_socket() -> str:
    return _given_socket() or (SYSTEM_SOCKET if os.geteuid() == 0 else _user_socket())


def service_program() -> Optional[str]:
    return os.environ.get("RFM69_OOK_RADIOD") or shutil.which("ook_radiod")


class Connection:
    """One connection: requests answered in turn, frames kept aside."""

    def __init__(self, path: str) -> None:
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._socket.connect(path)
        except OSError:
            self._socket.close()
            raise
        self._buffer = b""
        self._next_id = 1
        self.frames: List[Dict[str, Any]] = []
        greeting = self._read(START_LIMIT_S) or {}
        if greeting.get("v") != PROTOCOL_VERSION or "hello" not in greeting:
            self.close()
            raise ServiceError("the radio service at %s speaks another protocol: %r" % (path, greeting))
        self.pid = greeting.get("pid")

    def _read(self, wait_s: Optional[float] = None) -> Optional[Dict[str, Any]]:
        """The next line, or None when none came in wait_s (None: no limit)."""
        deadline = None if wait_s is None else time.monotonic() + wait_s
        while b"\n" not in self._buffer:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            if not select.select([self._socket], [], [], left)[0]:
                return None
            try:
                chunk = self._socket.recv(65536)
            except OSError as error:
                raise ServiceError("reading from the radio service failed: %s" % error) from None
            if not chunk:
                raise ServiceError("the radio service closed the connection (it ended)")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line)

    def request(self, op: str, **members: Any) -> Dict[str, Any]:
        """The reply to one request; frames heard meanwhile go to frames."""
        number = self._next_id
        self._next_id += 1
        line = dict(v=PROTOCOL_VERSION, id=number, op=op, **members)
        try:
            self._socket.sendall((json.dumps(line) + "\n").encode())
        except OSError:
            raise ServiceError("the radio service closed the connection (it ended)") from None
        while True:
            message = self._read()
            assert message is not None
            if "frame" in message:
                self.frames.append(message)
            elif message.get("id") == number:
                return message

    def next_frame(self, wait_s: Optional[float]) -> Optional[Dict[str, Any]]:
        """The next frame heard, or None when none came in wait_s (None: no
        limit). ServiceError when the listening failed or the service ended."""
        while not self.frames:
            message = self._read(wait_s)
            if message is None:
                return None
            if "receive_error" in message:
                raise ServiceError(message["receive_error"])
            if "frame" in message:
                self.frames.append(message)
        return self.frames.pop(0)

    def close(self) -> None:
        self._socket.close()


def connect_running() -> Optional[Connection]:
    """A connection to the service that runs, or None."""
    for path in client_sockets():
        try:
            return Connection(path)
        except (FileNotFoundError, ConnectionRefusedError):
            continue
    return None


class OwnService:
    """A service started by the package, on its board when a launcher says."""

    def __init__(self, launcher: Sequence[str]) -> None:
        program = service_program()
        if program is None:
            raise ServiceError("no radio service runs, and no ook_radiod was found to start one "
                               "(set RFM69_OOK_RADIOD or PATH)")
        if not os.access(program, os.X_OK):
            raise ServiceError("no radio service runs, and %s cannot be run to start one" % program)
        self.path = own_socket()
        os.makedirs(os.path.dirname(self.path), mode=0o755, exist_ok=True)
        self._stderr = tempfile.TemporaryFile()
        self._trace = tempfile.TemporaryFile()
        # The service ends once this pipe closes: with close(), or with the
        # caller, however it ends. In a session of its own, a signal to the
        # caller's process group (^C, a hang-up) reaches the caller alone,
        # and the service finishes the frame on air, then ends in standby.
        read_end, self._keep = os.pipe()
        try:
            self.process = subprocess.Popen(
                list(launcher) + [program, "--socket", self.path, "--end-with-fd", str(read_end)],
                stdin=subprocess.DEVNULL, stdout=self._trace, stderr=self._stderr, pass_fds=(read_end,),
                start_new_session=True)
        except OSError as error:
            os.close(self._keep)
            raise ServiceError("cannot start the radio service: %s" % error) from None
        finally:
            os.close(read_end)

    def connect(self) -> Connection:
        """Waits for the service to listen; ServiceError when it ended first."""
        started = time.monotonic()
        while time.monotonic() - started < START_LIMIT_S:
            if self.process.poll() is not None:
                raise self.ended()
            try:
                return Connection(self.path)
            except (FileNotFoundError, ConnectionRefusedError):
                time.sleep(0.01)
        self.stop()
        raise ServiceError("the radio service did not listen on %s" % self.path)

    def ended(self) -> ServiceError:
        """Why the service ended: its message, else its trace's last line."""
        status = self.process.wait()
        self._stderr.seek(0)
        message = self._stderr.read().decode("utf-8", "replace").strip()
        if message.startswith("ook_radiod: "):
            message = message[len("ook_radiod: "):]
        signal_number = -status if status < 0 else status - 128 if status > 128 and status != 255 else 0
        if signal_number:
            message = "the radio service ended by signal %d" % signal_number
        if not message:
            self._trace.seek(0)
            lines = self._trace.read().decode("utf-8", "replace").strip().splitlines()
            message = lines[-1] if lines else "the radio service ended with status %d" % status
        self._forget()
        return ServiceError(message, status)

    def stop(self) -> Optional[ServiceError]:
        """Ends the service (standby, indicators off); its failure, if any."""
        os.close(self._keep)
        self._keep = -1
        status = self.process.wait()
        if status not in (0, -15, 143):
            return self.ended()
        self._forget()
        return None

    def _forget(self) -> None:
        if self._keep >= 0:
            os.close(self._keep)
            self._keep = -1
        self._stderr.close()
        self._trace.close()
