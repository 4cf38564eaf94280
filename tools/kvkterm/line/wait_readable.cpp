/*
 * Waits on descriptors with ppoll against an absolute deadline on the steady clock, so a caller
 * whose wait a signal cut short can wait again with the same deadline.
 */
#include "tools/kvkterm/line/wait_readable.h"

#include <poll.h>

#include <chrono>
#include <vector>

namespace kvkterm {

Nanos SteadyNow() {
  return static_cast<Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

bool WaitReadable(std::initializer_list<int> fds, std::optional<Nanos> deadline) {
  std::vector<pollfd> entries;
  for (const int fd : fds) entries.push_back({fd, POLLIN, 0});
  timespec timeout{};
  timespec* limit = nullptr;
  if (deadline) {
    const Nanos now = SteadyNow();
    // A deadline already past gives a zero timeout: ppoll looks once and returns without waiting.
    const Nanos left = *deadline > now ? *deadline - now : 0;
    timeout.tv_sec = static_cast<time_t>(left / SECOND);
    timeout.tv_nsec = static_cast<long>(left % SECOND);
    limit = &timeout;
  }
  if (ppoll(entries.data(), entries.size(), limit, nullptr) <= 0) return false;
  for (const pollfd& entry : entries) {
    // poll reports POLLHUP and POLLERR even though only POLLIN was asked for.
    if (entry.revents & (POLLIN | POLLHUP | POLLERR)) return true;
  }
  return false;
}

}  // namespace kvkterm
