#pragma once

#include "frame/sink.h"
#include "station/run_context.h"

/// With --log FILE, a line (append_log_line) for every frame that passed the
/// gates and has its AX.25 bytes (so not the engine's own transmissions),
/// appended to FILE, which is made when it does not exist; a file that cannot
/// be opened for appending keeps the sink from starting (status 2). The time
/// is when the frame was heard (SinkFrame::at_us, to the millisecond). The lines held are written
/// out each time the loop is about to wait, and at the end; on a reopen they go to the file open
/// until then, which is closed and opened again at its path, and one that cannot be is warned of
/// and left closed until the next reopen.
SinkSetup log_sink(const RunContext& run);
