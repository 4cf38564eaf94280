/*
 * Gathers the bytes the simulated UART sends into blocks and answers each complete block with a
 * reply picked by the fuzz input. OnByteFromUart finds a block's end from its length byte, records
 * its number and time, and hands it to ReplyTo, whose bytes Send schedules on the line. Reply
 * script, delay and gap are read from one shared FuzzInput in that order, so an added or moved
 * read changes what the rest of an input means.
 */
#include "fuzz/fuzz_terminal.h"

#include <string>
#include <utility>

#include "cardread/line_state.h"
#include "fuzz/invariant.h"

namespace {

// Byte 2 counts what lies between it and the last byte, which is the XOR of all bytes before it:
// 12 ^ C0 ^ 00 = D2.
const Bytes FRAMES[6] = {
    {0x12, 0xC0, 0x00, 0xD2},
    {0x12, 0x00, 0x06, 0x20, 0x12, 0x01, 0x00, 0x01, 0x01, 0x27},
    {0x02, 0x40, 0x0B, 0x00, 0xA4, 0x04, 0x00, 0x06, 0xD2, 0x76, 0x00, 0x00, 0x01, 0x01, 0x4B},
    {0x02, 0x00, 0x05, 0x00, 0xB0, 0x00, 0x00, 0x00, 0xB7},
    {0x12, 0x40, 0x05, 0x20, 0x15, 0x01, 0x01, 0x01, 0x63},
    {0x12, 0x00, 0x05, 0x20, 0x11, 0x00, 0x00, 0x00, 0x26},
};
constexpr int READ_BINARY = 4;
constexpr int RESYNCH = 1;

constexpr uint8_t TERMINAL_NAD = 0x21;
constexpr size_t READ_BINARY_DATA = 218;  // of a 224-byte reply
constexpr uint16_t LONGEST_FLOOD = 1024;

// The order fixes which input byte picks which reply, modulo REPLY_KINDS (8): 0x0B gives 3,
// SILENT.
enum ReplyKind : uint8_t {
  GOOD,
  STATUS_OF_INPUT,
  RAW,
  SILENT,
  FLOOD,
  R_BLOCK,
  CUT,
  LENGTHENED,
  REPLY_KINDS
};

Bytes WithLrc(Bytes block) {
  uint8_t lrc = 0;
  for (uint8_t b : block) lrc ^= b;
  block.push_back(lrc);
  return block;
}

Bytes StatusReply(uint8_t pcb, uint8_t sw1, uint8_t sw2) {
  return WithLrc({TERMINAL_NAD, pcb, 0x02, sw1, sw2});
}

Bytes MakeCardDataReply() {
  const std::pair<uint8_t, std::string> fields[] = {
      {0x80, "Testkasse"},   {0x81, "7654321"}, {0x8F, "12345"}, {0x82, "A123456789"},
      {0x83, "1000"},        {0x90, "1"},       {0x85, "J{rg"},  {0x87, "M|ller-Stra~"},
      {0x88, "01021960"},    {0x89, "Weg 1"},   {0x8A, "D"},     {0x8B, "12345"},
      {0x8C, "K\\ln [Ost]"}, {0x8D, "1299"},    {0x8E, "\x5A"},
  };
  Bytes data;
  for (const auto& [tag, value] : fields) {
    data.push_back(tag);
    data.push_back(static_cast<uint8_t>(value.size()));
    data.insert(data.end(), value.begin(), value.end());
  }
  // The fields above take 116 bytes, so this adds 102 zeros; fields of more than 218 bytes would
  // be cut here.
  data.resize(READ_BINARY_DATA, 0x00);
  Bytes block = {TERMINAL_NAD, 0x00, static_cast<uint8_t>(READ_BINARY_DATA + 2)};
  block.insert(block.end(), data.begin(), data.end());
  block.push_back(0x90);
  block.push_back(0x00);
  return WithLrc(block);
}

const Bytes& CardDataReply() {
  static const Bytes reply = MakeCardDataReply();
  return reply;
}

Bytes GoodReply(int frame) {
  if (frame == RESYNCH) return WithLrc({TERMINAL_NAD, 0xE0, 0x00});
  if (frame == READ_BINARY) return CardDataReply();
  if (frame == 0) return {};
  return StatusReply(0x00, 0x90, 0x00);
}

}  // namespace

