"""AGWPE monitor records for the bench scripts that play a fake engine."""


def monitor_frame(call_from, text):
    """A 'U' monitor record from `call_from` to APRS on channel 0 whose
    information is `text`, as Direwolf writes one."""
    data = (" 1:Fm %s To APRS <UI pid=F0 Len=%d >[00:00:00]\r%s\r"
            % (call_from, len(text), text)).encode() + b"\0"
    header = bytearray(36)
    header[4] = ord("U")
    header[8:8 + len(call_from)] = call_from.encode()
    header[18:22] = b"APRS"
    header[28:32] = len(data).to_bytes(4, "little")
    return bytes(header) + data
