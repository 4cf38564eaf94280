/*
 * Connects a Terminal to a TCP client on the loopback interface, with the steady clock as line
 * time. TcpListener opens the port and Accept hands out one connection at a time. ServeConnection
 * then loops: it sends the queued bytes that are due, sleeps until input or the next deadline,
 * passes input to the terminal and queues what comes back. The stop flag is read between waits.
 */
#include "tools/kvkterm/tcp_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <optional>

namespace kvkterm {

namespace {

// This clock never runs backwards, which due times and silence limits depend on. Its zero point is
// arbitrary, so values are only good for comparison with each other.
Nanos SteadyNow() {
  return static_cast<Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

struct PendingByte {
  Nanos at;
  std::optional<uint8_t> byte;  // none: only the hang-up
  bool hangUpAfter;
};

// Polls `fd` for input until `deadline` (none: no limit). True if readable.
bool WaitReadable(int fd, std::optional<Nanos> deadline) {
  pollfd entry{fd, POLLIN, 0};
  timespec timeout{};
  timespec* limit = nullptr;
  if (deadline) {
    const Nanos now = SteadyNow();
    // Nanos is unsigned, so a deadline already passed is turned into 0 instead of wrapping to a
    // huge wait.
    const Nanos left = *deadline > now ? *deadline - now : 0;
    timeout.tv_sec = static_cast<time_t>(left / SECOND);
    timeout.tv_nsec = static_cast<long>(left % SECOND);
    limit = &timeout;
  }
  // A hang-up or error counts as readable, so that the following recv reports it.
  return ppoll(&entry, 1, limit, nullptr) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace

TcpListener::TcpListener(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error_ = std::string("socket: ") + strerror(errno);
    return;
  }
  const int yes = 1;
  // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.get(), 1) != 0) {
    error_ = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
    return;
  }
  // With port 0 the system picks a free one, so the real number is read back.
  socklen_t size = sizeof address;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // fd_ is set only here, after every step has succeeded; the failing paths leave a message in
  // error_.
  fd_ = std::move(fd);
}

UniqueFd TcpListener::Accept(const std::atomic<bool>& stop) {
  while (!stop) {
    if (!WaitReadable(fd_.get(), std::nullopt)) {
      if (errno == EINTR) continue;
      return UniqueFd();
    }
    UniqueFd connection(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // The client may have gone between the poll and the accept, so the wait starts again.
    if (!connection.valid()) continue;
    const int yes = 1;
    // Otherwise small paced writes could be held back and merged, which would spoil the character
    // timing.
    setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return connection;
  }
  return UniqueFd();
}

void ServeConnection(const UniqueFd& connection, Terminal& terminal, const LineTiming& timing,
                     const std::atomic<bool>& stop) {
  // The terminal works out when the line is free from this value, so it must match the pace used
  // for queueing.
  terminal.SetCharacterTime(timing.characterTime);
  std::deque<PendingByte> pending;
  const int fd = connection.get();
  // Entries must stay in time order, because the send loop only looks at the front. With pacing,
  // each byte is due one character time after the last: at 1145833 ns, the third byte comes
  // 2291666 ns after the start.
  auto queue = [&pending, &timing](const std::vector<Transmission>& transmissions) {
    for (const Transmission& transmission : transmissions) {
      for (size_t i = 0; i < transmission.bytes.size(); ++i) {
        const Nanos offset = timing.pace ? i * timing.characterTime : 0;
        pending.push_back({transmission.start + offset, transmission.bytes[i], false});
      }
      if (transmission.hangUpAfter) {
        const Nanos end = transmission.start +
                          (timing.pace ? transmission.bytes.size() * timing.characterTime : 0);
        // A separate entry without a byte, so the line also drops after an empty transmission and,
        // when paced, only once the last character has had its full time.
        pending.push_back({end, std::nullopt, true});
      }
    }
  };
  queue(terminal.Connect(SteadyNow()));

  while (!stop) {
    // Put everything on the line that is due.
    std::string due;
    bool hangUp = false;
    const Nanos now = SteadyNow();
    while (!pending.empty() && pending.front().at <= now) {
      if (pending.front().byte) due += static_cast<char>(*pending.front().byte);
      hangUp = hangUp || pending.front().hangUpAfter;
      pending.pop_front();
    }
    // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that ends the
    // process.
    if (!due.empty() && send(fd, due.data(), due.size(), MSG_NOSIGNAL) < 0) return;
    if (hangUp) return;

    // Sleeps until the earlier of the stale-block deadline and the next due byte; with neither,
    // only input ends the wait.
    std::optional<Nanos> deadline = terminal.PartialBlockDeadline();
    if (!pending.empty() && (!deadline || pending.front().at < *deadline)) {
      deadline = pending.front().at;
    }
    if (WaitReadable(fd, deadline)) {
      uint8_t buffer[512];
      const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
      if (count <= 0) return;  // the peer hung up
      queue(terminal.Receive(buffer, static_cast<size_t>(count), SteadyNow()));
    }
    // Also needed after a timeout: a stale fragment left in place would keep its past deadline and
    // make every wait return at once.
    terminal.Poll(SteadyNow());
  }
}

}  // namespace kvkterm
