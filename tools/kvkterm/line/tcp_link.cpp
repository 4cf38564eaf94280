/*
 * Presents a loopback TCP socket as a Line. The listener keeps its descriptor only once bind and
 * listen have both succeeded, so valid() stands for the whole setup, and Accept hands out
 * connections that own their sockets. Read never waits, so callers wait on fd() first; Write
 * returns once the kernel has taken every byte or the line is gone.
 */
#include "tools/kvkterm/line/tcp_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>

#include "tools/kvkterm/line/wait_readable.h"

namespace kvkterm {

bool TcpConnection::Read(Bytes& data, std::vector<size_t>&) {
  uint8_t buffer[512];
  const ssize_t count = recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  // Nothing to read, or a signal in between, leaves the line up and data unchanged.
  if (count < 0) return errno == EAGAIN || errno == EINTR;
  if (count == 0) return false;  // the peer hung up
  data.insert(data.end(), buffer, buffer + count);
  return true;
}

bool TcpConnection::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and by default end the
    // process. The kernel may take only part, hence the loop.
    const ssize_t count = send(fd_.get(), data, size, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

TcpListener::TcpListener(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error_ = std::string("socket: ") + strerror(errno);
    return;
  }
  const int yes = 1;
  // Lets a restarted program bind the port while old connections linger in TIME_WAIT.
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
  socklen_t size = sizeof address;
  // For port 0 the kernel chooses, so the real number has to be read back.
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  fd_ = std::move(fd);
}

TcpConnection TcpListener::Accept(const std::atomic<bool>& stop) {
  while (!stop) {
    if (!WaitReadable({fd_.get()}, std::nullopt)) {
      // A signal can interrupt the wait; looping tests stop again.
      if (errno == EINTR) continue;
      return TcpConnection(UniqueFd());
    }
    UniqueFd connection(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) continue;
    const int yes = 1;
    // Paced replies are tiny writes, which Nagle's algorithm could otherwise hold back until
    // earlier ones are acknowledged.
    setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return TcpConnection(std::move(connection));
  }
  return TcpConnection(UniqueFd());
}

}  // namespace kvkterm
