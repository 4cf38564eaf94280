// The record's line appended to the file that CARDREAD_LOG names: a whole
// line behind the file's last one, or nothing.
#include "cardread/karte.h"
#include "cardread/run_record.h"
#include "cardread/setting.h"
#include "platform/date_time.h"
#include "platform/file.h"
#include "platform/unattended.h"

namespace {

constexpr uint16_t PATH_SIZE = 80;  // a DOS path: 79 characters at most
// Room for any value that SET can give, so that blanks behind a path of 79
// characters do not make it too long.
constexpr uint16_t SETTING_BUFFER_SIZE = 128;
// The end-of-file mark that COPY /A and older editors put behind a text:
// TYPE shows nothing after it.
constexpr char END_OF_FILE_MARK = 0x1A;

// A name for one file: no wildcard, no control character.
bool IsPlainPath(const char* path) {
  for (; *path; ++path) {
    const uint8_t c = static_cast<uint8_t>(*path);
    if (c < ' ' || c == '*' || c == '?') return false;
  }
  return true;
}

bool SameText(const char* a, const char* b) {
  for (; *a == *b; ++a, ++b)
    if (*a == 0) return true;
  return false;
}

// False for a path that DOS cannot resolve, and for kvk.txd in any
// spelling (KVK.TXD, .\kvk.txd, C:\PRAXIS\DATA\KVK.TXD): DOS's canonical
// names of the two agree.
bool IsOtherThanDataFile(const char* path) {
  char record[CANONICAL_NAME_SIZE];
  char dataFile[CANONICAL_NAME_SIZE];
  if (!GetCanonicalName(path, record)) return false;
  return !GetCanonicalName(DATA_FILE_NAME, dataFile) || !SameText(record, dataFile);
}

// Where the file's text ends, and how.
struct TextEnd {
  int32_t position;  // where a new line goes: the end, or the end-of-file mark
  bool endsLine;     // the text is empty or ends in CR LF
};

// Reads the file's last bytes: at most an end-of-file mark and a CR LF.
bool FindTextEnd(int16_t handle, TextEnd* end) {
  const int32_t size = MoveFilePosition(handle, 0, true);
  if (size < 0) return false;
  char last[3];
  uint16_t count = size < 3 ? static_cast<uint16_t>(size) : 3;
  if (MoveFilePosition(handle, size - count, false) < 0) return false;
  if (ReadFile(handle, last, count) != count) return false;
  const bool mark = count > 0 && last[count - 1] == END_OF_FILE_MARK;
  if (mark) --count;
  end->position = size - (mark ? 1 : 0);
  end->endsLine = count == 0 || (count >= 2 && last[count - 2] == '\r' && last[count - 1] == '\n');
  return true;
}

// The line goes at the text's end, on a line of its own: behind a CR LF of
// its own when the last line has none. Where the drive tells its room and
// the line does not fit, nothing is written. A write that DOS takes only in
// part all the same (a full disk that did not tell) is undone: the file is
// cut back to where its text ended (an end-of-file mark that stood there,
// which only hid what followed it, stays off), so that it holds no piece of
// a line for the next run's line to be glued to.
// (DOSBox 0.74's FAT image driver ignores the cut: only the room check
// keeps the line whole there.)
void AppendLine(int16_t handle, const char* line, uint16_t length) {
  TextEnd end;
  if (!FindTextEnd(handle, &end)) return;
  // On the disk: a CR before each LF, the line's one LF its last byte.
  const uint16_t growth = static_cast<uint16_t>((end.endsLine ? 0 : 2) + length + 1);
  if (RoomToGrow(handle, static_cast<uint32_t>(end.position)) < growth) return;
  if (MoveFilePosition(handle, end.position, false) != end.position) return;
  const bool whole =
      (end.endsLine || WriteTextFile(handle, "\n", 1)) && WriteTextFile(handle, line, length);
  if (whole) return;
  if (MoveFilePosition(handle, end.position, false) != end.position) return;
  CutFileAtPosition(handle);
}

}  // namespace

void AppendRunRecord(RunRecord& record) {
  char path[SETTING_BUFFER_SIZE];
  const int16_t length = ReadSetting("CARDREAD_LOG", path, sizeof path);
  if (length <= 0 || length >= static_cast<int16_t>(PATH_SIZE) || !IsPlainPath(path)) return;
  // No prompt and no ^C; a disk error fails the call, and where DOS allows
  // no Fail it is ignored: nothing of the record may end the program. An
  // ignored error may cost the line, or leave a piece of it.
  UnattendedGuard unattended(nullptr, WithoutFail::Ignore);
  if (!IsOtherThanDataFile(path)) return;
  char line[RECORD_LINE_SIZE];
  ReadDateTime(&record.when);
  const uint16_t size = FormatRunRecord(record, line);
  const int16_t handle = OpenFileToAppend(path);
  if (handle == NO_FILE) return;
  AppendLine(handle, line, size);
  CloseFile(handle);
}
