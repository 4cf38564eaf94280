// The dialogue on a time axis: CARDREAD's side of each exchange as the
// timeline reconstructs it, and the SVG picture drawn from it.
#include "tools/kvkterm/record/timeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <pugixml.hpp>
#include <regex>
#include <set>

#include "tests/host/kvkterm/host_line.h"
#include "tools/kvkterm/options.h"
#include "tools/kvkterm/record/timeline_file.h"
#include "tools/kvkterm/record/timeline_svg.h"

namespace kvkterm {
namespace {

// Character time for 8E1 at 9600 baud: 11 bits, about 1.146 ms a byte. Every expected bar length
// in these tests is a multiple of it.
constexpr Nanos CT = CHARACTER_TIME_9600_8E1;

// A frame whose first start bit is at `start`: the terminal times it by
// its first byte's stop bit.
DialogueEvent Frame(const std::string& hex, Nanos start) {
  DialogueEvent event;
  event.direction = Direction::FromHost;
  // BuildTimeline takes one character time off again, so a frame built here for `start` has its
  // bar begin exactly at `start`.
  event.at = start + CT;
  event.bytes = FromHex(hex);
  event.summary = "I(0)  a command";
  return event;
}

// Unlike a frame, an answer is stamped with its own start, without the added character time,
// because a terminal that sends the answer knows when it begins. Relay tests add CT themselves.
DialogueEvent Answer(size_t size, Nanos start, const std::string& summary = "I(0) 90 00  done") {
  DialogueEvent event;
  event.direction = Direction::ToHost;
  event.at = start;
  // Only the number of bytes counts for the timing, so zeros will do. The label is taken from the
  // summary, not from these bytes.
  event.bytes = Bytes(size, 0);
  event.summary = summary;
  return event;
}

// The last stop bit of a frame whose first start bit is at `start`. CARDREAD's window opens here,
// so delays and window ends in the tests are counted from this moment.
Nanos FrameEnd(const std::string& hex, Nanos start) { return start + FromHex(hex).size() * CT; }

TEST(TimelineSteps, ComeFromTheFramesCommand) {
  // Steps count from 1 in the order of READ_SEQUENCE, which leaves 0 free to mean that a frame
  // belongs to no step.
  for (size_t i = 0; i < READ_SEQUENCE.size(); ++i) {
    EXPECT_EQ(ReadStepOfFrame(FromHex(READ_SEQUENCE[i])), static_cast<int>(i + 1)) << i;
  }
  EXPECT_STREQ(ReadStepName(4), "READ BINARY");
  // 224 is 218 data bytes, 2 status bytes and 4 bytes of block framing. The plain status answer
  // below is 2 + 4 = 6.
  EXPECT_EQ(ExpectedReplyLength(4), 224u);
  EXPECT_EQ(ExpectedReplyLength(2), 6u);
  // Near misses must give 0: an R-block, an S-block that is not a RESYNCH, commands outside the
  // read, and a frame cut off after two bytes.
  for (const char* other : {"12 91 00 83", "12 C1 01 20 F2", "12 00 05 20 99 00 00 00 A8", "12 C0",
                            "02 40 05 00 B2 00 00 00 F5"}) {
    EXPECT_EQ(ReadStepOfFrame(FromHex(other)), 0) << other;
  }
}

TEST(TimelineModel, AnswerIsTakenAtTheFirstLookThatFindsItWhole) {
  struct Case {
    const char* frame;
    size_t replySize;
    Nanos delay;  // after the frame's last stop bit
    int takenAt;
    size_t inWindow;
    bool late;
  };
  // Looks come every 100 ms after the frame's last stop bit, 15 of them in the 1.5 s window. An
  // answer is taken at the first look where exactly the expected number of bytes is in. 224 bytes
  // that start after 5 ms are complete at about 262 ms, so look 3 at 300 ms takes them. One
  // nanosecond past a look moves the answer to the next one, and past look 15 there is none:
  // takenAt is 0 and only 5 of the 6 bytes count.
  const Case cases[] = {
      {REQUEST_ICC, 6, 5 * MILLISECOND, 1, 6, false},
      {REQUEST_ICC, 6, 100 * MILLISECOND - 6 * CT, 1, 6, false},  // last stop bit on the look
      {REQUEST_ICC, 6, 100 * MILLISECOND - 6 * CT + 1, 2, 6, false},
      {READ_BINARY, 224, 5 * MILLISECOND, 3, 224, false},  // 257 ms on the line
      {REQUEST_ICC, 6, EXCHANGE_WINDOW - 6 * CT, 15, 6, false},
      {REQUEST_ICC, 6, EXCHANGE_WINDOW - 6 * CT + 1, 0, 5, true},
      {REQUEST_ICC, 5, 5 * MILLISECOND, 0, 5, false},  // short: CARDREAD waits for 6
      {REQUEST_ICC, 7, 5 * MILLISECOND, 0, 7, false},  // long: never exactly 6 at a look
  };
  for (const Case& c : cases) {
    // A start other than zero, so that the checks below fail if times are left counting from the
    // origin passed in and not from the first bit on the line.
    const Nanos start = 40 * MILLISECOND;
    const Nanos frameEnd = FrameEnd(c.frame, start);
    const Timeline timeline =
        BuildTimeline({Frame(c.frame, start), Answer(c.replySize, frameEnd + c.delay)}, 0, CT);
    ASSERT_EQ(timeline.exchanges.size(), 1u);
    const TimelineExchange& exchange = timeline.exchanges[0];
    SCOPED_TRACE(std::string(c.frame) + " delay " + std::to_string(c.delay));
    // Times count from the frame's first bit.
    EXPECT_EQ(exchange.frame.start, 0u);
    EXPECT_EQ(exchange.windowStart, frameEnd - start);
    EXPECT_EQ(exchange.windowEnd, exchange.windowStart + EXCHANGE_WINDOW);
    EXPECT_EQ(exchange.takenAtPoll, c.takenAt);
    EXPECT_EQ(exchange.bytesInWindow, c.inWindow);
    ASSERT_EQ(exchange.answers.size(), 1u);
    // Late means that the last stop bit falls after the window. A short or long answer inside the
    // window is not late, although it is never taken.
    EXPECT_EQ(exchange.answers[0].late, c.late);
    EXPECT_EQ(exchange.answers[0].end - exchange.answers[0].start, c.replySize * CT);
    // The label is the summary up to its double blank: "I(0) 90 00  done" gives "I(0) 90 00".
    EXPECT_EQ(exchange.answers[0].label, "I(0) 90 00");
  }
}

TEST(TimelineModel, AnswersBelongToTheFrameThatDrewThemNotToTheNextInTime) {
  // REQUEST ICC answered after 1.75 s: CARDREAD has sent SELECT FILE by then,
  // but the terminal recorded the answer with the frame it answers.
  const Nanos selectAt = FrameEnd(REQUEST_ICC, 0) + EXCHANGE_WINDOW + MILLISECOND;
  // The events are deliberately not in order of time: the answer at 1.75 s stands before a SELECT
  // FILE sent soon after 1.5 s. Position in the list ties an answer to its frame; sorting by time
  // would hand this one to SELECT FILE, whose window is open at that moment.
  const Timeline timeline = BuildTimeline(
      {Frame(REQUEST_ICC, 0), Answer(6, 1750 * MILLISECOND), Frame(SELECT_KVK, selectAt)}, 0, CT);
  ASSERT_EQ(timeline.exchanges.size(), 2u);
  ASSERT_EQ(timeline.exchanges[0].answers.size(), 1u);
  EXPECT_TRUE(timeline.exchanges[0].answers[0].late);
  EXPECT_EQ(timeline.exchanges[0].takenAtPoll, 0);
  EXPECT_TRUE(timeline.exchanges[1].answers.empty());
  // With nothing taken, CARDREAD waits the whole window out, and the timeline runs on to the end
  // of that wait although the last bar ends earlier.
  EXPECT_EQ(timeline.exchanges[1].WaitEnd(), timeline.exchanges[1].windowEnd);
  EXPECT_EQ(timeline.end, timeline.exchanges[1].windowEnd);
}

TEST(TimelineModel, OnARelayAnAnswerIsTimedByItsFirstByteIn) {
  // The same answer is described twice, once as a relay sees it, one character time late, and once
  // as the sending terminal records it. Both must give the same bar.
  const Nanos answerStart = FrameEnd(REQUEST_ICC, 0) + 5 * MILLISECOND;
  const std::vector<DialogueEvent> seenOnRelay = {Frame(REQUEST_ICC, 0),
                                                  Answer(6, answerStart + CT)};
  const Timeline relayed = BuildTimeline(seenOnRelay, 0, CT, AnswerTimes::FirstByteIn);
  const Timeline sent = BuildTimeline({Frame(REQUEST_ICC, 0), Answer(6, answerStart)}, 0, CT);
  for (const Timeline* timeline : {&relayed, &sent}) {
    const TimelineBar& answer = timeline->exchanges.at(0).answers.at(0);
    EXPECT_EQ(answer.start, answerStart);
    EXPECT_EQ(answer.end, answerStart + 6 * CT);
  }
}

TEST(TimelineModel, FromTheTerminalsOwnRecord) {
  Faults faults;
  // The step numbers are those of ReadStepOfFrame: the R-block hits SELECT FILE (3), which is why
  // that frame is sent twice below, and the silence begins at EJECT ICC (5).
  faults.rBlockStep = 3;
  faults.silentFromStep = 5;
  faults.connectJunkBytes = 3;
  HostLine line(faults);
  // Connecting 50 ms before the first frame puts the junk bytes ahead of every frame, so they
  // answer nothing and land in `unasked`.
  line.terminal.Connect(line.now - 50 * MILLISECOND);
  for (const char* frame : {RESYNCH, REQUEST_ICC, SELECT_KVK, SELECT_KVK, READ_BINARY, EJECT_ICC}) {
    line.Send(frame);
    line.now += 100 * MILLISECOND;
  }
  const Timeline timeline = BuildTimeline(line.terminal.events(), line.terminal.origin(), CT);
  ASSERT_EQ(timeline.unasked.size(), 1u);
  EXPECT_FALSE(timeline.unasked[0].isBlock);
  EXPECT_EQ(timeline.unasked[0].start, 0u);  // the junk is the first thing on the line

  ASSERT_EQ(timeline.exchanges.size(), 6u);
  const int steps[] = {1, 2, 3, 3, 4, 5};
  // Only the second SELECT FILE repeats the step before it.
  const bool again[] = {false, false, false, true, false, false};
  const int taken[] = {1, 1, 0, 1, 3, 0};  // the R-block is 4 bytes of 6; EJECT gets no answer
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(timeline.exchanges[i].step, steps[i]) << i;
    EXPECT_EQ(timeline.exchanges[i].again, again[i]) << i;
    EXPECT_EQ(timeline.exchanges[i].takenAtPoll, taken[i]) << i;
  }
  EXPECT_EQ(timeline.exchanges[2].answers.at(0).label, "R(1) EDC error");
  EXPECT_EQ(timeline.exchanges[3].answers.at(0).label, "I(1) 90 00");
  EXPECT_TRUE(timeline.exchanges[5].answers.empty());
  EXPECT_NE(timeline.exchanges[5].frame.detail.find("EJECT ICC"), std::string::npos);
}

// What pugixml lets pass but is not well-formed XML, found in the document
// as parsed with references left as written and text outside the root kept:
// a second root or text around it, an attribute twice, '<' in an attribute
// value, a bare '&' or an unknown entity. Empty when there is none, else
// each kind of fault once.
std::string NotWellFormed(const std::string& svg) {
  // A second parse with looser rules, used only to look for faults. Its result is not checked here
  // because SvgDocument checks that of the normal parse.
  pugi::xml_document raw;
  // parse_fragment keeps several roots and stray text where they can be counted. parse_escapes is
  // part of parse_default and has to be masked out, or "&amp;" would arrive as "&" and look like a
  // bare one.
  raw.load_buffer(svg.data(), svg.size(),
                  (pugi::parse_default | pugi::parse_fragment) & ~pugi::parse_escapes);
  static const std::regex reference("&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9A-Fa-f]+);");
  std::set<std::string> problems;
  const auto checkReferences = [&problems](const std::string& text, const std::string& where) {
    for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
      // match_continuous ties the match to this very '&'. Without it, the bare '&' in "a & b
      // &amp;" would pass, because the search would find the valid reference further on.
      if (!std::regex_search(text.c_str() + at, reference,
                             std::regex_constants::match_continuous)) {
        problems.insert("& that starts no reference in " + where);
      }
    }
  };
  // A std::function because the lambda calls itself by name for child elements, which a lambda
  // held in `auto` cannot do.
  const std::function<void(pugi::xml_node)> checkElement = [&](pugi::xml_node element) {
    const std::string tag = std::string("<") + element.name() + ">";
    std::set<std::string> attributes;
    for (const pugi::xml_attribute attribute : element.attributes()) {
      const std::string key = attribute.name(), value = attribute.value();
      if (!attributes.insert(key).second) {
        problems.insert("an attribute twice in " + tag);
      }
      if (value.find('<') != std::string::npos) {
        problems.insert("< in an attribute of " + tag);
      }
      checkReferences(value, "an attribute of " + tag);
    }
    for (const pugi::xml_node child : element.children()) {
      // Text nodes only: in a CDATA section a bare '&' is legal, so those are passed over.
      if (child.type() == pugi::node_pcdata) checkReferences(child.value(), "the text of " + tag);
      if (child.type() == pugi::node_element) checkElement(child);
    }
  };
  int roots = 0;
  for (const pugi::xml_node node : raw.children()) {
    if (node.type() == pugi::node_pcdata) problems.insert("text outside the root element");
    // Comments and declarations may stand beside the root and are not counted.
    if (node.type() != pugi::node_element) continue;
    ++roots;
    checkElement(node);
  }
  // No root at all is reported here too, as "0 root elements".
  if (roots != 1) problems.insert(std::to_string(roots) + " root elements");
  std::string text;
  for (const std::string& problem : problems) text += problem + "; ";
  return text;
}

