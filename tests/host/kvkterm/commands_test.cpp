// CT-BCS commands for the terminal and ISO/IEC 7816-4 commands for the card.
#include <gtest/gtest.h>

#include "tests/host/kvkterm/host_line.h"
#include "tools/kvkterm/t1/terminal_application.h"

namespace kvkterm {
namespace {

// Runs command APDUs straight against TerminalApplication, without T=1 framing, and checks the
// status words, data and waiting time that come back. State carries over from one command to the
// next: REQUEST ICC activates the card, SELECT FILE then selects the application, and only after
// both does READ BINARY deliver data, until EJECT ICC ends the activation. Faults change single
// outcomes on that path. The last test sends the commands as blocks through HostLine to see which
// node answers.
const Bytes REQUEST_ICC_APDU = {0x20, 0x12, 0x01, 0x00, 0x01, 0x01};
const Bytes SELECT_KVK_APDU = {0x00, 0xA4, 0x04, 0x00, 0x06, 0xD2, 0x76, 0x00, 0x00, 0x01, 0x01};
const Bytes READ_ALL_APDU = {0x00, 0xB0, 0x00, 0x00, 0x00};
const Bytes EJECT_APDU = {0x20, 0x15, 0x01, 0x01, 0x01};
const Bytes RESET_CT_APDU = {0x20, 0x11, 0x00, 0x00, 0x00};

uint16_t Sw(const Response& response) { return response.sw1 << 8 | response.sw2; }

class Commands : public ::testing::Test {
 protected:
  Commands() : application(CardImageOf(TEST_CARD), faults) {}

  uint16_t Terminal(const Bytes& apdu) { return Sw(application.Execute(NODE_TERMINAL, apdu)); }
  uint16_t Card(const Bytes& apdu) { return Sw(application.Execute(NODE_CARD, apdu)); }
  // A failed ASSERT_EQ leaves only this helper; the calling test goes on with its next line.
  void ActivateAndSelect() {
    ASSERT_EQ(Terminal(REQUEST_ICC_APDU), 0x9000);
    ASSERT_EQ(Card(SELECT_KVK_APDU), 0x9000);
  }

