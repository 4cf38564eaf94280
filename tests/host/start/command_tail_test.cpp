// The command tail split into argv as the DOS start-up does it, on tails a
// parent program can pass: blanks and tabs anywhere, the longest tail of
// one-letter words (which COMMAND.COM cannot pass, but EXEC can), a length
// byte beyond 127, a CR before the length's end.
#include "platform/dos/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Split {
  int argc;
  std::vector<std::string> words;
  bool nullAtArgc;
};

// The PSP's field: length byte, text, CR; `length` as the parent set it.
Split SplitTail(const std::string& text, int length = -1) {
  uint8_t field[256] = {};
  field[0] = static_cast<uint8_t>(length < 0 ? text.size() : length);
  for (size_t i = 0; i < text.size(); ++i) field[1 + i] = static_cast<uint8_t>(text[i]);
  field[1 + text.size()] = '\r';
  char tail[dos::TAIL_SIZE + 1] = {};
  char* arguments[dos::ARGUMENT_SLOTS] = {};
  char program[] = "C:\\PROGRAM.EXE";
  arguments[0] = program;
  Split split{dos::SplitCommandTail(field, tail, arguments), {}, false};
  EXPECT_LT(split.argc, static_cast<int>(dos::ARGUMENT_SLOTS)) << "argv[argc] lies past the array";
  if (split.argc >= static_cast<int>(dos::ARGUMENT_SLOTS)) return split;
  for (int i = 1; i < split.argc; ++i) split.words.emplace_back(arguments[i]);
  split.nullAtArgc = arguments[split.argc] == nullptr;
  return split;
}

std::string OneLetterWords(int count, const std::string& ahead = "") {
  std::string text = ahead;
  for (int i = 0; i < count; ++i) {
    if (i != 0) text += ' ';
    text += static_cast<char>('a' + i % 26);
  }
  return text;
}

std::vector<std::string> Letters(int count) {
  std::vector<std::string> words;
  words.reserve(count);
  for (int i = 0; i < count; ++i) words.emplace_back(1, static_cast<char>('a' + i % 26));
  return words;
}

TEST(CommandTail, SplitsAtBlanksAndTabs) {
  const Split split = SplitTail(" one \ttwo  three\t");
  EXPECT_EQ(split.argc, 4);
  EXPECT_EQ(split.words, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(split.nullAtArgc);
}

TEST(CommandTail, EmptyTailGivesTheProgramAlone) {
  const Split split = SplitTail("");
  EXPECT_EQ(split.argc, 1);
  EXPECT_TRUE(split.nullAtArgc);
}

TEST(CommandTail, MostWordsATailCanHoldKeepArgvArgcNull) {
  // 64 one-letter words, no blank ahead: all 127 characters.
  const std::string text = OneLetterWords(64);
  ASSERT_EQ(text.size(), dos::TAIL_SIZE);
  const Split split = SplitTail(text);
  EXPECT_EQ(split.argc, 65);
  EXPECT_EQ(split.words, Letters(64));
  EXPECT_TRUE(split.nullAtArgc);
}

TEST(CommandTail, SixtyThreeWordsBehindABlank) {
  // What COMMAND.COM passes at most: its blank, then the words.
  const Split split = SplitTail(OneLetterWords(63, " "));
  EXPECT_EQ(split.argc, 64);
  EXPECT_EQ(split.words, Letters(63));
  EXPECT_TRUE(split.nullAtArgc);
}

TEST(CommandTail, LengthByteBeyond127IsCut) {
  // A parent's length byte of 255 over 140 characters of words: only the
  // first 127 count.
  const Split split = SplitTail(OneLetterWords(70), 255);
  EXPECT_EQ(split.argc, 65);
  EXPECT_EQ(split.words, Letters(64));
  EXPECT_TRUE(split.nullAtArgc);
}

TEST(CommandTail, CrEndsTheTextBeforeTheLength) {
  const Split split = SplitTail(std::string("ab\rcd"));
  EXPECT_EQ(split.words, (std::vector<std::string>{"ab"}));
  EXPECT_TRUE(split.nullAtArgc);
}

}  // namespace
