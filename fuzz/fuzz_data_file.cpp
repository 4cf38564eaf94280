// WriteDataFile on arbitrary READ BINARY replies. kvk.txd always has its 16
// rows, agrees with an independent walk as far as the walk stays inside the
// receive area, is closed afterwards, and no byte beyond the receive area or
// the reply copy is read.
#include <sanitizer/asan_interface.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "cardread/karte.h"
#include "cardread/line_state.h"
#include "fuzz/card_fields.h"
#include "fuzz/data_file_shape.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/invariant.h"
#include "fuzz/reference_walk.h"
#include "platform/sim/machine.h"

namespace {

// Bits of the first input byte.
constexpr uint8_t INDEPENDENT_COPY = 0x01;  // else the copy is the area's first 255 bytes
constexpr uint8_t OLD_FILE = 0x02;
constexpr uint8_t OLD_FILE_READ_ONLY = 0x04;
constexpr uint8_t CREATE_FAILS = 0x08;
constexpr uint8_t WRITE_FAILS = 0x10;

const char FILE_NAME[] = "kvk.txd";

// Longer than any new content, so that a file left untruncated shows.
const std::string OLD_CONTENT(1200, 'x');

void CheckFile(sim::Machine& machine, uint8_t options, const Karte& karte) {
  Require(machine.openFiles().empty(), "kvk.txd left open");
  auto file = machine.files().find(FILE_NAME);
  const bool oldFile = options & OLD_FILE;
  if ((options & CREATE_FAILS) || (oldFile && (options & OLD_FILE_READ_ONLY))) {
    if (oldFile) {
      Require(file != machine.files().end() && file->second.bytes == OLD_CONTENT,
              "a kvk.txd that could not be opened was changed");
    } else {
      Require(file == machine.files().end(), "kvk.txd appeared although it could not be created");
    }
    return;
  }
  Require(file != machine.files().end(), "kvk.txd not written");
  if (options & WRITE_FAILS) {
    Require(file->second.bytes.empty(), "kvk.txd not emptied when its writes fail");
    return;
  }
  // Rows the reference walk settles must be exactly its lines; the rest
  // must still have the shape of kvk.txd.
  const ExpectedValues expected = ReferenceWalk(karte.receiveArea, karte.replyCopy);
  std::string settled;
  for (int row = 0; row < expected.settledRows; ++row) {
    settled += EXPECTED_ROWS[row].key + expected.values[row] + '\n';
  }
  const std::string written = RequireTextMode(file->second.bytes);
  Require(written.compare(0, settled.size(), settled) == 0,
          "kvk.txd differs from the reference walk");
  Require(HasRowsFrom(written, expected.settledRows, settled.size()),
          "kvk.txd is not 16 CR LF lines of key text and a converted value of at most 29 bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t options = input.Byte();

  sim::Machine machine;  // lists no COM port, so the Karte's line stays closed
  line = LineState{};
  if (options & OLD_FILE) {
    machine.files()[FILE_NAME] = sim::SimFile{OLD_CONTENT, (options & OLD_FILE_READ_ONLY) != 0};
  }
  machine.failFileCreate = options & CREATE_FAILS;
  machine.failFileWrite = options & WRITE_FAILS;

  // On the heap, with a reply copy of exactly 255 bytes, so that ASan sees
  // reads past either.
  auto karte = std::make_unique<Karte>(1);
  Require(karte->serial.status == -1, "a Karte on a PC without COM ports opened a line");
  input.Fill(karte->receiveArea, RECEIVE_AREA_SIZE);
  auto copy = std::make_unique<uint8_t[]>(REPLY_COPY_SIZE);
  if (options & INDEPENDENT_COPY) {
    input.Fill(copy.get(), REPLY_COPY_SIZE);
  } else {
    memcpy(copy.get(), karte->receiveArea, REPLY_COPY_SIZE);
  }
  karte->replyCopy = copy.get();

  // The members between the area and the copy pointer are the Karte's own
  // bookkeeping; the walk must not read them as card data.
  uint8_t* areaEnd = karte->receiveArea + RECEIVE_AREA_SIZE;
  const size_t guard = static_cast<size_t>(reinterpret_cast<uint8_t*>(&karte->replyCopy) - areaEnd);
  ASAN_POISON_MEMORY_REGION(areaEnd, guard);
  const bool written = karte->WriteDataFile();
  ASAN_UNPOISON_MEMORY_REGION(areaEnd, guard);

  CheckFile(machine, options, *karte);
  const bool readOnly = (options & OLD_FILE) && (options & OLD_FILE_READ_ONLY);
  Require(written == !(readOnly || (options & (CREATE_FAILS | WRITE_FAILS))),
          "WriteDataFile's result does not tell whether kvk.txd holds its 16 lines");
  Require(machine.log().size() == 1, "WriteDataFile touched the hardware");
  return 0;
}