  // Declared before application because members are built in this order and application's
  // constructor is handed faults. Tests also change faults afterwards and expect the running
  // application to follow.
  Faults faults;
  TerminalApplication application;
};

TEST_F(Commands, StatusWordsFollowTheCardAndTerminalState) {
  struct Case {
    const char* name;
    void (*set)(Faults&);
    uint16_t requestIcc, select, eject, resetCt;
  };
  const Case cases[] = {
      {"all well", [](Faults&) {}, 0x9000, 0x9000, 0x9000, 0x9000},
      {"no card", [](Faults& f) { f.noCard = true; }, 0x6200, 0x6F00, 0x9000, 0x9000},
      {"reset fails", [](Faults& f) { f.resetFails = true; }, 0x6400, 0x6F00, 0x9000, 0x9000},
      {"wrong card", [](Faults& f) { f.wrongCard = true; }, 0x9000, 0x6A82, 0x9000, 0x9000},
      {"card removed", [](Faults& f) { f.ejectRemoved = true; }, 0x9000, 0x9000, 0x9001, 0x9000},
      {"RESET CT fails", [](Faults& f) { f.resetCtFails = true; }, 0x9000, 0x9000, 0x9000, 0x6400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults caseFaults;
    c.set(caseFaults);
    // A fresh application for each case, since the four commands below build on each other's
    // state: without an activated card, for example, SELECT FILE gives 6F00.
    TerminalApplication app(CardImageOf(TEST_CARD), caseFaults);
    EXPECT_EQ(Sw(app.Execute(NODE_TERMINAL, REQUEST_ICC_APDU)), c.requestIcc);
    EXPECT_EQ(Sw(app.Execute(NODE_CARD, SELECT_KVK_APDU)), c.select);
    EXPECT_EQ(Sw(app.Execute(NODE_TERMINAL, EJECT_APDU)), c.eject);
    EXPECT_EQ(Sw(app.Execute(NODE_TERMINAL, RESET_CT_APDU)), c.resetCt);
  }
}

TEST_F(Commands, RequestIccWaitsForACardOnlyWhenThereIsNone) {
  EXPECT_EQ(application.Execute(NODE_TERMINAL, REQUEST_ICC_APDU).waited, 0u);
  faults.noCard = true;
  // The last byte is the time to wait in seconds, here 3. The call above offers 1 second but waits
  // 0, as a card is already in.
  EXPECT_EQ(application.Execute(NODE_TERMINAL, {0x20, 0x12, 0x01, 0x00, 0x01, 0x03}).waited,
            3 * SECOND);
}

TEST_F(Commands, RequestIccCanReturnTheAnswerToReset) {
  // P2 is 01 here, where REQUEST_ICC_APDU has 00; this asks for the answer to reset as data ahead
  // of the status word.
  const Response response = application.Execute(NODE_TERMINAL, {0x20, 0x12, 0x01, 0x01, 0x00});
  EXPECT_EQ(Sw(response), 0x9000);
  EXPECT_EQ(response.data, (Bytes{0xA2, 0x13, 0x10, 0x91}));
}

TEST_F(Commands, RemovedCardIsGoneForTheNextRequest) {
  faults.ejectRemoved = true;
  ActivateAndSelect();
  EXPECT_EQ(Terminal(EJECT_APDU), 0x9001);
  EXPECT_EQ(Terminal(REQUEST_ICC_APDU), 0x6200);
}

TEST_F(Commands, SelectFileWantsTheKvkApplication) {
  ASSERT_EQ(Terminal(REQUEST_ICC_APDU), 0x9000);
  // Only the last byte of the application identifier differs. The refusal leaves the card active,
  // so the right SELECT FILE works below without another REQUEST ICC.
  EXPECT_EQ(Card({0x00, 0xA4, 0x04, 0x00, 0x06, 0xD2, 0x76, 0x00, 0x00, 0x01, 0x02}), 0x6A82);
  EXPECT_EQ(Card(READ_ALL_APDU), 0x6986);  // nothing selected
  EXPECT_EQ(Card(SELECT_KVK_APDU), 0x9000);
  EXPECT_EQ(Card(READ_ALL_APDU), 0x9000);
}

TEST_F(Commands, CardCommandsNeedAnActivatedCard) {
  EXPECT_EQ(Card(SELECT_KVK_APDU), 0x6F00);
  ActivateAndSelect();
  EXPECT_EQ(Terminal(EJECT_APDU), 0x9000);
  // 6F00 and not 6986: after the eject the missing activation is what counts, not the missing
  // selection.
  EXPECT_EQ(Card(READ_ALL_APDU), 0x6F00);
}

TEST_F(Commands, ReadBinaryReturnsTheDataFromItsOffset) {
  ActivateAndSelect();
  const Bytes image = CardImageOf(TEST_CARD);
  struct Case {
    Bytes apdu;
    size_t offset, count;
    uint16_t sw;
  };
  // P1 and P2 hold the offset: 00D0 is 208, which leaves 10 of the 218 bytes. Le 00 takes these as
  // a full success, while Le 20 asks for 32 and gets the same 10 with the warning 6282.
  const Case cases[] = {
      {READ_ALL_APDU, 0, 218, 0x9000},
      {{0x00, 0xB0, 0x00, 0x10, 0x08}, 16, 8, 0x9000},
      {{0x00, 0xB0, 0x00, 0xD0, 0x00}, 208, 10, 0x9000},  // Le 00: what there is
      {{0x00, 0xB0, 0x00, 0xD0, 0x20}, 208, 10, 0x6282},  // explicit Le past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.apdu));
    const Response response = application.Execute(NODE_CARD, c.apdu);
    EXPECT_EQ(Sw(response), c.sw);
    EXPECT_EQ(response.data, Bytes(image.begin() + c.offset, image.begin() + c.offset + c.count));
    EXPECT_EQ(response.node, NODE_CARD);
  }
  EXPECT_EQ(Card({0x00, 0xB0, 0x00, 0xDA, 0x00}), 0x6B00);  // at the end
  EXPECT_EQ(Card({0x00, 0xB0, 0x00, 0x00}), 0x6700);        // no Le
}

TEST_F(Commands, UnknownCommandsAreRefused) {
  EXPECT_EQ(Terminal({0x20, 0x13, 0x00, 0x80, 0x00}), 0x6D00);  // GET STATUS: not offered
  // The instruction 12 is known to the terminal, so it is the class byte alone that is refused
  // here.
  EXPECT_EQ(Terminal({0x00, 0x12, 0x01, 0x00}), 0x6E00);        // ISO class to the terminal
  EXPECT_EQ(Terminal({0x20, 0x12}), 0x6700);
  EXPECT_EQ(Terminal({0x20, 0x12, 0x02, 0x00}), 0x6A00);  // no interface 2
  ActivateAndSelect();
  EXPECT_EQ(Card({0x00, 0xD6, 0x00, 0x00, 0x01, 0x41}), 0x6D00);  // UPDATE BINARY
  EXPECT_EQ(Card({0x20, 0xB0, 0x00, 0x00, 0x00}), 0x6E00);
}

TEST(CommandsOverT1, RepliesComeFromTheNodeThatAnswers) {
  HostLine line;
  // The first byte of a reply names the receiver in its high digit and the sender in its low one:
  // the host is 2, the terminal 1 and the card 0.
  EXPECT_EQ(line.Send(REQUEST_ICC)[0], 0x21);
  EXPECT_EQ(line.Send(SELECT_KVK)[0], 0x20);
  // A card command without an active card is answered by the terminal.
  line.Send(RESET_CT);
  EXPECT_EQ(line.Send(SELECT_KVK), FromHex("21 40 02 6F 00 0C"));
}

}  // namespace
}  // namespace kvkterm
