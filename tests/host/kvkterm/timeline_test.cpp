// The dialogue on a time axis: CARDREAD's side of each exchange as the
// timeline reconstructs it, and the SVG picture drawn from it.
#include "tools/kvkterm/record/timeline.h"

#include <gtest/gtest.h>

#include "tests/host/kvkterm/host_line.h"
#include "tests/host/kvkterm/xml_reader.h"
#include "tools/kvkterm/options.h"
#include "tools/kvkterm/record/timeline_file.h"
#include "tools/kvkterm/record/timeline_svg.h"

namespace kvkterm {
namespace {

constexpr Nanos CT = CHARACTER_TIME_9600_8E1;

// A frame whose first start bit is at `start`: the terminal times it by
// its first byte's stop bit.
DialogueEvent Frame(const std::string& hex, Nanos start) {
  DialogueEvent event;
  event.direction = Direction::FromHost;
  event.at = start + CT;
  event.bytes = FromHex(hex);
  event.summary = "I(0)  a command";
  return event;
}

DialogueEvent Answer(size_t size, Nanos start, const std::string& summary = "I(0) 90 00  done") {
  DialogueEvent event;
  event.direction = Direction::ToHost;
  event.at = start;
  event.bytes = Bytes(size, 0);
  event.summary = summary;
  return event;
}

Nanos FrameEnd(const std::string& hex, Nanos start) { return start + FromHex(hex).size() * CT; }

TEST(TimelineSteps, ComeFromTheFramesCommand) {
  for (size_t i = 0; i < READ_SEQUENCE.size(); ++i) {
    EXPECT_EQ(ReadStepOfFrame(FromHex(READ_SEQUENCE[i])), static_cast<int>(i + 1)) << i;
  }
  EXPECT_STREQ(ReadStepName(4), "READ BINARY");
  EXPECT_EQ(ExpectedReplyLength(4), 224u);
  EXPECT_EQ(ExpectedReplyLength(2), 6u);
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
    EXPECT_EQ(exchange.answers[0].late, c.late);
    EXPECT_EQ(exchange.answers[0].end - exchange.answers[0].start, c.replySize * CT);
    EXPECT_EQ(exchange.answers[0].label, "I(0) 90 00");
  }
}

TEST(TimelineModel, AnswersBelongToTheFrameThatDrewThemNotToTheNextInTime) {
  // REQUEST ICC answered after 1.75 s: CARDREAD has sent SELECT FILE by then,
  // but the terminal recorded the answer with the frame it answers.
  const Nanos selectAt = FrameEnd(REQUEST_ICC, 0) + EXCHANGE_WINDOW + MILLISECOND;
  const Timeline timeline = BuildTimeline(
      {Frame(REQUEST_ICC, 0), Answer(6, 1750 * MILLISECOND), Frame(SELECT_KVK, selectAt)}, 0, CT);
  ASSERT_EQ(timeline.exchanges.size(), 2u);
  ASSERT_EQ(timeline.exchanges[0].answers.size(), 1u);
  EXPECT_TRUE(timeline.exchanges[0].answers[0].late);
  EXPECT_EQ(timeline.exchanges[0].takenAtPoll, 0);
  EXPECT_TRUE(timeline.exchanges[1].answers.empty());
  EXPECT_EQ(timeline.exchanges[1].WaitEnd(), timeline.exchanges[1].windowEnd);
  EXPECT_EQ(timeline.end, timeline.exchanges[1].windowEnd);
}

TEST(TimelineModel, OnARelayAnAnswerIsTimedByItsFirstByteIn) {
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
  faults.rBlockStep = 3;
  faults.silentFromStep = 5;
  faults.connectJunkBytes = 3;
  HostLine line(faults);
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

// The document, parsed; the test fails when it is not well-formed XML.
XmlElement Parse(const std::string& svg) {
  XmlReader reader(svg);
  XmlElement root = reader.Parse();
  EXPECT_EQ(reader.error(), "");
  EXPECT_EQ(root.name, "svg");
  EXPECT_EQ(root.Attribute("xmlns"), "http://www.w3.org/2000/svg");
  return root;
}

double Attr(const XmlElement* element, const char* key) {
  return std::stod(element->Attribute(key));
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
  const XmlElement svg = Parse(TimelineSvg(timeline, "short read"));

  // The axis labels give the scale: x = x0 + t * perSecond.
  const std::vector<const XmlElement*> ticks = svg.WithClass("tick");
  ASSERT_GE(ticks.size(), 3u);
  const double t0 = std::stod(ticks.front()->text), t1 = std::stod(ticks.back()->text);
  EXPECT_EQ(t0, 0.0);
  EXPECT_NE(ticks.back()->text.find(" s"), std::string::npos);
  const double x0 = Attr(ticks.front(), "x");
  const double perSecond = (Attr(ticks.back(), "x") - x0) / (t1 - t0);
  ASSERT_GT(perSecond, 100.0);

  std::vector<const TimelineBar*> bars;
  for (const TimelineExchange& exchange : timeline.exchanges) {
    bars.push_back(&exchange.frame);
    for (const TimelineBar& answer : exchange.answers) bars.push_back(&answer);
  }
  std::vector<const XmlElement*> rects;
  svg.Collect([](const XmlElement& e) { return e.HasClass("frame") || e.HasClass("answer"); },
              rects);
  ASSERT_EQ(rects.size(), bars.size());
  for (size_t i = 0; i < bars.size(); ++i) {
    const double start = static_cast<double>(bars[i]->start) / SECOND;
    const double length = static_cast<double>(bars[i]->end - bars[i]->start) / SECOND;
    EXPECT_NEAR(Attr(rects[i], "x"), x0 + start * perSecond, 0.15) << i;
    EXPECT_NEAR(Attr(rects[i], "width"), std::max(1.5, length * perSecond), 0.15) << i;
    EXPECT_EQ(rects[i]->children.at(0).name, "title");  // the trace line as a tooltip
  }
  EXPECT_TRUE(rects[0]->HasClass("frame"));
  EXPECT_TRUE(rects[1]->HasClass("answer"));

  // One group per exchange with its step, its looks and the look that takes the answer.
  const std::vector<const XmlElement*> groups = svg.WithClass("exchange");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2]->Attribute("data-step"), "4");
  EXPECT_EQ(groups[2]->WithClass("poll").size(), 3u);
  ASSERT_EQ(groups[2]->WithClass("taken").size(), 1u);
  const double lookAt = static_cast<double>(timeline.exchanges[2].PollAt(3)) / SECOND;
  EXPECT_NEAR(Attr(groups[2]->WithClass("taken")[0], "x1"), x0 + lookAt * perSecond, 0.15);
  EXPECT_TRUE(svg.WithClass("no-answer").empty());
  EXPECT_TRUE(svg.WithClass("late").empty());
}

