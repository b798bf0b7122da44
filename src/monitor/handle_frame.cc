#include "monitor/handle_frame.h"

// Placeholder until frame interpretation lands.
void handle_frame(const AgwpeFrame&, const Cli&, LinkBuffers&, LastPositions&) {}
