// The stored frames and the two block checks.
#include "cardread/block.h"

#include <gtest/gtest.h>

#include "card_replies.h"
#include "cardread/frames.h"

namespace {

// N is deduced from the array, so the whole stored frame is compared and a wrong length fails too.
template <size_t N>
Bytes Stored(const uint8_t (&frame)[N]) {
  return Bytes(frame, frame + N);
}

TEST(Frames, StoredByteForByteWithTheirLrc) {
  EXPECT_EQ(Stored(RESYNCH_REQUEST), FRAME_RESYNCH);
  EXPECT_EQ(Stored(REQUEST_ICC), FRAME_REQUEST_ICC);
  EXPECT_EQ(Stored(SELECT_KVK_APPLICATION), FRAME_SELECT);
  EXPECT_EQ(Stored(READ_BINARY), FRAME_READ_BINARY);
  EXPECT_EQ(Stored(EJECT_ICC), FRAME_EJECT);
  EXPECT_EQ(Stored(RESET_CT), FRAME_RESET_CT);
  for (const Bytes* frame : {&FRAME_RESYNCH, &FRAME_REQUEST_ICC, &FRAME_SELECT, &FRAME_READ_BINARY,
                             &FRAME_EJECT, &FRAME_RESET_CT}) {
    // Drops the last byte and computes it again, which checks the hand-written expected frames as
    // well.
    EXPECT_EQ(WithLrc(Bytes(frame->begin(), frame->end() - 1)), *frame);
    // Four bytes lie outside the count in LEN: NAD, PCB, LEN itself and LRC. READ BINARY has LEN 5
    // and 9 bytes in all.
    EXPECT_EQ(static_cast<size_t>((*frame)[2]) + 4, frame->size()) << "LEN matches";
  }
}

TEST(Frames, IBlocksAlternateTheirSendSequenceNumber) {
  const Bytes* order[] = {&FRAME_REQUEST_ICC, &FRAME_SELECT, &FRAME_READ_BINARY, &FRAME_EJECT,
                          &FRAME_RESET_CT};
  // Bit 6 of the PCB carries the sequence number. RESYNCH is not in the list because its PCB,
  // 0xC0, is not that of an I-block.
  for (int i = 0; i < 5; ++i) EXPECT_EQ((*order[i])[1], (i % 2) ? 0x40 : 0x00) << i;
}

TEST(CheckBlock, AcceptsIntactBlocksOnly) {
  Bytes status = {0x21, 0x00, 0x02, 0x90, 0x00, 0xB3};
  EXPECT_EQ(CheckBlock(status.data(), 6), 1);
  for (size_t i = 0; i < status.size(); ++i) {
    Bytes changed = status;
    // A single flipped bit always changes the XOR of the block, so damage at each position must be
    // caught, the LRC included.
    changed[i] ^= 0x01;
    EXPECT_EQ(CheckBlock(changed.data(), 6), 0) << "byte " << i;
  }
  Bytes resynch = {0x21, 0xE0, 0x00, 0xC1};
  EXPECT_EQ(CheckBlock(resynch.data(), 4), 1);
  // Shorter than an empty block is bad even when the XOR would match.
  Bytes zeros(8, 0);
  for (int16_t n = -1; n < 4; ++n) EXPECT_EQ(CheckBlock(zeros.data(), n), 0) << n;
  EXPECT_EQ(CheckBlock(zeros.data(), 4), 1);
  // Only n bytes count, whatever LEN says.
  EXPECT_EQ(CheckBlock(status.data(), 5), 0);
}

TEST(IsRBlock, RecognisesBitsTenInTheTopTwo) {
  for (uint8_t pcb : {0x80, 0x91, 0x92, 0xBF}) EXPECT_EQ(IsRBlock(pcb), 1) << int(pcb);
  for (uint8_t pcb : {0x00, 0x40, 0x7F, 0xC0, 0xE0, 0xFF}) EXPECT_EQ(IsRBlock(pcb), 0) << int(pcb);
}

}  // namespace
