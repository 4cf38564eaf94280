/*
 * Formats recorded events as text, once for people and once as a JSON object per line, and makes
 * the event for a discarded fragment. Both formats take their times through Offset, so with the
 * same origin an entry carries the same time in both, cut to milliseconds in the trace.
 */
#include "tools/kvkterm/t1/dialogue_event.h"

#include <stdio.h>

namespace kvkterm {

namespace {

// An event before the origin becomes 0 rather than a negative or wrapped number.
Nanos Offset(Nanos at, Nanos origin) { return at > origin ? at - origin : 0; }

const char* KindName(EventKind kind) {
  switch (kind) {
    case EventKind::Block:
      return "block";
    case EventKind::Fragment:
      return "fragment";
    case EventKind::Raw:
      return "raw";
  }
  return "?";
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string PlainHex(const Bytes& bytes) {
  std::string text;
  char byte[3];
  for (const uint8_t b : bytes) {
    snprintf(byte, sizeof byte, "%02X", b);
    text += byte;
  }
  return text;
}

}  // namespace

DialogueEvent FragmentEvent(DiscardedFragment fragment, Direction direction, std::string note) {
  DialogueEvent event;
  event.kind = EventKind::Fragment;
  event.direction = direction;
  event.at = fragment.firstByteAt;
  event.bytes = std::move(fragment.bytes);
  // There is no whole block whose check byte could be right.
  event.lrcGood = false;
  event.summary = "fragment of " + std::to_string(event.bytes.size()) + " bytes";
  event.note = std::move(note);
  return event;
}

std::string FormatTraceLine(const DialogueEvent& event, Nanos origin) {
  const Nanos offset = Offset(event.at, origin);
  char time[32];
  // Cuts off without rounding: 1234.9 ms prints as "+1.234 s".
  snprintf(time, sizeof time, "+%llu.%03llu s", static_cast<unsigned long long>(offset / SECOND),
           static_cast<unsigned long long>(offset % SECOND / MILLISECOND));
  std::string line = time;
  line += event.direction == Direction::FromHost ? "  -> " : "  <- ";
  line += event.summary;
  if (event.step) line += "  (step " + std::to_string(event.step) + ")";
  // Tests whether a value is there, not whether it is above zero: an answer after 0 ms is still
  // shown.
  if (event.answerAfter) {
    line += "  (answered after " + std::to_string(*event.answerAfter / MILLISECOND) + " ms)";
  }
  if (!event.note.empty()) line += "  {" + event.note + "}";
  line += "  | " + Hex(event.bytes);
  return line;
}

std::string FormatJsonLine(const DialogueEvent& event, Nanos origin, int connection) {
  std::string line = "{\"connection\":" + std::to_string(connection);
  line += ",\"dir\":";
  // Named from the terminal's side: what the host sends is received, so it is rx.
  line += event.direction == Direction::FromHost ? "\"rx\"" : "\"tx\"";
  line += ",\"kind\":\"";
  line += KindName(event.kind);
  line += "\",\"t_ns\":" + std::to_string(Offset(event.at, origin));
  line += ",\"step\":" + std::to_string(event.step);
  line += ",\"lrc_ok\":";
  line += event.lrcGood ? "true" : "false";
  line += ",\"bytes\":\"" + PlainHex(event.bytes) + "\"";
  line += ",\"text\":" + JsonString(event.summary);
  line += ",\"note\":" + JsonString(event.note);
  if (event.answerAfter) line += ",\"gap_ns\":" + std::to_string(*event.answerAfter);
  return line + "}";
}

}  // namespace kvkterm
