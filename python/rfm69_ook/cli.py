"""The package's command line, with the options of the common Pi 433 MHz
scripts: send a code, print the codes received.

    python3 -m rfm69_ook send [-g GPIO] [-p PULSELENGTH] [-t PROTOCOL] [-l LENGTH] [-r REPEAT] CODE
    python3 -m rfm69_ook receive [-g GPIO] [--frames N] [--timeout S]

also installed as the commands rfm69-ook-send and rfm69-ook-receive. A bad
option or value is one line on standard error and status 2; a radio that
fails, status 1.
"""
import argparse
import sys
from typing import List, Optional

from . import compat
from .radio import Radio, RadioError

PROGRAM = "rfm69_ook"
EXIT_FAILURE, EXIT_USAGE = 1, 2


def _whole(text: str) -> int:
    """A code as the common scripts take it (decimal), or 0x hex."""
    try:
        return int(text, 16) if text.lower().startswith("0x") else int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a whole number (decimal, or 0x and hex)" % text) from None


def _send_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("code", metavar="CODE", type=_whole, help="the code, decimal or 0x hex")
    parser.add_argument("-g", dest="gpio", type=int, default=17,
                        help="GPIO (taken and not needed: the RFM69 keys its own carrier)")
    parser.add_argument("-p", dest="pulselength", type=int, default=None,
                        help="pulse length in us (default: the protocol's, 350 for protocol 1)")
    parser.add_argument("-t", dest="protocol", type=int, default=1, help="protocol, 1 to 12 (default: 1)")
    parser.add_argument("-l", dest="length", type=int, default=24, help="code length in bits (default: 24)")
    parser.add_argument("-r", dest="repeat", type=int, default=10, help="repeat cycles (default: 10)")


def _receive_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("-g", dest="gpio", type=int, default=24,
                        help="the GPIO wired to the RFM69's DIO2 (default: 24; the radio's own pins "
                             "mean 24)")
    parser.add_argument("--frames", type=int, default=None, help="end after N frames")
    parser.add_argument("--timeout", type=float, default=None,
                        help="end with status 1 when no edge at all comes in S seconds")


def send(arguments: argparse.Namespace) -> None:
    with Radio() as radio:
        radio.send_code(arguments.code, protocol=arguments.protocol, pulse=arguments.pulselength,
                        bits=arguments.length, repeat=arguments.repeat)
    print("%d sent [pulselength %s, protocol %d, %d bits, %d times]"
          % (arguments.code, arguments.pulselength or "of the protocol", arguments.protocol, arguments.length,
             arguments.repeat))


def receive(arguments: argparse.Namespace) -> None:
    try:
        with Radio() as radio:
            for frame in radio.receive(timeout=arguments.timeout, frames=arguments.frames,
                                       dio2=compat.dio2_of(arguments.gpio)):
                if frame.code is not None:
                    pulse = frame.pulse if frame.pulse is not None else frame.data.get("pulse_length")
                    print("%d [pulselength %s, protocol %d]" % (frame.code, pulse, frame.protocol), flush=True)
    except KeyboardInterrupt:
        pass  # Ctrl-C is how a listening run ends: the receiver is in standby


COMMANDS = {"send": (send, _send_options, "send a code"),
            "receive": (receive, _receive_options, "print the codes received")}


def _parser(command: Optional[str]) -> argparse.ArgumentParser:
    if command is not None:
        _, add_options, description = COMMANDS[command]
        parser = argparse.ArgumentParser(prog="rfm69-ook-" + command, description=description.capitalize())
        add_options(parser)
        parser.set_defaults(command=command)
        return parser
    parser = argparse.ArgumentParser(prog="python3 -m " + PROGRAM,
                                     description="Send and receive 433 MHz codes through an RFM69")
    parser.add_argument("--version", action="version", version="%s %s" % (PROGRAM, _version()))
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for name, (_, add_options, description) in COMMANDS.items():
        add_options(commands.add_parser(name, help=description, description=description.capitalize()))
    return parser


def _version() -> str:
    from . import __version__
    return __version__


def main(argv: Optional[List[str]] = None, command: Optional[str] = None) -> int:
    arguments = _parser(command).parse_args(argv)
    try:
        COMMANDS[arguments.command][0](arguments)
    except ValueError as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return EXIT_USAGE
    except RadioError as error:
        print("%s: %s" % (PROGRAM, error.message), file=sys.stderr)
        return EXIT_FAILURE
    return 0


def send_main() -> int:
    return main(command="send")


def receive_main() -> int:
    return main(command="receive")
