"""A small MQTT 3.1.1 client over a socket, for the bridge's tests: connect,
publish at QoS 0 or 1 (waiting for every PUBACK), subscribe and collect
what arrives in a thread. Only the packets the tests need."""
import socket
import struct
import threading
import time


def _length(n):
    out = bytearray()
    while True:
        byte, n = n % 128, n // 128
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def _string(text):
    data = text.encode() if isinstance(text, str) else text
    return struct.pack(">H", len(data)) + data


class Client:
    def __init__(self, port, client_id="test"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.messages = []
        self.lock = threading.Condition()
        self.acked = set()
        self.next_id = 1
        # Keep alive 0: the client sends no PINGREQ, and a test that watches
        # in silence for over 1.5 times a keep-alive would be cut off.
        self._send(0x10, _string("MQTT") + bytes([4, 0x02]) + struct.pack(">H", 0) + _string(client_id))
        kind, _ = self._read_packet()
        assert kind >> 4 == 2, "no CONNACK"
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()

    def _send(self, header, body):
        self.sock.sendall(bytes([header]) + _length(len(body)) + body)

    def _read_exact(self, n):
        data = bytearray()
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise EOFError
            data.extend(part)
        return bytes(data)

    def _read_packet(self):
        header = self._read_exact(1)[0]
        length, shift = 0, 0
        while True:
            byte = self._read_exact(1)[0]
            length |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                break
        return header, self._read_exact(length)

    def _read_loop(self):
        self.sock.settimeout(None)
        try:
            while True:
                header, body = self._read_packet()
                kind = header >> 4
                if kind == 3:
                    topic_length = struct.unpack(">H", body[:2])[0]
                    topic = body[2:2 + topic_length].decode()
                    rest = body[2 + topic_length:]
                    if (header >> 1) & 3:
                        self._send(0x40, rest[:2])
                        rest = rest[2:]
                    with self.lock:
                        self.messages.append((topic, rest, bool(header & 1)))
                        self.lock.notify_all()
                elif kind in (4, 9):
                    with self.lock:
                        self.acked.add(struct.unpack(">H", body[:2])[0])
                        self.lock.notify_all()
        except (EOFError, OSError):
            pass

    def _packet_id(self):
        packet_id = self.next_id
        self.next_id = self.next_id % 65535 + 1
        return packet_id

    def subscribe(self, topic):
        packet_id = self._packet_id()
        self._send(0x82, struct.pack(">H", packet_id) + _string(topic) + bytes([1]))
        self.wait(lambda: packet_id in self.acked)

    def publish(self, topic, payload, qos=1, retain=False):
        data = payload.encode() if isinstance(payload, str) else payload
        if qos == 0:
            self._send(0x30 | retain, _string(topic) + data)
            return None
        packet_id = self._packet_id()
        with self.lock:
            self.acked.discard(packet_id)
        self._send(0x32 | retain, _string(topic) + struct.pack(">H", packet_id) + data)
        return packet_id

    def publish_all(self, topic, payloads):
        """Publishes each at QoS 1 and waits until the broker has them all."""
        ids = [self.publish(topic, payload) for payload in payloads]
        self.wait(lambda: all(i in self.acked for i in ids))

    def wait(self, predicate, timeout=300):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    heard = {}
                    for name, _, _ in self.messages:
                        heard[name] = heard.get(name, 0) + 1
                    raise AssertionError("waited %d s in vain; heard %s" % (
                        timeout, ", ".join("%s %d times" % item for item in heard.items()) or "nothing"))
                self.lock.wait(min(left, 1))

    def on(self, topic):
        with self.lock:
            return [payload for name, payload, _ in self.messages if name == topic]

    def close(self):
        try:
            self._send(0xE0, b"")
            self.sock.close()
        except OSError:
            pass
