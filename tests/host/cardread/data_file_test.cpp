// kvk.txd from a READ BINARY reply: the field walk, the conversion to code
// page 437 and the limits.
#include <gtest/gtest.h>

#include <cstring>

#include "card_replies.h"
#include "cardread/karte.h"
#include "cardread/line_state.h"
#include "platform/sim/machine.h"

namespace {

// The index is the row number that FileWith and the expected values use, so the order here must be
// the order of the lines in the file.
const char* const KEYS[16] = {
    "KrankenkassenName=",   "KrankenkassenNummer=", "VKNR=",         "VersichertenNummer=",
    "VersichertenStatus=",  "StatusErgaenzung=",    "Titel=",        "Vorname=",
    "Namenszusatz=",        "FamilienName=",        "GeburtsDatum=", "StrasseHausNr=",
    "WohnsitzLaenderCode=", "Postleitzahl=",        "Ortsname=",     "GueltigkeitsDatum="};

// The file for the given values, by row; rows not named have the key alone.
std::string FileWith(const std::vector<std::pair<int, std::string>>& values) {
  std::string file;
  for (int row = 0; row < 16; ++row) {
    file += KEYS[row];
    // Looks through the whole list for each row, so the pairs may come in any order. An empty
    // value gives the same text as a row left out.
    for (const auto& [r, value] : values) {
      if (r == row) file += value;
    }
    file += "\r\n";
  }
  return file;
}

// Holds a simulated machine and a Karte whose receive area the tests fill by hand, so
// WriteDataFile runs without any serial traffic. Write returns the file's contents and keeps the
// method's result in written_ for the test to check afterwards.
class DataFile : public ::testing::Test {
 protected:
  DataFile() : karte_(1) { line = LineState{}; }  // no port: the line stays closed

  // Puts `reply` at the front of the receive area and writes the file.
  std::string Write(const Bytes& reply) {
    // A longer reply is cut at the size of the area. A shorter one leaves the rest of the area as
    // it was.
    std::memcpy(karte_.receiveArea, reply.data(),
                std::min<size_t>(reply.size(), RECEIVE_AREA_SIZE));
    karte_.replyCopy = copy_;
    // The copy is taken from the receive area, so this must come after the reply has been put
    // there.
    std::memcpy(copy_, karte_.receiveArea, REPLY_COPY_SIZE);
    written_ = karte_.WriteDataFile();
    EXPECT_TRUE(machine_.openFiles().empty()) << "closed";
    return machine_.files()["kvk.txd"].bytes;
  }

  // Declared before karte_, so the machine is constructed first and destroyed last.
  sim::Machine machine_;
  Karte karte_;
  uint8_t copy_[REPLY_COPY_SIZE];
  bool written_ = false;
};

// The expected umlauts are code page 437: } becomes 0x81 and | becomes 0x94, while ~ stays as it
// is. The sample's 0x8E field has no row here.
const std::string SAMPLE_FILE = FileWith({{0, "AOK Rheinland"},
                                          {1, "1234567"},
                                          {2, "38825"},
                                          {3, "123456789"},
                                          {4, "1000"},
                                          {5, "1"},
                                          {6, "Dr."},
                                          {7, "J\x81rgen"},
                                          {8, "von"},
                                          {9, "M\x94ller"},
                                          {10, "01021960"},
                                          {11, "Hauptstra~e 1"},
                                          {12, "D"},
                                          {13, "50667"},
                                          {14, "K\x94ln"},
                                          {15, "1227"}});

struct FileCase {
  const char* name;
  Bytes reply;
  std::string file;
};

// Works on a copy, so SAMPLE_FIELDS stays whole for the other cases. A tag that is not found
// leaves the list unchanged.
std::vector<std::pair<uint8_t, std::string>> Without(uint8_t tag) {
  auto fields = SAMPLE_FIELDS;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it->first == tag) {
      fields.erase(it);
      break;
    }
  }
  return fields;
}

Bytes Reply(const std::vector<std::pair<uint8_t, std::string>>& fields) {
  return ReadBinaryReply(CardData(fields));
}

// Longer than the 29 characters that a line keeps of a value.
const std::string FORTY(40, 'x');

std::vector<FileCase> Cases() {
  std::string sampleWithoutTitle = SAMPLE_FILE;
  sampleWithoutTitle.replace(sampleWithoutTitle.find("Titel=Dr."), 9, "Titel=");
  return {
      {"AllSixteenFields", Reply(SAMPLE_FIELDS), SAMPLE_FILE},
      {"MissingTitle", Reply(Without(0x84)), sampleWithoutTitle},
      {"SixLettersConverted", Reply({{0x80, "A{B]~"}, {0x81, "[\\]{|}@\x7F\xE1\x01"}}),
       FileWith({{0,
                  "A\x84"
                  "B\x9A~"},
                 {1, "\x8E\x99\x9A\x84\x94\x81@\x7F\xE1\x01"}})},
      {"EmptyValue", Reply({{0x80, ""}, {0x81, "42"}}), FileWith({{1, "42"}})},
      {"ValueCutTo29", Reply({{0x80, FORTY}, {0x81, "after"}}),
       FileWith({{0, FORTY.substr(0, 29)}, {1, "after"}})},
      {"OutOfOrderStopsTheWalk",
       Reply({{0x80, "K"},
              {0x81, "1"},
              {0x8F, "2"},
              {0x82, "3"},
              {0x90, "S"},
              {0x83, "x"},
              {0x84, "T"}}),
       FileWith({{0, "K"}, {1, "1"}, {2, "2"}, {3, "3"}, {5, "S"}})},
      {"ChecksumGivesNoLine", Reply({{0x80, "K"}, {0x8D, "1227"}, {0x8E, "\x33"}}),
       FileWith({{0, "K"}, {15, "1227"}})},
      {"ZeroByteEndsTheValue", Reply({{0x80, std::string("AB\0CD", 5)}, {0x81, "next"}}),
       FileWith({{0, "AB"}, {1, "next"}})},
      {"LineFeedBecomesCrLf", Reply({{0x80, "a\nb"}}), FileWith({{0, "a\r\nb"}})},
      {"NoFirstTag", Bytes(224, 0x41), FileWith({})},
      // The first tag is looked for in the 255 bytes kept of the reply only.
      {"FirstTagPastTheKeptBytesIsNotTaken",
       [] {
         Bytes area(RECEIVE_AREA_SIZE, 0x41);
         area[REPLY_COPY_SIZE] = 0x80;
         area[REPLY_COPY_SIZE + 1] = 2;
         return area;
       }(),
       FileWith({})},
      // LEN 0x80 is taken for row 1's tag, the first data byte for its length.
      {"LenByteIsTheFirstTag", Bytes{0x20, 0x00, 0x80, 0x02, 'h', 'i', 0x81, 0x01, 'z'},
       FileWith({{0, "hi"}, {1, "z"}})},
  };
}

