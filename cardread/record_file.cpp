// The record's line appended to the file that CARDREAD_LOG names.
#include "cardread/run_record.h"
#include "platform/date_time.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/unattended.h"

namespace {

constexpr uint16_t PATH_SIZE = 80;  // a DOS path: 79 characters at most

// A name for one file: no wildcard, no control character.
bool IsPlainPath(const char* path) {
  for (; *path; ++path) {
    const uint8_t c = static_cast<uint8_t>(*path);
    if (c < ' ' || c == '*' || c == '?') return false;
  }
  return true;
}

}  // namespace

void AppendRunRecord(RunRecord& record) {
  char path[PATH_SIZE];
  const int16_t length = GetEnvironmentVariable("CARDREAD_LOG", path, sizeof path);
  if (length <= 0 || length >= static_cast<int16_t>(sizeof path) || !IsPlainPath(path)) return;
  // A disk error fails the call, with no prompt and no ^C.
  UnattendedGuard unattended;
  char line[RECORD_LINE_SIZE];
  ReadDateTime(&record.when);
  const uint16_t size = FormatRunRecord(record, line);
  const int16_t handle = OpenTextFileToAppend(path);
  if (handle == NO_FILE) return;
  WriteTextFile(handle, line, size);
  CloseFile(handle);
}
