/*
 * Leaves the descriptor open when it is reset to itself.
 */
#include "common/fd.h"

#include <unistd.h>

void fd_reset(Fd& held, int owned) {
  if (held.fd >= 0 && held.fd != owned) ::close(held.fd);
  held.fd = owned;
}
