// The record's line: key=value fields in a fixed order, separated by one
// blank, every key always there ("-" where it does not apply).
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

// The line's fields in their order, the date and the time in their parts.
enum Field : uint8_t {
  YEAR,
  MONTH,
  DAY,
  HOUR,
  MINUTE,
  SECOND,
  PORT,
  EXIT_CODE,
  STEP,
  REASON,
  STATUS_WORD,
  DOS_ERROR,
  RESENT,
  FIELD_COUNT
};

// What stands in front of each field's value, in the fields' order, each
// ended by 0.
constexpr char KEYS[] =
    "date=\0-\0-\0 time=\0:\0:\0 port=\0 exit=\0 step=\0 reason=\0 sw=\0 dos=\0 resent=";
static_assert(CountNames(KEYS, sizeof KEYS) == FIELD_COUNT, "a key for every field");

// How each field's value is written: a number with at least `digits`
// digits (leading zeros) in `radix`, or a name from a table.
enum class Kind : uint8_t { Number, SignedNumber, StageName, ReasonName };
struct Form {
  Kind kind;
  uint8_t digits;
  uint8_t radix;
};
constexpr Form FORMS[FIELD_COUNT] = {
    {Kind::Number, 4, 10},        // YEAR
    {Kind::Number, 2, 10},        // MONTH
    {Kind::Number, 2, 10},        // DAY
    {Kind::Number, 2, 10},        // HOUR
    {Kind::Number, 2, 10},        // MINUTE
    {Kind::Number, 2, 10},        // SECOND
    {Kind::SignedNumber, 1, 10},  // PORT: a port number read as negative keeps its sign
    {Kind::Number, 1, 10},        // EXIT_CODE
    {Kind::StageName, 0, 0},      // STEP
    {Kind::ReasonName, 0, 0},     // REASON
    {Kind::Number, 4, 16},        // STATUS_WORD
    {Kind::Number, 1, 10},        // DOS_ERROR
    {Kind::Number, 1, 10},        // RESENT
};

// Writes `value` with at least `digits` digits in `radix` 10 or 16; the end
// of what it wrote.
char* PutNumber(char* out, uint16_t value, uint16_t digits, uint16_t radix) {
  char reversed[5];  // 65535 in decimal, FFFF in hexadecimal
  uint16_t count = 0;
  do {
    reversed[count++] = "0123456789ABCDEF"[value % radix];
    value = static_cast<uint16_t>(value / radix);
  } while (value != 0 || count < digits);
  while (count != 0) *out++ = reversed[--count];
  return out;
}

char* PutText(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

}  // namespace

uint16_t FormatRunRecord(const RunRecord& record, char (&line)[RECORD_LINE_SIZE]) {
  const Reason reason = record.reason;
  const uint16_t values[FIELD_COUNT] = {
      record.when.year,
      record.when.month,
      record.when.day,
      record.when.hour,
      record.when.minute,
      record.when.second,
      static_cast<uint16_t>(record.port),
      record.exitCode,
      static_cast<uint16_t>(record.stage),
      static_cast<uint16_t>(reason),
      record.statusWord,
      record.dosError,
      record.resends,
  };
  // "-" for a value that does not apply: no port before it was read, a
  // status word only when it decided, DOS's code only for a file reason
  // and when DOS gave one (a full disk gives none).
  bool absent[FIELD_COUNT] = {};
  absent[PORT] = reason < Reason::Port;
  absent[STATUS_WORD] = reason != Reason::StatusWord;
  absent[DOS_ERROR] = reason < Reason::FileCreate || record.dosError == 0;

  char* out = line;
  const char* key = KEYS;
  for (uint8_t field = 0; field < FIELD_COUNT; ++field) {
    out = PutText(out, key);
    while (*key++ != 0) continue;  // on to the next field's key
    const Form form = FORMS[field];
    uint16_t value = values[field];
    const char* text = nullptr;
    if (absent[field]) {
      text = "-";
    } else if (form.kind == Kind::StageName || form.kind == Kind::ReasonName) {
      text = Name(form.kind == Kind::StageName ? STAGE_NAMES : REASON_NAMES, value);
    }
    if (text != nullptr) {
      out = PutText(out, text);
      continue;
    }
    if (form.kind == Kind::SignedNumber && static_cast<int16_t>(value) < 0) {
      *out++ = '-';
      value = static_cast<uint16_t>(-static_cast<int16_t>(value));
    }
    out = PutNumber(out, value, form.digits, form.radix);
  }
  *out++ = '\n';
  return static_cast<uint16_t>(out - line);
}
