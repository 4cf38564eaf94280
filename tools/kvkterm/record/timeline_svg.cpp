/*
 * Draws a timeline as one SVG string. TimelineSvg fixes the height from the number of rows, then
 * hands one Svg object to the drawing functions, which append their shapes to its text in painting
 * order: what is appended later covers what came before. One Scale turns times into x positions
 * for windows, grid and bars alike, so they line up, while each row's y comes from RowTop and is
 * passed down as the top. Groups opened with Raw must be closed the same way, since Svg does not
 * track open tags.
 */
#include "tools/kvkterm/record/timeline_svg.h"

#include <stdio.h>

#include <algorithm>

namespace kvkterm {

namespace {

constexpr double WIDTH = 1200;
constexpr double LEFT = 180;  // step names
constexpr double RIGHT = 30;
constexpr double TOP = 70;  // title and subtitle
// A row holds the frame's bar at 8 to 21 below its top and the answers' bars at 29 to 42, so
// moving either lane means checking this height.
constexpr double ROW = 58;
// Holds the tick labels, 20 below the axis line, and its caption, 36 below.
constexpr double AXIS = 44;
constexpr double LEGEND_ROW = 24;
constexpr int LEGEND_COLUMNS = 4;

constexpr const char* FONT = "DejaVu Sans, Verdana, Arial, sans-serif";
constexpr const char* FRAME_COLOUR = "#1f5fbf";
constexpr const char* ANSWER_COLOUR = "#2e9e4f";
constexpr const char* LATE_COLOUR = "#d9480f";
constexpr const char* RAW_COLOUR = "#8a8a8a";
constexpr const char* WINDOW_COLOUR = "#ffe7a0";
constexpr const char* WINDOW_REST_COLOUR = "#fff7dc";
constexpr const char* POLL_COLOUR = "#b08900";
constexpr const char* TAKEN_COLOUR = "#1b7f3b";
constexpr const char* MISSING_COLOUR = "#c62828";
constexpr const char* RAN_OUT_COLOUR = "#a04a00";

// Bytes from 0x80 up pass unchanged, so UTF-8 text survives. The unsigned cast matters for that:
// where char is signed, such bytes are negative and would otherwise turn into spaces.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0.
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out;
}

std::string Number(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// "0.3 s", "2 s"
std::string SecondsLabel(Nanos at, Nanos majorStep) {
  char text[32];
  // The step picks the format, not the time, so that labels on one axis look alike: with a 500 ms
  // step, one second reads "1.0 s", with a 1 s step "1 s".
  if (majorStep % SECOND == 0) {
    snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(at / SECOND));
  } else {
    snprintf(text, sizeof text, "%.1f s", static_cast<double>(at) / SECOND);
  }
  return text;
}

std::string Milliseconds(Nanos span) {
  char text[32];
  snprintf(text, sizeof text, "%.0f ms", static_cast<double>(span) / MILLISECOND);
  return text;
}

std::string ByteCount(size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Builds the document as text. Labels and tooltips go through Escape; class names, colours and
// dash patterns are written as they are, so they must need no escaping. Raw escapes nothing
// either.
class Svg {
 public:
  void Raw(const std::string& text) { text_ += text; }

  void Rect(double x, double y, double w, double h, const std::string& cls, const char* fill,
            const std::string& tooltip = "") {
    text_ += "<rect class=\"" + cls + "\" x=\"" + Number(x) + "\" y=\"" + Number(y) +
             "\" width=\"" + Number(w) + "\" height=\"" + Number(h) + "\" fill=\"" + fill + "\"";
    if (tooltip.empty()) {
      text_ += "/>\n";
    } else {
      text_ += "><title>" + Escape(tooltip) + "</title></rect>\n";
    }
  }

  void Line(double x1, double y1, double x2, double y2, const std::string& cls, const char* stroke,
            double width, const char* dash = nullptr) {
    text_ += "<line class=\"" + cls + "\" x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) +
             "\" x2=\"" + Number(x2) + "\" y2=\"" + Number(y2) + "\" stroke=\"" + stroke +
             "\" stroke-width=\"" + Number(width) + "\"";
    if (dash) text_ += std::string(" stroke-dasharray=\"") + dash + "\"";
    text_ += "/>\n";
  }

  // A white halo keeps labels readable where they cross poll marks.
  void Text(double x, double y, const std::string& text, const std::string& cls, double size = 11,
            const char* fill = "#222", const char* anchor = "start", bool bold = false) {
    text_ += "<text class=\"" + cls + "\" x=\"" + Number(x) + "\" y=\"" + Number(y) +
             "\" font-size=\"" + Number(size) + "\" fill=\"" + fill + "\" text-anchor=\"" + anchor +
             "\"" + (bold ? " font-weight=\"bold\"" : "") +
             " stroke=\"#ffffff\" stroke-width=\"3\" stroke-linejoin=\"round\" "
             "paint-order=\"stroke\">" +
             Escape(text) + "</text>\n";
  }

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

double RowTop(size_t row) { return TOP + static_cast<double>(row) * ROW; }

// Maps 0 to span onto x from 180 to 1170. With a span of 1 s, 500 ms lands at 180 + 0.5 * 990 =
// 675. The span must not be zero, as X divides by it; AxisSpan sees to that.
struct Scale {
  Nanos span;
  double Width() const { return WIDTH - LEFT - RIGHT; }
  double X(Nanos at) const {
    return LEFT + static_cast<double>(at) * Width() / static_cast<double>(span);
  }
};

// Round to whole 100 ms, with room for the last label.
Nanos AxisSpan(Nanos end) {
  // Adds a twentieth and 10 ms, then rounds up: an end at 1500 ms gives 1585 ms and so an axis of
  // 1600 ms. An end of 0 still gets one interval of 100 ms.
  const Nanos padded = end + end / 20 + 10 * MILLISECOND;
  return std::max<Nanos>(1, (padded + POLL_INTERVAL - 1) / POLL_INTERVAL) * POLL_INTERVAL;
}

Nanos MajorStep(Nanos span) {
  const Nanos steps[] = {100 * MILLISECOND, 200 * MILLISECOND, 500 * MILLISECOND, SECOND,
                         2 * SECOND,        5 * SECOND,        10 * SECOND,       30 * SECOND,
                         60 * SECOND};
  // Takes the finest step that keeps the count, rounded down, at 12 or fewer. For 1600 ms, 100 ms
  // would give 16, so 200 ms with 8 is chosen. A span too long for the whole list gets a tenth of
  // itself.
  for (const Nanos step : steps) {
    if (span / step <= 12) return step;
  }
  return span / 10;
}

void DrawAxis(Svg& svg, const Scale& scale, double top, double bottom) {
  const Nanos major = MajorStep(scale.span);
  // The minor step divides the major one, so the loop below lands on each major mark exactly: 1 s
  // goes in fifths of 200 ms, 500 ms in five of 100 ms. With a major step of 100 ms both are equal
  // and no minor ticks appear.
  const Nanos minor = major >= SECOND ? major / 5 : POLL_INTERVAL;
  for (Nanos at = 0; at <= scale.span; at += minor) {
    const double x = scale.X(at);
    if (at % major == 0) {
      svg.Line(x, top, x, bottom + 6, "grid", "#d0d0d0", 1);
      svg.Text(x, bottom + 20, SecondsLabel(at, major), "tick", 11, "#333", "middle");
    } else {
      svg.Line(x, bottom, x, bottom + 3, "minor-tick", "#888", 1);
    }
  }
  svg.Line(LEFT, bottom, WIDTH - RIGHT, bottom, "axis", "#555", 1);
  svg.Text(WIDTH - RIGHT, bottom + 36, "time from the first bit on the line", "axis-caption", 11,
           "#555", "end");
}

// Behind the bar, or in front of it where the picture ends too soon.
void BarLabel(Svg& svg, double x, double w, double y, const std::string& text,
              const std::string& cls, const char* colour) {
  constexpr double LABEL_SIZE = 11;
  constexpr double CHARACTER_WIDTH = 0.62 * LABEL_SIZE;  // DejaVu Sans, about
  // An estimate, as no font is measured here: 20 characters take 20 * 6.82 = 136.4, so such a
  // label goes behind the bar only if the bar ends at 1055.6 or before. Otherwise it is anchored
  // by its end, 4 to the left of the bar's start.
  const double width = static_cast<double>(text.size()) * CHARACTER_WIDTH;
  if (x + w + 4 + width <= WIDTH - 4) {
    svg.Text(x + w + 4, y, text, cls, LABEL_SIZE, colour);
  } else {
    svg.Text(x - 4, y, text, cls, LABEL_SIZE, colour, "end");
  }
}

void DrawAnswer(Svg& svg, const Scale& scale, const TimelineBar& bar, double y) {
  // Late wins over the block check, so late bytes that are no block also get the late colour.
  const char* colour = bar.late ? LATE_COLOUR : bar.isBlock ? ANSWER_COLOUR : RAW_COLOUR;
  const std::string cls = bar.late ? "answer late" : bar.isBlock ? "answer" : "answer raw";
  const double x = scale.X(bar.start);
  // A few bytes on a long axis would be too thin to see, hence the least width.
  const double w = std::max(1.5, scale.X(bar.end) - x);
  svg.Rect(x, y, w, 13, cls, colour, bar.detail);
  std::string label = bar.label + ", " + ByteCount(bar.size);
  if (bar.late) label += ", late: after the window";
  BarLabel(svg, x, w, y + 11, label, "answer-label", bar.late ? LATE_COLOUR : "#1d4d2a");
}

std::string WaitSummary(const TimelineExchange& exchange) {
  // A look number of 0 means that no look took the answer; looks count from 1. An exchange with
  // nothing expected is told apart before the full wait is reported.
  if (exchange.takenAtPoll) {
    return "taken at look " + std::to_string(exchange.takenAtPoll) + ", " +
           Milliseconds(exchange.WaitEnd() - exchange.windowStart);
  }
  if (!exchange.expected) return "no step of the read";
  return "waited the full 1.5 s";
}

// The time CARDREAD waits, and the rest of its window that an early answer
// left unused (as far as the axis goes).
void DrawWindow(Svg& svg, const Scale& scale, const TimelineExchange& exchange, double top) {
  const double windowX = scale.X(exchange.windowStart);
  const double waitEndX = scale.X(exchange.WaitEnd());
  svg.Rect(windowX, top + 3, waitEndX - windowX, ROW - 6, "window", WINDOW_COLOUR);
  if (exchange.takenAtPoll) {
    const double endX = scale.X(std::min(exchange.windowEnd, scale.span));
    svg.Rect(waitEndX, top + 3, endX - waitEndX, ROW - 6, "window-rest", WINDOW_REST_COLOUR);
  }
}

void DrawExchange(Svg& svg, const Scale& scale, const TimelineExchange& exchange, double top) {
  svg.Raw("<g class=\"exchange\" data-step=\"" + std::to_string(exchange.step) + "\">\n");
  // Looks after the taking one are left out; without a taking look the full set is drawn.
  const int lastPoll = exchange.takenAtPoll ? exchange.takenAtPoll : POLLS_PER_EXCHANGE;
  for (int poll = 1; poll <= lastPoll; ++poll) {
    const double x = scale.X(exchange.PollAt(poll));
    if (poll == exchange.takenAtPoll) {
      svg.Line(x, top + 3, x, top + ROW - 3, "poll taken", TAKEN_COLOUR, 2.5);
    } else {
      svg.Line(x, top + 3, x, top + ROW - 3, "poll", POLL_COLOUR, 1, "3,2");
    }
  }

  std::string name =
      exchange.step ? std::to_string(exchange.step) + "  " + ReadStepName(exchange.step) : "frame";
  if (exchange.again) name += ", again";
  svg.Text(12, top + 24, name, "step", 13, "#111", "start", true);
  svg.Text(12, top + 41, WaitSummary(exchange), "wait", 11, "#666");

  const TimelineBar& frame = exchange.frame;
  const double frameX = scale.X(frame.start);
  const double frameW = std::max(1.5, scale.X(frame.end) - frameX);
  svg.Rect(frameX, top + 8, frameW, 13, frame.isBlock ? "frame" : "frame raw",
           frame.isBlock ? FRAME_COLOUR : RAW_COLOUR, frame.detail);
  BarLabel(svg, frameX, frameW, top + 19, frame.label + ", " + ByteCount(frame.size), "frame-label",
           "#163f80");

  for (const TimelineBar& answer : exchange.answers) DrawAnswer(svg, scale, answer, top + 29);

  const double endX = scale.X(exchange.windowEnd);
  // An empty list gets a cross at the window's end. Answers that no look took, late ones included,
  // get the count of bytes in the window against the expected number, unless nothing was expected:
  // then neither mark is drawn.
  if (exchange.answers.empty()) {
    const double y = top + 35;
    svg.Line(endX - 5, y - 5, endX + 5, y + 5, "no-answer", MISSING_COLOUR, 2.5);
    svg.Line(endX - 5, y + 5, endX + 5, y - 5, "no-answer", MISSING_COLOUR, 2.5);
    svg.Text(endX - 9, y + 4, "no answer in the 1.5 s window", "no-answer-label", 11,
             MISSING_COLOUR, "end", true);
  } else if (!exchange.takenAtPoll && exchange.expected) {
    svg.Text(endX - 4, top + 19,
             "window ran out: " + std::to_string(exchange.bytesInWindow) + " of " +
                 std::to_string(exchange.expected) + " bytes in",
             "ran-out", 11, RAN_OUT_COLOUR, "end", true);
  }
  if (exchange.takenAtPoll) {
    svg.Text(scale.X(exchange.WaitEnd()) + 4, top + ROW - 6,
             "look " + std::to_string(exchange.takenAtPoll) + " takes it", "taken-label", 10,
             TAKEN_COLOUR);
  }
  svg.Raw("</g>\n");
}

// Calls DrawAnswer at the same offset as an exchange row does, so these bars sit in the answer
// lane, with no frame, window or looks around them.
void DrawUnasked(Svg& svg, const Scale& scale, const std::vector<TimelineBar>& bars, double top) {
  svg.Raw("<g class=\"unasked\">\n");
  svg.Text(12, top + 24, "before the first frame", "step", 13, "#111", "start", true);
  for (const TimelineBar& bar : bars) DrawAnswer(svg, scale, bar, top + 29);
  svg.Raw("</g>\n");
}

void DrawLegend(Svg& svg, double top) {
  enum class Mark { Bar, Look, TakingLook, Cross };
  struct Entry {
    Mark mark;
    const char* colour;
    const char* text;
  };
  const Entry entries[] = {
      {Mark::Bar, FRAME_COLOUR, "frame, PC to terminal"},
      {Mark::Bar, ANSWER_COLOUR, "answer, terminal to PC"},
      {Mark::Bar, LATE_COLOUR, "answer ending after the window"},
      {Mark::Bar, RAW_COLOUR, "bytes that are no block"},
      {Mark::Bar, WINDOW_COLOUR, "CARDREAD waits (15 looks at most)"},
      {Mark::Bar, WINDOW_REST_COLOUR, "rest of the 1.5 s window, unused"},
      {Mark::Look, POLL_COLOUR, "CARDREAD looks (every 100 ms)"},
      {Mark::TakingLook, TAKEN_COLOUR, "the look that takes the answer"},
      {Mark::Cross, MISSING_COLOUR, "no answer in the window"},
  };
  const double column = (WIDTH - 24) / LEGEND_COLUMNS;
  int index = 0;
  for (const Entry& entry : entries) {
    // Fills row by row: the sixth entry, index 5, lands in row 1, column 1, at x = 12 + 294 = 306.
    // Nine entries make three rows, the number that TimelineSvg reserves, so a thirteenth would
    // fall outside the picture.
    const int legendRow = index / LEGEND_COLUMNS;
    const double x = 12 + (index % LEGEND_COLUMNS) * column;
    const double y = top + legendRow * LEGEND_ROW;
    switch (entry.mark) {
      case Mark::Bar:
        svg.Rect(x, y, 22, 12, "legend-swatch", entry.colour);
        break;
      case Mark::Look:
        svg.Line(x + 11, y - 2, x + 11, y + 14, "legend-swatch", entry.colour, 1, "3,2");
        break;
      case Mark::TakingLook:
        svg.Line(x + 11, y - 2, x + 11, y + 14, "legend-swatch", entry.colour, 2.5);
        break;
      case Mark::Cross:
        svg.Line(x + 6, y + 1, x + 16, y + 11, "legend-swatch", entry.colour, 2.5);
        svg.Line(x + 6, y + 11, x + 16, y + 1, "legend-swatch", entry.colour, 2.5);
        break;
    }
    svg.Text(x + 30, y + 10, entry.text, "legend", 11, "#333");
    ++index;
  }
}

}  // namespace

std::string TimelineSvg(const Timeline& timeline, const std::string& title) {
  const size_t rows = timeline.exchanges.size() + (timeline.unasked.empty() ? 0 : 1);
  // At least one row is kept, which leaves space for the line of text shown when nothing was
  // recorded.
  const double axisTop = RowTop(std::max<size_t>(rows, 1));
  const double legendTop = axisTop + AXIS + 8;
  const double height = legendTop + 3 * LEGEND_ROW;
  const Scale scale{AxisSpan(timeline.end)};

  Svg svg;
  svg.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg.Raw("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + Number(WIDTH) +
          "\" height=\"" + Number(height) + "\" viewBox=\"0 0 " + Number(WIDTH) + " " +
          Number(height) + "\" font-family=\"" + FONT + "\">\n");
  svg.Raw("<title>" + Escape(title) + "</title>\n");
  svg.Rect(0, 0, WIDTH, height, "background", "#ffffff");
  svg.Text(12, 26, title, "title", 17, "#111", "start", true);
  // Undoes the character time: at 9600 baud it is 1145833 ns, and 11 s divided by that gives 9600
  // again. It must not be zero.
  const std::string baud = std::to_string(SECOND * 11 / timeline.characterTime);
  svg.Text(12, 48,
           "Each bar is a block's time on the line at " + baud +
               " baud, 11 bits a byte. CARDREAD looks for the whole answer every 100 ms after "
               "its frame, at most 15 times.",
           "subtitle", 12, "#444");

  // Traffic ahead of the first frame takes row 0 and moves the exchanges down by one, for their
  // windows as well as their bars.
  const size_t firstExchangeRow = timeline.unasked.empty() ? 0 : 1;
  for (size_t row = 1; row < rows; row += 2)
    svg.Rect(0, RowTop(row), WIDTH, ROW, "stripe", "#f4f5f7");
  // Windows first, so that the grid and the bars lie over them.
  for (size_t i = 0; i < timeline.exchanges.size(); ++i) {
    DrawWindow(svg, scale, timeline.exchanges[i], RowTop(firstExchangeRow + i));
  }
  DrawAxis(svg, scale, TOP, axisTop);
  if (!timeline.unasked.empty()) DrawUnasked(svg, scale, timeline.unasked, RowTop(0));
  for (size_t i = 0; i < timeline.exchanges.size(); ++i) {
    DrawExchange(svg, scale, timeline.exchanges[i], RowTop(firstExchangeRow + i));
  }
  if (rows == 0) svg.Text(LEFT, TOP + 30, "nothing crossed the line", "empty", 13, "#666");
  DrawLegend(svg, legendTop);
  svg.Raw("</svg>\n");
  return svg.text();
}

}  // namespace kvkterm
