// The record's line: key=value fields in a fixed order, separated by one
// blank, every key always there ("-" where it does not apply).
#include <stddef.h>

#include "cardread/run_record.h"

namespace {

// The names of a table, each ended by 0, in the order of its enum.
constexpr char STAGE_NAMES[] =
    "COMMAND-LINE\0PORT-ABSENT\0REQUEST-ICC\0SELECT-FILE\0READ-BINARY\0EJECT-ICC\0"
    "RESET-CT";
constexpr char REASON_NAMES[] =
    "arguments\0caller-key\0key-setting\0port\0no-port\0read\0transmitter\0no-reply\0r-block\0"
    "check-length\0check-lrc\0status\0no-memory\0file-create\0file-write\0file-close\0"
    "file-length";

constexpr int CountNames(const char* names, int size) {
  int count = 0;
  for (int i = 0; i < size; ++i) count += names[i] == 0;
  return count;
}
static_assert(CountNames(STAGE_NAMES, sizeof STAGE_NAMES) == static_cast<int>(Stage::ResetCt) + 1,
              "a name for every stage");
static_assert(CountNames(REASON_NAMES, sizeof REASON_NAMES) ==
                  static_cast<int>(Reason::FileLength) + 1,
              "a name for every reason");

const char* Name(const char* names, uint16_t index) {
  while (index-- != 0)
    while (*names++ != 0) continue;
  return names;
}

// Each placeholder, a capital letter (the rest has none), takes the next of
// the record's values: 'B' and 'D' decimal with at least 2 and 4 digits,
// 'A' decimal with its sign, 'H' four hexadecimal digits, 'S' a stage's
// name, 'R' a reason's.
constexpr char TEMPLATE[] =
    "date=D-B-B time=B:B:B port=A exit=A step=S reason=R sw=H dos=A resent=A\n";
constexpr size_t PORT = 6, STATUS_WORD = 10, DOS_ERROR = 11,
                 RESENT = 12;  // PORT to DOS_ERROR may be "-"

constexpr size_t WORD = sizeof(uint16_t);
static_assert(offsetof(RunRecord, port) == PORT * WORD &&
                  offsetof(RunRecord, statusWord) == STATUS_WORD * WORD &&
                  offsetof(RunRecord, dosError) == DOS_ERROR * WORD &&
                  offsetof(RunRecord, resends) == RESENT * WORD,
              "the record's values stand in the template's order, one word each");

}  // namespace

uint16_t FormatRunRecord(const RunRecord& record, char (&line)[RECORD_LINE_SIZE]) {
  const Reason reason = record.reason;
  uint16_t absent = 0;  // bit i: "-" for value i
  if (reason < Reason::Port) absent |= 1u << PORT;
  if (reason != Reason::StatusWord) absent |= 1u << STATUS_WORD;
  if (reason < Reason::FileCreate || record.dosError == 0) absent |= 1u << DOS_ERROR;

  const uint16_t* value = &record.when.year;
  char* out = line;
  for (const char* t = TEMPLATE; *t; ++t) {
    const char c = *t;
    if (c < 'A' || c > 'Z') {
      *out++ = c;
      continue;
    }
    uint16_t v = *value++;
    const bool none = absent & 1;
    absent >>= 1;
    if (none) {
      *out++ = '-';
    } else if (c == 'S' || c == 'R') {
      for (const char* n = Name(c == 'S' ? STAGE_NAMES : REASON_NAMES, v); *n;) *out++ = *n++;
    } else {
      if (c == 'A' && static_cast<int16_t>(v) < 0) {  // a port number read as negative
        *out++ = '-';
        v = static_cast<uint16_t>(-v);
      }
      const uint16_t radix = c == 'H' ? 16 : 10;
      const uint8_t width = c == 'H' ? 4 : static_cast<uint8_t>(c - 'A' + 1);
      // Each digit goes in front of those after it.
      char* const first = out;
      do {
        for (char* d = out++; d != first; --d) *d = d[-1];
        *first = "0123456789ABCDEF"[v % radix];
        v /= radix;
      } while (v != 0 || out < first + width);
    }
  }
  return static_cast<uint16_t>(out - line);
}
