#pragma once

#include "frame/sink.h"
#include "station/run_context.h"

/// With --pcap FILE, every frame that passed the gates and has its AX.25
/// bytes (so not the engine's own transmissions) appended to FILE as a pcap
/// record of link type AX.25 KISS (202): a KISS data header with the channel
/// (its low four bits) in the port nibble, then the AX.25 frame without its
/// checksum, stamped with the time it was heard (SinkFrame::at_us) in microseconds. A file
/// that does not exist, or is empty, is begun; an existing one is appended
/// to when it is a pcap file of that link type, else the sink cannot start
/// (status 2). What is held is written out each time the loop is about to
/// wait, and at the end; on a reopen the file is closed and opened again at
/// its path, and one that cannot be is warned of and left closed until the
/// next reopen.
SinkSetup pcap_sink(const RunContext& run);