// The document, parsed; the test fails when it is not well-formed XML.
class SvgDocument {
 public:
  explicit SvgDocument(const std::string& svg) {
    const pugi::xml_parse_result result = document_.load_buffer(svg.data(), svg.size());
    // EXPECT, since gtest's ASSERT macros cannot be used in a constructor. After a failed parse
    // the checks go on: a null root has an empty name and simply fails them too.
    EXPECT_TRUE(result) << result.description() << " at offset " << result.offset;
    EXPECT_EQ(NotWellFormed(svg), "");
    EXPECT_STREQ(root().name(), "svg");
    EXPECT_STREQ(root().attribute("xmlns").value(), "http://www.w3.org/2000/svg");
  }
  pugi::xml_node root() const { return document_.document_element(); }

 private:
  pugi::xml_document document_;
};

bool HasClass(pugi::xml_node element, const std::string& cls) {
  // Blanks on both sides make the search match whole class names: "answer" is found in "answer
  // late" but not in "answer-label" or "no-answer".
  const std::string classes = " " + std::string(element.attribute("class").value()) + " ";
  return classes.find(" " + cls + " ") != std::string::npos;
}

// Every element at or below `top` that `match` accepts, in document order.
void Collect(pugi::xml_node top, std::vector<pugi::xml_node>& found,
             const std::function<bool(pugi::xml_node)>& match) {
  // The element goes in before its children, which gives document order. Tests that pair elements
  // with bars by index depend on it.
  if (match(top)) found.push_back(top);
  for (const pugi::xml_node child : top.children()) {
    if (child.type() == pugi::node_element) Collect(child, found, match);
  }
}

