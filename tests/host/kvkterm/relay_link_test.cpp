// The relay's end when a write fails: it names the line that failed, on
// either side. Fake lines, since a real pty or socket that goes away shows
// it by a failed read first.
#include "tools/kvkterm/line/relay_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "tools/kvkterm/line/unique_fd.h"

namespace kvkterm {
namespace {

// Says `says` at its first read, then nothing; its writes fail or work as
// told. A pipe that keeps a byte makes it readable all the time, so the
// relay never waits on it; after many reads it asks the relay to stop, so
// that a relay that misses the failed write ends all the same.
class FakeLine : public Line {
 public:
  FakeLine(Bytes says, bool writesFail, std::atomic<bool>& stop)
      : says_(std::move(says)), writesFail_(writesFail), stop_(stop) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readEnd_ = UniqueFd(fds[0]);
    writeEnd_ = UniqueFd(fds[1]);
    EXPECT_EQ(write(writeEnd_.get(), "", 1), 1);
  }

  int fd() const override { return readEnd_.get(); }
  bool Read(Bytes& data, std::vector<size_t>&) override {
    data.insert(data.end(), says_.begin(), says_.end());
    says_.clear();
    if (++reads_ == 1000) stop_ = true;
    return true;
  }
  bool Write(const uint8_t* data, size_t size) override {
    written.insert(written.end(), data, data + size);
    return !writesFail_;
  }
  void HangUp() override {}

  Bytes written;  // what the relay tried to write

 private:
  Bytes says_;
  bool writesFail_;
  std::atomic<bool>& stop_;
  int reads_ = 0;
  UniqueFd readEnd_, writeEnd_;
};

TEST(RelayLink, NamesTheLineWhoseWriteFailed) {
  const Bytes resynch = {0x12, 0xC0, 0x00, 0xD2};
  const Bytes answer = {0x21, 0xE0, 0x00, 0xC1};
  struct {
    const char* failing;
    bool hostFails;
  } cases[] = {{"the host's line", true}, {"the terminal's line", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    std::atomic<bool> stop{false};
    // The side whose write fails has nothing to say: only the other's bytes go its way.
    FakeLine host(c.hostFails ? Bytes{} : resynch, c.hostFails, stop);
    FakeLine terminal(c.hostFails ? answer : Bytes{}, !c.hostFails, stop);
    RelayTrace trace(100 * MILLISECOND);
    const Line* gone = nullptr;
    EXPECT_EQ(RelayConnection(host, terminal, trace, stop, &gone), ConnectionEnd::LineGone);
    EXPECT_EQ(gone, c.hostFails ? static_cast<Line*>(&host) : &terminal);
    EXPECT_EQ(c.hostFails ? host.written : terminal.written, c.hostFails ? answer : resynch);
  }
}

}  // namespace
}  // namespace kvkterm
