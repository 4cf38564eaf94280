/*
 * Turns Key=Value text into encoded card fields. LoadCardFile reads the whole file and hands it to
 * ParseCardText, which finds each key's index, encodes the value and stores it in that slot. The
 * first bad line ends the parse with the error set, and the fields then hold only what came before
 * it.
 */
#include "tools/kvkterm/card/card_file.h"

#include <fstream>
#include <sstream>

#include "tools/kvkterm/card/din66003.h"

namespace kvkterm {

namespace {

std::string LineError(int lineNumber, const std::string& what) {
  return "line " + std::to_string(lineNumber) + ": " + what;
}

}  // namespace

CardFileResult ParseCardText(const std::string& text) {
  CardFileResult result;
  std::istringstream lines(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(lines, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A byte order mark left in place would become part of the first key or hide a leading '#'.
    if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      result.error = LineError(lineNumber, "expected Key=Value");
      return result;
    }
    const std::string key = line.substr(0, equals);
    // Only the first '=' splits, so "Titel=a=b" gives the value "a=b". Nothing is trimmed: a space
    // before '=' becomes part of the key.
    const std::string value = line.substr(equals + 1);
    const int index = FieldIndexOfKey(key);
    if (index < 0) {
      result.error = LineError(lineNumber, "unknown key '" + key + "'");
      return result;
    }
    std::optional<Bytes>& slot = result.fields.values[index];
    if (slot) {
      result.error = LineError(lineNumber, "key '" + key + "' given twice");
      return result;
    }
    EncodeResult encoded = EncodeDin66003(value);
    if (!encoded.error.empty()) {
      result.error = LineError(lineNumber, key + ": " + encoded.error);
      return result;
    }
    // BuildCardImage stores the length in a single byte.
    if (encoded.bytes.size() > 255) {
      result.error = LineError(lineNumber, key + ": value longer than 255 bytes");
      return result;
    }
    if (!encoded.bytes.empty()) slot = std::move(encoded.bytes);
  }
  return result;
}

CardFileResult LoadCardFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    CardFileResult result;
    result.error = "cannot open card file " + path;
    return result;
  }
  std::ostringstream content;
  content << file.rdbuf();
  CardFileResult result = ParseCardText(content.str());
  if (!result.error.empty()) result.error = path + ": " + result.error;
  return result;
}

}  // namespace kvkterm