std::vector<pugi::xml_node> WithClass(pugi::xml_node top, const std::string& cls) {
  std::vector<pugi::xml_node> found;
  Collect(top, found, [&cls](pugi::xml_node e) { return HasClass(e, cls); });
  return found;
}

pugi::xml_node FirstChildElement(pugi::xml_node element) {
  // Yields a null node, which tests as false, when there is no child element.
  return element.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
}

// The element's own text, references decoded.
std::string Text(pugi::xml_node element) {
  std::string text;
  for (const pugi::xml_node child : element.children()) {
    // Text of nested elements is left out, so a tooltip title inside a label does not mix with the
    // label's own words.
    if (child.type() == pugi::node_pcdata) text += child.value();
  }
  return text;
}

double Attr(pugi::xml_node element, const char* key) {
  // A missing attribute reads as an empty string, on which std::stod throws, so the test fails
  // instead of going on with 0.
  return std::stod(element.attribute(key).value());
}

// Sample read: RESYNCH, REQUEST ICC 200 ms later, READ BINARY at 0.5 s.
std::vector<DialogueEvent> ShortRead() {
  return {Frame(RESYNCH, 0),
          Answer(4, FrameEnd(RESYNCH, 0) + 5 * MILLISECOND, "S(RESYNCH resp)"),
          Frame(REQUEST_ICC, 200 * MILLISECOND),
          Answer(6, FrameEnd(REQUEST_ICC, 200 * MILLISECOND) + 5 * MILLISECOND),
          Frame(READ_BINARY, 500 * MILLISECOND),
          Answer(224, FrameEnd(READ_BINARY, 500 * MILLISECOND) + 5 * MILLISECOND)};
}

