"""rfm69_ook: OOK remote-control frames through an RFM69 on a Raspberry Pi.

>>> from rfm69_ook import Radio
>>> with Radio() as radio:
...     radio.send_code(1315156, protocol=1)

The driver library runs in a worker process, so that a chip failure, which
ends the library's process, is a RadioError here. rfm69_ook.compat offers
the RFDevice interface of the common Pi 433 MHz scripts.
"""
from .radio import Radio, RadioError, ReceivedFrame

__all__ = ["Radio", "RadioError", "ReceivedFrame"]
__version__ = "1.0.0"
