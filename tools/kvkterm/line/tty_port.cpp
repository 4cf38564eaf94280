#include "tools/kvkterm/line/tty_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>

namespace kvkterm {

namespace {

struct Rate {
  int baud;
  speed_t speed;
};

const Rate RATES[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

const Rate* FindRate(int baud) {
  for (const Rate& rate : RATES) {
    if (rate.baud == baud) return &rate;
  }
  return nullptr;
}

std::string OpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return "no such device";
    case EBUSY:
      return "busy: another program has it open";
    case EACCES:
    case EPERM:
      return "permission denied (is the user in the dialout group?)";
    default:
      return strerror(error);
  }
}

// Raw 8E1 without flow control; parity and framing errors marked in the
// input (PARMRK) so that the trace can show them, breaks read as FF 00 00.
termios LineSettings(const termios& current, speed_t speed) {
  termios settings = current;
  cfmakeraw(&settings);
  settings.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
  settings.c_iflag |= INPCK | PARMRK;
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | PARENB | CREAD | CLOCAL;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  return settings;
}

}  // namespace

TtyPort::OpenResult TtyPort::Open(const std::string& path, int baud) {
  OpenResult result;
  const Rate* rate = FindRate(baud);
  if (!rate) {
    result.error = path + ": " + std::to_string(baud) + " baud is not a rate a serial device has";
    return result;
  }
  // Non-blocking, so that a device waiting for its carrier cannot hang the open.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    result.error = path + ": " + OpenError(errno);
    return result;
  }
  if (!isatty(fd.get())) {
    result.error = path + ": not a serial device (not a tty)";
    return result;
  }
  // Another kvkterm on the same device would steal half of the bytes.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    result.error = path + ": " + OpenError(EBUSY);
    return result;
  }
  termios saved;
  if (tcgetattr(fd.get(), &saved) != 0) {
    result.error = path + ": cannot read its settings: " + strerror(errno);
    return result;
  }
  const termios settings = LineSettings(saved, rate->speed);
  if (tcsetattr(fd.get(), TCSANOW, &settings) != 0) {
    result.error = path + ": cannot set it to " + std::to_string(baud) + " 8E1: " + strerror(errno);
    return result;
  }
  ioctl(fd.get(), TIOCEXCL);  // further opens fail with EBUSY (except for root)
  result.port.reset(new TtyPort(path, std::move(fd), saved));
  result.port->DiscardInput();
  result.port->Answer();
  return result;
}

TtyPort::TtyPort(std::string path, UniqueFd fd, const termios& saved)
    : path_(std::move(path)), fd_(std::move(fd)), saved_(saved) {}

TtyPort::~TtyPort() {
  ioctl(fd_.get(), TIOCNXCL);
  tcsetattr(fd_.get(), TCSANOW, &saved_);
}

void TtyPort::SetDtr(bool raised) {
  // A pseudo-terminal has no modem lines; the call fails there harmlessly.
  int dtr = TIOCM_DTR;
  ioctl(fd_.get(), raised ? TIOCMBIS : TIOCMBIC, &dtr);
}

void TtyPort::DiscardInput() {
  tcflush(fd_.get(), TCIFLUSH);
  marks_ = ParityMarkDecoder();
}

void TtyPort::HangUp() { SetDtr(false); }

bool TtyPort::Read(Bytes& data, std::vector<size_t>& flawed) {
  uint8_t buffer[512];
  const ssize_t count = read(fd_.get(), buffer, sizeof buffer);
  if (count < 0) return errno == EAGAIN || errno == EINTR;
  // A tty read of 0 with VMIN 0 means nothing there, unless the device hung up.
  if (count == 0) {
    pollfd entry{fd_.get(), POLLIN, 0};
    return !(poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)));
  }
  marks_.Decode(buffer, static_cast<size_t>(count), data, flawed);
  return true;
}

bool TtyPort::Write(const uint8_t* data, size_t size) {
  int stalls = 0;  // seconds without progress; a line that takes nothing is gone
  while (size > 0) {
    const ssize_t count = write(fd_.get(), data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return false;
      // The device's output buffer is full: wait for the line to take more.
      pollfd entry{fd_.get(), POLLOUT, 0};
      const int ready = poll(&entry, 1, 1000);
      if (ready < 0 && errno != EINTR) return false;
      if (entry.revents & (POLLHUP | POLLERR)) return false;
      if (ready == 0 && ++stalls >= 10) return false;
      continue;
    }
    stalls = 0;
    data += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

}  // namespace kvkterm