TEST(TimelineSvg, BarsSitOnTheAxisAtTheirTimesAndLengths) {
  const Timeline timeline = BuildTimeline(ShortRead(), 0, CT);
  const SvgDocument document(TimelineSvg(timeline, "short read"));
  const pugi::xml_node svg = document.root();

  // The axis labels give the scale: x = x0 + t * perSecond.
  const std::vector<pugi::xml_node> ticks = WithClass(svg, "tick");
  ASSERT_GE(ticks.size(), 3u);
  // std::stod stops at the first character that is not part of the number, so a unit behind the
  // value does no harm.
  const double t0 = std::stod(Text(ticks.front())), t1 = std::stod(Text(ticks.back()));
  EXPECT_EQ(t0, 0.0);
  EXPECT_NE(Text(ticks.back()).find(" s"), std::string::npos);
  const double x0 = Attr(ticks.front(), "x");
  const double perSecond = (Attr(ticks.back(), "x") - x0) / (t1 - t0);
  // This also bounds the tolerance used below: 0.15 units at more than 100 units per second is
  // less than 1.5 ms.
  ASSERT_GT(perSecond, 100.0);

  // Each frame is followed by its answers, exchange by exchange: the order in which the picture
  // must draw them, as bar i is compared with rectangle i.
  std::vector<const TimelineBar*> bars;
  for (const TimelineExchange& exchange : timeline.exchanges) {
    bars.push_back(&exchange.frame);
    for (const TimelineBar& answer : exchange.answers) bars.push_back(&answer);
  }
  std::vector<pugi::xml_node> rects;
  // One pass for both classes keeps frames and answers interleaved as drawn; two calls of
  // WithClass would separate them.
  Collect(svg, rects,
          [](pugi::xml_node e) { return HasClass(e, "frame") || HasClass(e, "answer"); });
  ASSERT_EQ(rects.size(), bars.size());
  for (size_t i = 0; i < bars.size(); ++i) {
    const double start = static_cast<double>(bars[i]->start) / SECOND;
    const double length = static_cast<double>(bars[i]->end - bars[i]->start) / SECOND;
    EXPECT_NEAR(Attr(rects[i], "x"), x0 + start * perSecond, 0.15) << i;
    // Short bars are widened to 1.5 units to stay visible. The 4-byte RESYNCH answer lasts about
    // 4.6 ms, which at 300 units per second would be only 1.4.
    EXPECT_NEAR(Attr(rects[i], "width"), std::max(1.5, length * perSecond), 0.15) << i;
    EXPECT_STREQ(FirstChildElement(rects[i]).name(), "title");  // the trace line as a tooltip
  }
  EXPECT_TRUE(HasClass(rects[0], "frame"));
  EXPECT_TRUE(HasClass(rects[1], "answer"));

  // One group per exchange with its step, its looks and the look that takes the answer.
  const std::vector<pugi::xml_node> groups = WithClass(svg, "exchange");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_STREQ(groups[2].attribute("data-step").value(), "4");
  // The looks stop with the one that takes the answer: 224 bytes are complete after about 262 ms,
  // so 100, 200 and 300 ms are drawn and the other twelve are not.
  EXPECT_EQ(WithClass(groups[2], "poll").size(), 3u);
  ASSERT_EQ(WithClass(groups[2], "taken").size(), 1u);
  const double lookAt = static_cast<double>(timeline.exchanges[2].PollAt(3)) / SECOND;
  EXPECT_NEAR(Attr(WithClass(groups[2], "taken")[0], "x1"), x0 + lookAt * perSecond, 0.15);
  EXPECT_TRUE(WithClass(svg, "no-answer").empty());
  EXPECT_TRUE(WithClass(svg, "late").empty());
}