TEST(TimelineSvg, MarksMissingAndLateAnswers) {
  const Nanos selectAt = FrameEnd(REQUEST_ICC, 0) + EXCHANGE_WINDOW + MILLISECOND;
  const Timeline timeline =
      BuildTimeline({Frame(REQUEST_ICC, 0), Frame(SELECT_KVK, selectAt),
                     Answer(6, selectAt + 1600 * MILLISECOND, "I(1) 90 00  SELECT FILE: selected")},
                    0, CT);
  const XmlElement svg = Parse(TimelineSvg(timeline, "faults"));
  const std::vector<const XmlElement*> groups = svg.WithClass("exchange");
  ASSERT_EQ(groups.size(), 2u);
  // No answer: all 15 looks, none taking anything, a cross at the window's end.
  EXPECT_EQ(groups[0]->WithClass("poll").size(), 15u);
  EXPECT_TRUE(groups[0]->WithClass("taken").empty());
  EXPECT_EQ(groups[0]->WithClass("no-answer").size(), 2u);
  ASSERT_EQ(groups[0]->WithClass("no-answer-label").size(), 1u);
  EXPECT_EQ(groups[0]->WithClass("no-answer-label")[0]->text, "no answer in the 1.5 s window");
  // Late: the bar and its label say so, and the window ran out empty.
  EXPECT_TRUE(groups[1]->WithClass("no-answer").empty());
  ASSERT_EQ(groups[1]->WithClass("late").size(), 1u);
  EXPECT_EQ(groups[1]->WithClass("answer-label")[0]->text,
            "I(1) 90 00, 6 bytes, late: after the window");
  ASSERT_EQ(groups[1]->WithClass("ran-out").size(), 1u);
  EXPECT_EQ(groups[1]->WithClass("ran-out")[0]->text, "window ran out: 0 of 6 bytes in");
}

TEST(TimelineSvg, TextIsEscapedAndAnEmptyDialogueIsStillAPicture) {
  const std::string title = "a & b <c> \"d\"";
  const XmlElement svg = Parse(TimelineSvg(BuildTimeline({}, 0, CT), title));
  ASSERT_FALSE(svg.children.empty());
  EXPECT_EQ(svg.children[0].name, "title");
  EXPECT_EQ(svg.children[0].text, title);
  EXPECT_EQ(svg.WithClass("empty").size(), 1u);
  EXPECT_TRUE(svg.WithClass("exchange").empty());
}

TEST(TimelineFile, TitleNamesTheFaultsNotWhereThingsGo) {
  const std::vector<std::string> args = {"--card",        "c.txt",      "--port",     "0",
                                         "--silent-from", "2",          "--timeline", "t.svg",
                                         "--once",        "--delay-ms", "20"};
  EXPECT_EQ(TimelineTitle(args, 1), "kvkterm --silent-from 2 --delay-ms 20: connection 1");
  EXPECT_EQ(ParseOptions(args).options.timeline, "t.svg");
}

}  // namespace
}  // namespace kvkterm
