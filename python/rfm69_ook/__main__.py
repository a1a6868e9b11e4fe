"""python3 -m rfm69_ook send|receive ...: the package's command line."""
import sys

from .cli import main

sys.exit(main())