// The unused rest of a window runs from the look that took the answer to
// the window's end, or to the end of the axis where the picture ends first.
TEST(TimelineSvg, WindowRestEndsAtTheWindowsEndOrAtTheAxis) {
  std::vector<DialogueEvent> events = ShortRead();
  // Sent at 3 s, this step has a window that runs past 4.5 s, while its answer is taken 100 ms
  // after the frame. The axis ends in between, which makes the cut case.
  events.push_back(Frame(EJECT_ICC, 3 * SECOND));
  events.push_back(Answer(6, FrameEnd(EJECT_ICC, 3 * SECOND) + 5 * MILLISECOND));
  const Timeline timeline = BuildTimeline(events, 0, CT);
  const SvgDocument document(TimelineSvg(timeline, "a late last step"));
  const pugi::xml_node svg = document.root();
  const std::vector<pugi::xml_node> ticks = WithClass(svg, "tick");
  ASSERT_GE(ticks.size(), 3u);
  const double x0 = Attr(ticks.front(), "x");
  // The first label is taken as 0 here, so the last label alone is the time span.
  const double perSecond = (Attr(ticks.back(), "x") - x0) / std::stod(Text(ticks.back()));
  const std::vector<pugi::xml_node> axis = WithClass(svg, "axis");
  ASSERT_EQ(axis.size(), 1u);
  const double axisEnd = Attr(axis[0], "x2");

  const std::vector<pugi::xml_node> rests = WithClass(svg, "window-rest");
  // Every exchange here is answered in time, so each has a rest.
  ASSERT_EQ(rests.size(), timeline.exchanges.size());
  for (size_t i = 0; i < rests.size(); ++i) {
    const TimelineExchange& exchange = timeline.exchanges[i];
    const double windowEnd = x0 + static_cast<double>(exchange.windowEnd) / SECOND * perSecond;
    const bool cut = i == rests.size() - 1;
    // Checks the premise of the case first: only the last window reaches beyond the axis.
    EXPECT_EQ(windowEnd > axisEnd, cut) << i;
    EXPECT_NEAR(Attr(rests[i], "x"),
                x0 + static_cast<double>(exchange.WaitEnd()) / SECOND * perSecond, 0.15)
        << i;
    EXPECT_NEAR(Attr(rests[i], "x") + Attr(rests[i], "width"), cut ? axisEnd : windowEnd, 0.15)
        << i;
  }
}