int FrameNumber(const Bytes& frame) {
  for (int i = 0; i < 6; ++i) {
    if (frame == FRAMES[i]) return i + 1;
  }
  return 0;
}

FuzzTerminal::FuzzTerminal(sim::Uart8250& uart, FuzzInput& input) : uart_(uart), input_(input) {
  uart.AttachPeer(this);
  // Every block fits without a reallocation: LEN is a byte.
  pending_.reserve(255 + 4);
}

// The UART keeps a pointer to this object until it is detached here, so the UART must outlive the
// terminal.
FuzzTerminal::~FuzzTerminal() { uart_.AttachPeer(nullptr); }

void FuzzTerminal::SendLeadingBytes() {
  Bytes bytes = input_.Bytes(input_.Byte());
  const sim::Nanos delay = input_.Byte() * (4 * sim::MILLISECOND);
  Send(std::move(bytes), delay, 0);
}

void FuzzTerminal::OnByteFromUart(uint8_t byte, sim::Nanos at) {
  Require(line.receiveCount <= RECEIVE_BUFFER_SIZE, "receive count above 256");
  pending_.push_back(byte);
  // A block is complete with its LEN + 4 bytes.
  if (pending_.size() < 3 || pending_.size() != pending_[2] + 4u) return;
  frames_.push_back(FrameNumber(pending_));
  frameEnds_.push_back(at);

  Bytes reply = ReplyTo(pending_);
  pending_.clear();
  // From 2 to 2042 ms, so a reply can also come after CARDREAD's 15 waits of 100 ms have run out.
  const sim::Nanos delay = 2 * sim::MILLISECOND + input_.Byte() * (8 * sim::MILLISECOND);
  const sim::Nanos gap = input_.Byte() * (20 * sim::MICROSECOND);
  Send(std::move(reply), delay, gap);
}

Bytes FuzzTerminal::ReplyTo(const Bytes& frame) {
  const int number = FrameNumber(frame);
  switch (input_.Byte() % REPLY_KINDS) {
    case GOOD:
      return GoodReply(number);
    case STATUS_OF_INPUT: {
      // Separate statements fix the order of the reads; as arguments of one call their order would
      // be unspecified.
      const uint8_t pcb = input_.Byte();
      const uint8_t sw1 = input_.Byte();
      return StatusReply(pcb, sw1, input_.Byte());
    }
    case RAW:
      return input_.Bytes(input_.Byte());
    case SILENT:
      return {};
    case FLOOD: {
      const size_t count = input_.Word() % LONGEST_FLOOD + 1;
      return Bytes(count, input_.Byte());
    }
    case R_BLOCK:
      return WithLrc({TERMINAL_NAD, static_cast<uint8_t>(0x80 | (input_.Byte() & 0x3F)), 0x00});
    case CUT: {
      Bytes reply = GoodReply(number);
      // The good reply to an unknown frame is empty, and the test keeps the modulo from dividing
      // by zero. Otherwise at least the last byte goes: for 224 bytes, an input byte of 230 keeps
      // 6.
      reply.resize(reply.empty() ? 0 : input_.Byte() % reply.size());
      return reply;
    }
    default: {
      Bytes reply = GoodReply(number);
      const Bytes extra = input_.Bytes(input_.Byte());
      reply.insert(reply.end(), extra.begin(), extra.end());
      return reply;
    }
  }
}

void FuzzTerminal::Send(Bytes bytes, sim::Nanos delay, sim::Nanos gap) {
  const sim::Nanos step = uart_.CharacterTime() + gap;
  uart_.ReceiveSeries(std::move(bytes), sim::Machine::Current().now() + delay + step, step);
}
