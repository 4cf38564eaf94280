/*
 * Checks file bytes in two steps: the carriage returns of text mode are taken out, then a
 * backtracking search looks for a way to divide the result into the expected rows. The search
 * needs the stripped text, because it ends a row at a bare line feed. Callers can check a whole
 * file or start at a later row and offset.
 */
#include "fuzz/data_file_shape.h"

#include <set>
#include <utility>

#include "fuzz/card_fields.h"
#include "fuzz/invariant.h"

namespace {

bool IsConvertedAway(unsigned char c) {
  return c == 0x5B || c == 0x5C || c == 0x5D || c == 0x7B || c == 0x7C || c == 0x7D;
}

class RowMatcher {
 public:
  explicit RowMatcher(const std::string& written) : written_(written) {}

  bool Matches(int row, size_t position) {
    if (row == DATA_FILE_ROWS) return position == written_.size();
    if (failed_.count({row, position})) return false;
    const std::string key = EXPECTED_ROWS[row].key;
    if (written_.compare(position, key.size(), key) == 0) {
      const size_t value = position + key.size();
      // length runs up to 29 itself so that the line feed behind a value of the full 29 bytes is
      // still seen.
      for (size_t length = 0; length <= VALUE_LIMIT && value + length < written_.size(); ++length) {
        const unsigned char c = static_cast<unsigned char>(written_[value + length]);
        if (c == '\n' && Matches(row + 1, value + length + 1)) return true;
        // A value ends at its zero byte, and converted bytes never reach the file.
        if (c == 0 || IsConvertedAway(c)) break;
      }
    }
    // Whether the rest fits depends only on row and position, so a failed pair is remembered;
    // otherwise values full of line feeds would be searched again along many paths.
    failed_.insert({row, position});
    return false;
  }

 private:
  const std::string& written_;
  std::set<std::pair<int, size_t>> failed_;
};

}  // namespace

std::string RequireTextMode(const std::string& file) {
  std::string written;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    Require(file[i] != '\n' || (i > 0 && file[i - 1] == '\r'), "kvk.txd holds an LF without CR");
    written += file[i];
  }
  return written;
}

bool HasRowsFrom(const std::string& written, int firstRow, size_t position) {
  return RowMatcher(written).Matches(firstRow, position);
}

void RequireDataFileShape(const std::string& file) {
  Require(HasRowsFrom(RequireTextMode(file), 0, 0),
          "kvk.txd is not 16 CR LF lines of key text and a converted value of at most 29 bytes");
}