class DataFileCases : public DataFile, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DataFileCases, WritesSixteenLines) {
  const FileCase& c = GetParam();
  // Write must run before written_ is checked, because it sets that flag.
  EXPECT_EQ(Write(c.reply), c.file);
  EXPECT_TRUE(written_);
}

INSTANTIATE_TEST_SUITE_P(Cards, DataFileCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFile, ExistingLongerFileIsTruncated) {
  // Far longer than the new contents, so an old tail left in place would show in the comparison.
  machine_.files()["kvk.txd"].bytes = std::string(5000, 'o');
  EXPECT_EQ(Write(Reply(SAMPLE_FIELDS)), SAMPLE_FILE);
}

TEST_F(DataFile, FileThatCannotBeCreatedIsSkippedSilently) {
  // The file exists with contents "old" and is marked so that creating it fails. Those contents
  // must survive, and nothing may be printed.
  machine_.files()["kvk.txd"] = {"old", true};
  Write(Reply(SAMPLE_FIELDS));
  EXPECT_FALSE(written_);
  EXPECT_EQ(machine_.files()["kvk.txd"].bytes, "old");
  EXPECT_TRUE(machine_.standardOutput().empty());
  EXPECT_TRUE(machine_.standardError().empty());
}

TEST_F(DataFile, DiskThatReportsEveryByteFailsWhereItsRoomIsShort) {
  // A line feed in a value reaches the disk as two bytes, like each line end.
  const std::string file = FileWith({{0, "a\r\nb"}});
  machine_.fullDiskReportsEveryByte = true;
  for (size_t room : {file.size(), file.size() - 1}) {
    machine_.diskRoom = room;
    Write(Reply({{0x80, "a\nb"}}));
    EXPECT_EQ(written_, room == file.size()) << room;
  }
}

TEST_F(DataFile, FieldRunningPastTheReceiveAreaEndsTheWalk) {
  // Fields chained to the very end of the 489-byte area: the last one's
  // value would lie past it.
  Bytes area(RECEIVE_AREA_SIZE, 'v');
  // The first tag need not be at the front: the walk passes over ten filler bytes to reach it. The
  // value of 200 bytes fills 12..211, so the next tag is at 10 + 2 + 200 = 212, and that field's
  // 255 bytes fill 214..468.
  size_t p = 10;
  area[p] = 0x80;
  area[p + 1] = 200;
  p += 202;
  area[p] = 0x81;
  area[p + 1] = 255;
  p += 257;  // 469
  area[p] = 0x8F;
  area[p + 1] = 30;  // value 471..500: past the end
  // Row 2 keeps its key alone, as its value is not written even in part. The other two are cut to
  // 29 characters, though the walk steps by their full lengths.
  EXPECT_EQ(Write(area), FileWith({{0, std::string(29, 'v')}, {1, std::string(29, 'v')}}));
}

TEST_F(DataFile, LengthBytePastTheReceiveAreaEndsTheWalk) {
  Bytes area(RECEIVE_AREA_SIZE, 'v');
  // Offset 0 holds the NAD in a real reply, yet a tag there is found as well.
  area[0] = 0x80;
  area[1] = 255;  // value 2..256
  area[257] = 0x81;
  area[258] = 228;  // value 259..486
  area[487] = 0x8F;
  // The value would start at 489, one past the last index, 488, but with length 0 no byte of it is
  // read.
  area[488] = 0x00;  // an empty field that ends exactly at the last byte
  EXPECT_EQ(Write(area), FileWith({{0, std::string(29, 'v')}, {1, std::string(29, 'v')}, {2, ""}}));
}

TEST_F(DataFile, ValueEndingAtTheLastByteOfTheReceiveAreaIsWritten) {
  Bytes area(RECEIVE_AREA_SIZE, 'v');
  area[0] = 0x80;
  area[1] = 255;  // value 2..256
  area[257] = 0x81;
  // One less than in the test above, which moves the third field down to 486 and leaves room for
  // one value byte.
  area[258] = 227;  // value 259..485
  area[486] = 0x8F;
  area[487] = 1;
  // Differs from the filler 'v', so the comparison shows that this very byte was written.
  area[488] = 'e';  // the one value byte is the area's last
  EXPECT_EQ(Write(area),
            FileWith({{0, std::string(29, 'v')}, {1, std::string(29, 'v')}, {2, "e"}}));
}

}  // namespace
