#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/.

Run from anywhere; the files are committed, so this only needs running again
when the seeds change. Monitor texts are shaped like the engine's own monitor
output: a header line naming the frame type in angle brackets, CR, the
information text, a NUL at the end of the data.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def field(call):
    raw = call if isinstance(call, bytes) else call.encode()
    return (raw + b"\0" * 10)[:10]


def frame(text, call_from="N0CALL-9", call_to="APRS", port=0, kind=b"U", data_len=None):
    data = text if isinstance(text, bytes) else text.encode()
    length = len(data) if data_len is None else data_len
    header = struct.pack("<i", port) + kind + b"\0\0\0" + field(call_from) + field(call_to)
    return header + struct.pack("<i", length) + struct.pack("<I", 0) + data


BEACON = (" 1:Fm N0CALL-9 To APRS Via WIDE1-1,WIDE2-1 <UI pid=F0 Len=32 PF=0 >[04:23:29]\r"
          "!4903.50N/07201.75W-Test beacon\n\r\0")
I_FRAME = " 1:Fm N0CALL To N0CALL-2 <I R2 S5 pid=F0 Len=12 >[14:03:09]\rHello there\r\nsecond line\r\0"
RR = " 1:Fm N0CALL-2 To N0CALL <RR R3 >[14:03:09]\r\0"
SABM = " 1:Fm N0CALL To N0CALL-2 <SABM P >[14:03:09]\r\0"
XID = " 1:Fm N0CALL To N0CALL-2 <XID P >[14:03:09]\r\0"
NODES = " 1:Fm N0CALL-1 To NODES <UI pid=CF Len=20 >[14:03:09]\r\xffNODE1 table\r\0"
AMBIGUOUS = (" 1:Fm N0CALL-7 To APZ123 Via WIDE2-2 <UI pid=F0 Len=30 >[14:03:09]\r"
             "=4903.  N/07201.  W-ambiguous\r\0")
THIRD_PARTY = (" 1:Fm N0CALL-5 To APRS Via TCPIP*,qAC <UI pid=F0 Len=28 >[14:03:09]\r"
               "}N0CALL-3>APRS,TCPIP*:!4903.50N/07201.75W-\r\0")

STREAM = {
    "beacon": b"\x00\x00" + frame(BEACON),
    "beacon_debug": b"\x04\x00" + frame(BEACON),
    "beacon_mycall_byte_reads": b"\x50\x06N0CALL" + frame(BEACON),
    "connected_session": b"\x00\x00" + frame(SABM, "N0CALL", "N0CALL-2")
    + frame(I_FRAME, "N0CALL", "N0CALL-2") + frame(RR, "N0CALL-2", "N0CALL")
    + frame(XID, "N0CALL", "N0CALL-2"),
    "ui_only_mixed": b"\x08\x00" + frame(I_FRAME, "N0CALL", "N0CALL-2") + frame(BEACON),
    "nodes_and_other_port": b"\x00\x00" + frame(NODES, "N0CALL-1", "NODES")
    + frame(BEACON, port=1),
    "ambiguous_and_relayed": b"\x80\x00" + frame(AMBIGUOUS, "N0CALL-7", "APZ123")
    + frame(THIRD_PARTY, "N0CALL-5"),
    # A line split over two frames of the same link.
    "split_line": b"\x00\x00" + frame(" 1:Fm N0CALL-9 To APRS <UI pid=F0 Len=9 >[14:03:09]\rpart",
                                      "N0CALL-9") + frame(" one\r\0", "N0CALL-9"),
    "hostile_callsigns": b"\x04\x00" + frame(BEACON, b"N0\x1b[2J\x7f\xc2\x9b", b"\xff\xfe\xc0\xafAPRS")
    + frame(BEACON, b"\xe2\x82", b"\xf0\x9f\x98\x80AB"),
    "negative_length": b"\x00\x00" + frame("", data_len=-1) + frame(BEACON),
    "empty_frames": b"\x00\x00" + frame("", kind=b"m") + frame("", kind=b"K") + frame(RR, "N0CALL-2", "N0CALL"),
    "partial_tail": b"\xc0\x00" + frame(BEACON) + frame(BEACON)[:50],
}

POSITION = {
    "plain": "!4903.50N/07201.75W-Test beacon",
    "lower_hemispheres": "=4903.50s/07201.75w-",
    "ambiguous": "!49  .  N/07201.7 W-",
    "bounds": "!9959.99N/99959.99E-",
    "alternate_table": "!4903.50N\\07201.75W-",
    "overlay": "!4903.50N107201.75W-",
    "two_positions": "!4903.50N/07201.75W and !1234.56S/12345.67E",
    "relayed": "}N0CALL-3>APRS,TCPIP*:!4903.50N/07201.75W-",
    "monitor_text": BEACON.rstrip("\0"),
    "near_miss": "!4903.50N/0720.75W- 4903.50X/07201.75W 490.350N/07201.75W",
}

CALLSIGN = {
    "plain": field("N0CALL-9"),
    "full": b"N0CALL-15X",
    "empty": b"\0" * 10,
    "after_nul": b"AB\0CD\0\0\0\0\0\0",
    "invalid": b"\xff\xfe\xc0\xaf\xe0\x80\x80\xed\xa0\x80",
    "truncated_at_end": b"N0CALL\xf0\x9f\x98",
    "controls": b"N0\x1b[2J\x7f\xc2\x9b\0",
    "emoji": b"\xf0\x9f\x98\x80N0C\xc3\xa9",
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, content in seeds.items():
        data = content if isinstance(content, bytes) else content.encode()
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


write("stream", STREAM)
write("position", POSITION)
write("callsign", CALLSIGN)
