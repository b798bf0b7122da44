#!/usr/bin/env python3
"""Writes the seed corpus of the KISS fuzz target into fuzz/corpus/kiss/.

Run from anywhere; the files are committed, so this only needs running again
when the seeds change. Each seed is one option byte (low nibble: KISS port,
high nibble: read size) and a KISS byte stream: frames of every kind, from a
TNC that is well behaved and from one that is not.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD


def addr(call, ssid=0, c=False, last=False):
    raw = bytes(ch << 1 for ch in call.ljust(6).encode())
    return raw + bytes([0x60 | (ssid << 1) | (0x80 if c else 0) | (1 if last else 0)])


def header(digis=(), dst=("APRS", 0), src=("N0CALL", 9), dst_c=True, src_c=False):
    out = addr(dst[0], dst[1], dst_c) + addr(src[0], src[1], src_c, not digis)
    for i, (call, ssid) in enumerate(digis):
        out += addr(call, ssid, False, i == len(digis) - 1)
    return out


def kiss(frame, port=0, command=0):
    body = bytes([port << 4 | command]) + frame
    body = body.replace(bytes([FESC]), bytes([FESC, TFESC])).replace(bytes([FEND]), bytes([FESC, TFEND]))
    return bytes([FEND]) + body + bytes([FEND])


UI = header([("WIDE1", 1), ("WIDE2", 1)]) + b"\x03\xf0!4903.50N/07201.75W-Test beacon"
SEEDS = {
    "ui": (0x00, kiss(UI)),
    "ui_port_5_byte_reads": (0x15, kiss(UI, 5)),
    "eight_digis": (0x00, kiss(header([("D%d" % i, i) for i in range(8)]) + b"\x03\xf0x")),
    "i_frame": (0x30, kiss(header(dst_c=True) + b"\x54\xf0hello")),
    "i_modulo_128": (0x00, kiss(header() + b"\x02\xf0\xf0abc")),
    "s_frames": (0x20, b"".join(kiss(header(dst_c=False, src_c=True) + bytes([c]))
                                for c in (0x01, 0x05, 0x09, 0x0D, 0xF1))),
    "srej_modulo_128": (0x00, kiss(header() + b"\x0d\xaa\xbb")),
    "u_frames": (0x40, b"".join(kiss(header() + bytes([c]) + b"i")
                                for c in (0x6F, 0x2F, 0x43, 0x0F, 0x63, 0x87, 0xAF, 0xE3, 0x27))),
    "every_info_byte": (0x00, kiss(header() + b"\x03\xf0" + bytes(range(256)))),
    "escapes": (0x10, kiss(header() + b"\x03\xf0\xc0\xdb\xc0\xdb")),
    "non_data_commands": (0x00, kiss(b"\x32", 0, 1) + kiss(b"", 0, 0x0F)[:-1] + bytes([0xFF, FEND]) + kiss(UI)),
    "other_port": (0x01, kiss(UI, 0) + kiss(UI, 1)),
    "port_12_escaped_command": (0x0C, kiss(UI, 12)),
    "bad_escape": (0x00, bytes([FEND, 0, 0x82, FESC, 0x41, 0x42, FEND]) + kiss(UI)),
    "lone_fesc": (0x00, bytes([FEND, 0, 0x82, FESC, FEND]) + kiss(UI)),
    "junk_first": (0x70, b"\x00\x11garbage" + kiss(UI)),
    "empty_frames": (0x00, bytes([FEND] * 5) + bytes([FEND, 0, FEND]) + kiss(UI)),
    "too_long": (0xE0, bytes([FEND, 0]) + b"\x88" * 4200 + bytes([FEND]) + kiss(UI)),
    "no_end_bit": (0x00, kiss(b"\x88" * 80) + kiss(UI)),
    "short": (0x00, kiss(UI[:14]) + kiss(UI[:15])),
}


def main():
    out_dir = os.path.join(HERE, "corpus", "kiss")
    os.makedirs(out_dir, exist_ok=True)
    for name, (option, stream) in SEEDS.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(bytes([option]) + stream)


if __name__ == "__main__":
    main()