TEST(TimelineSvg, MarksMissingAndLateAnswers) {
  const Nanos selectAt = FrameEnd(REQUEST_ICC, 0) + EXCHANGE_WINDOW + MILLISECOND;
  const Timeline timeline =
      BuildTimeline({Frame(REQUEST_ICC, 0), Frame(SELECT_KVK, selectAt),
                     Answer(6, selectAt + 1600 * MILLISECOND, "I(1) 90 00  SELECT FILE: selected")},
                    0, CT);
  const SvgDocument document(TimelineSvg(timeline, "faults"));
  const pugi::xml_node svg = document.root();
  const std::vector<pugi::xml_node> groups = WithClass(svg, "exchange");
  ASSERT_EQ(groups.size(), 2u);
  // No answer: all 15 looks, none taking anything, a cross at the window's end.
  EXPECT_EQ(WithClass(groups[0], "poll").size(), 15u);
  EXPECT_TRUE(WithClass(groups[0], "taken").empty());
  // The two strokes of the cross. Its label has a class of its own, which HasClass does not count
  // as this one.
  EXPECT_EQ(WithClass(groups[0], "no-answer").size(), 2u);
  ASSERT_EQ(WithClass(groups[0], "no-answer-label").size(), 1u);
  EXPECT_EQ(Text(WithClass(groups[0], "no-answer-label")[0]), "no answer in the 1.5 s window");
  // Late: the bar and its label say so, and the window ran out empty.
  EXPECT_TRUE(WithClass(groups[1], "no-answer").empty());
  ASSERT_EQ(WithClass(groups[1], "late").size(), 1u);
  EXPECT_EQ(Text(WithClass(groups[1], "answer-label")[0]),
            "I(1) 90 00, 6 bytes, late: after the window");
  ASSERT_EQ(WithClass(groups[1], "ran-out").size(), 1u);
  EXPECT_EQ(Text(WithClass(groups[1], "ran-out")[0]), "window ran out: 0 of 6 bytes in");
}

