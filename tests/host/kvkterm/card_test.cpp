// The card: DIN 66003 text, the card file and the card's data image.
#include <gtest/gtest.h>

#include "tests/host/kvkterm/host_line.h"
#include "tools/kvkterm/card/din66003.h"

namespace kvkterm {
namespace {

// Follows card text on its way to the bytes a host reads. EncodeDin66003 turns UTF-8 into one byte
// per character, ParseCardText stores the encoded values of Key=Value lines by field, and
// BuildCardImage writes them as tag, length and value, then a checksum and zero padding. The last
// test reads such images back through HostLine. Failures are reported as text in an error member
// that is empty on success.
TEST(Din66003, GermanLettersTakeTheCodesOfBracketsAndBraces) {
  const EncodeResult result = EncodeDin66003("ÄÖÜäöüß §1 Az-09");
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.bytes, FromHex("5B 5C 5D 7B 7C 7D 7E 20 40 31 20 41 7A 2D 30 39"));
}

TEST(Din66003, CharactersWithoutACodeAreRejected) {
  // Brackets, braces, the backslash, | and ~ are refused because their codes now stand for
  // letters, and @ because 40 is §. A lone \xC3 is a cut-off UTF-8 sequence and \xFF never occurs
  // in UTF-8.
  const char* const rejected[] = {"Café", "a[b", "x\\y",      "{",    "|",    "}",
                                  "~",    "@",   "tab\there", "\xC3", "\xFF", "€"};
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_NE(EncodeDin66003(text).error, "");
  }
}

TEST(CardFile, ParsesKeysInAnyOrderWithCommentsAndCrLf) {
  const CardFileResult result =
      ParseCardText("# comment\r\n\r\nOrtsname=Köln\r\nKrankenkassenName=BKK\r\nTitel=\r\n");
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.fields.values[14], FromHex("4B 7C 6C 6E"));
  EXPECT_EQ(result.fields.values[0], FromHex("42 4B 4B"));
  EXPECT_FALSE(result.fields.values[6]);  // empty value: not on the card
  EXPECT_FALSE(result.fields.values[7]);
}

TEST(CardFile, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"Vorname=A\nVornam=B\n", "line 2: unknown key 'Vornam'"},
      {"Vorname=A\n\nVorname=B\n", "line 3: key 'Vorname' given twice"},
      {"Vorname\n", "line 1: expected Key=Value"},
      {"Ortsname=Zürich\nVorname=René\n",
       "line 2: Vorname: character U+00E9 at byte 3 has no DIN 66003 code"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCardText(c.text).error, c.error);
  }
  EXPECT_NE(LoadCardFile("/nonexistent/card.txt").error, "");
}

// Splits image bytes into (tag, value) fields up to the checksum.
std::vector<std::pair<uint8_t, Bytes>> FieldsOf(const Bytes& image, size_t& end) {
  std::vector<std::pair<uint8_t, Bytes>> fields;
  size_t p = 0;
  while (p + 1 < image.size() && image[p] != TAG_CHECKSUM) {
    fields.push_back(
        {image[p], Bytes(image.begin() + p + 2, image.begin() + p + 2 + image[p + 1])});
    p += 2 + image[p + 1];
  }
  end = p;
  return fields;
}

TEST(CardImage, SampleCardHoldsItsFieldsInTableOrderInDin66003) {
  const CardFileResult card = LoadCardFile(KVKTERM_SAMPLE_CARD);
  ASSERT_EQ(card.error, "");
  const CardImageResult result = BuildCardImage(card.fields);
  ASSERT_EQ(result.error, "");
  const Bytes& image = result.image;
  ASSERT_EQ(image.size(), STANDARD_IMAGE_SIZE);

  size_t checksumAt = 0;
  const auto fields = FieldsOf(image, checksumAt);
  // Namenszusatz is empty in the sample, so 15 fields.
  ASSERT_EQ(fields.size(), 15u);
  int row = 0;
  for (const auto& [tag, value] : fields) {
    // row never moves back, so a tag that belongs before an earlier one runs row up to
    // FIELD_COUNT, where the assertion ends the test before the table is read past its end.
    while (FIELD_TABLE[row].tag != tag) {
      ++row;
      ASSERT_LT(row, FIELD_COUNT) << "tag out of table order: " << int(tag);
    }
  }
  const auto valueOf = [&fields](uint8_t tag) {
    for (const auto& field : fields) {
      if (field.first == tag) return field.second;
    }
    return Bytes();
  };
  EXPECT_EQ(valueOf(0x87), FromHex("4D 7D 6C 6C 65 72"));  // M}ller
  EXPECT_EQ(valueOf(0x8C), FromHex("4B 7C 6C 6E"));        // K|ln
  EXPECT_EQ(valueOf(0x89)[1], 0x7D);                       // Gürzenichstraße
  EXPECT_EQ(valueOf(0x89)[13], 0x7E);

  ASSERT_EQ(image[checksumAt + 1], 1);
  // The checksum covers every byte before its value, its own tag and length included.
  EXPECT_EQ(image[checksumAt + 2], Lrc(image.data(), checksumAt + 2));
  for (size_t i = checksumAt + 3; i < image.size(); ++i) EXPECT_EQ(image[i], 0) << i;
}

std::string CardWithNameOf(size_t length) {
  std::string text = TEST_CARD;
  return text + "Namenszusatz=" + std::string(length, 'x') + "\n";
}

TEST(CardImage, DataBeyondTheUsualSizeGrowsTheImageUpToTheCardMemory) {
  // TEST_CARD takes 51 bytes with its checksum; a 165-byte affix fills 218.
  EXPECT_EQ(BuildCardImage(ParseCardText(CardWithNameOf(165)).fields).image.size(), 218u);
  // An affix costs a tag and a length byte besides its text: 51 + 2 + 203 = 256 still fits, 204
  // would need 257.
  EXPECT_EQ(BuildCardImage(ParseCardText(CardWithNameOf(166)).fields).image.size(), 219u);
  EXPECT_EQ(BuildCardImage(ParseCardText(CardWithNameOf(203)).fields).image.size(), 256u);
  EXPECT_NE(BuildCardImage(ParseCardText(CardWithNameOf(204)).fields).error, "");
}

TEST(CardImage, ReadBinaryReplySizeFollowsTheImageUpToTheLargestBlock) {
  struct Case {
    size_t affix;
    size_t replySize;
  };
  // A reply wraps the data in three header bytes, two status bytes and the LRC, so the padded
  // 218-byte image gives 224. Affix 199 makes an image of 252 and a reply of 258; affix 203 makes
  // 256, but its reply stays at 252 data bytes.
  const Case cases[] = {{0, 224}, {165, 224}, {166, 225}, {199, 258}, {203, 258}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.affix);
    HostLine line({}, CardWithNameOf(c.affix));
    line.Send(REQUEST_ICC);
    line.Send(SELECT_KVK);
    const Bytes reply = line.Send(READ_BINARY);
    EXPECT_EQ(reply.size(), c.replySize);
    EXPECT_EQ(reply[2], c.replySize - 4);
    EXPECT_EQ(Lrc(reply.data(), reply.size() - 1), reply.back());
  }
}

}  // namespace
}  // namespace kvkterm
