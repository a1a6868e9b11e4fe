"""The three kinds of remote that bench/sensitivity.py synthesises, each with
the rtl_433 decoder that judges it. Every kind sends a 24-bit code, most
significant bit first, ten times a press:

- pwm: pulse width, protocol 1's shape (the EV1527 kind): a short time of
  464 us, a 0 one short on and three off, a 1 three on and one off, a sync of
  one on and 31 off. Judged by rtl_433's decoder 30 (Generic-Remote).
- ppm: pulse position: 500 us pulses, a 1000 us gap a 0, a 2000 us gap a 1,
  a closing pulse and 4 ms between copies. Judged by the flex decoder PPM.
- manchester: 500 us half-bits, a 1 on then off, a 0 off then on, a leading
  0 bit before the code (the form rtl_433's OOK_MC_ZEROBIT reads), 5 ms
  between copies. Judged by the flex decoder MANCHESTER.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import ev1527_iq  # noqa: E402

BITS = 24
COPIES = 10


def code_bits(code):
    return [(code >> bit) & 1 for bit in range(BITS - 1, -1, -1)]


def pwm_pairs(code):
    return ev1527_iq.pulses(code, 464, COPIES)


def ppm_pairs(code):
    copy = [(500, 2000 if bit else 1000) for bit in code_bits(code)] + [(500, 4000)]
    return copy * COPIES


def manchester_pairs(code, half_us=500, copy_gap_us=5000):
    halves = []
    for bit in [0] + code_bits(code):
        halves += [1, 0] if bit else [0, 1]
    pairs = []  # [on, off]; the leading 0's first half is silence, before the copy starts
    for index, level in enumerate(halves):
        if level and (index == 0 or not halves[index - 1]):
            pairs.append([half_us, 0])
        elif level:
            pairs[-1][0] += half_us
        elif pairs:
            pairs[-1][1] += half_us
    pairs[-1][1] += copy_gap_us
    return [tuple(pair) for pair in pairs] * COPIES


def generic_remote_codes(messages):
    return {m["id"] << 8 | m["cmd"] for m in messages if m.get("model") == "Generic-Remote"}


def row_codes(length, lead_bits=0):
    """The codes of a flex decoder's rows of length bits: a row's value past
    lead_bits fixed 0 bits."""
    def codes(messages):
        found = set()
        for message in messages:
            for row in message.get("rows", []):
                if row["len"] == length and row["data"]:
                    value = int(row["data"], 16) >> (4 * len(row["data"]) - length)
                    if value >> BITS == 0:
                        found.add(value)
        return found
    return codes


class Kind:
    def __init__(self, name, title, pairs, decoder, decoder_text, codes):
        self.name = name
        self.title = title
        self.pairs = pairs              # code -> (on, off) pairs in microseconds, a whole press
        self.decoder = decoder          # rtl_433's arguments that choose the decoder
        self.decoder_text = decoder_text
        self.codes = codes              # rtl_433's JSON messages -> the codes decoded


PPM_SPEC = "n=PPM,m=OOK_PPM,s=1000,l=2000,g=3000,r=6000"
MANCHESTER_SPEC = "n=MANCHESTER,m=OOK_MC_ZEROBIT,s=500,l=1000,r=3000"
KINDS = [
    Kind("pwm", "PWM", pwm_pairs, ["-R", "30"], "`-R 30` (Generic-Remote)", generic_remote_codes),
    Kind("ppm", "PPM", ppm_pairs, ["-R", "0", "-X", PPM_SPEC], "`-X '%s'`" % PPM_SPEC, row_codes(BITS)),
    Kind("manchester", "Manchester", manchester_pairs, ["-R", "0", "-X", MANCHESTER_SPEC],
         "`-X '%s'`" % MANCHESTER_SPEC, row_codes(BITS + 1)),
]