TEST(TimelineSvg, TextIsEscapedAndAnEmptyDialogueIsStillAPicture) {
  const std::string title = "a & b <c> \"d\"";
  // SvgDocument's own check matters here: pugixml keeps a bare '&' as it is, so the comparison of
  // titles below would pass even for unescaped text.
  const SvgDocument document(TimelineSvg(BuildTimeline({}, 0, CT), title));
  const pugi::xml_node svg = document.root();
  // Has to stop the test when it fails, as the following lines read this element.
  ASSERT_TRUE(FirstChildElement(svg));
  EXPECT_STREQ(FirstChildElement(svg).name(), "title");
  EXPECT_EQ(Text(FirstChildElement(svg)), title);
  EXPECT_EQ(WithClass(svg, "empty").size(), 1u);
  EXPECT_TRUE(WithClass(svg, "exchange").empty());
}

TEST(TimelineFile, TitleNamesTheFaultsNotWhereThingsGo) {
  // Options that say where things go must vanish together with their values, while --once has none
  // and must not take --delay-ms with it. The fault options keep their order and values.
  const std::vector<std::string> args = {"--card",        "c.txt",      "--port",     "0",
                                         "--silent-from", "2",          "--timeline", "t.svg",
                                         "--once",        "--delay-ms", "20"};
  EXPECT_EQ(TimelineTitle(args, 1), "kvkterm --silent-from 2 --delay-ms 20: connection 1");
  // The title only leaves --timeline out; the same arguments still set it when parsed.
  EXPECT_EQ(ParseOptions(args).options.timeline, "t.svg");
}

}  // namespace
}  // namespace kvkterm
