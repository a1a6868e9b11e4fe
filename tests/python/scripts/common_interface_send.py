# A send script as users of the common Pi 433 MHz package write it, with
# the one import changed (rfm69_ook.compat). Not a test module itself: the
# package's tests run it.
import argparse
import logging

from rfm69_ook.compat import RFDevice

logging.basicConfig(level=logging.INFO)
parser = argparse.ArgumentParser(description='Send a code')
parser.add_argument('code', metavar='CODE', type=int, help='the code, decimal')
parser.add_argument('-g', dest='gpio', type=int, default=17, help="GPIO pin (Default: 17)")
parser.add_argument('-p', dest='pulselength', type=int, default=None, help="Pulselength (Default: 350)")
parser.add_argument('-t', dest='protocol', type=int, default=None, help="Protocol (Default: 1)")
parser.add_argument('-l', dest='length', type=int, default=None, help="Codelength (Default: 24)")
parser.add_argument('-r', dest='repeat', type=int, default=10, help="Repeat cycles (Default: 10)")
args = parser.parse_args()

rfdevice = RFDevice(args.gpio)
rfdevice.enable_tx()
rfdevice.tx_repeat = args.repeat
rfdevice.tx_code(args.code, args.protocol, args.pulselength, args.length)
print(str(args.code) + " sent")
rfdevice.cleanup()
