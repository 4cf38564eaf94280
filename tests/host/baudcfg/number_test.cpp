/*
 * Checks ReadNumber on its own, text in and 32-bit value out, without a simulated machine. It
 * reports no errors: text without digits gives 0, so a caller can't tell it from a written zero.
 */
#include "baudcfg/number.h"

#include <gtest/gtest.h>
#include <stdint.h>

namespace {

struct NumberCase {
  const char* text;
  int32_t value;
};

class ReadNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, ReadsDecimal) { EXPECT_EQ(ReadNumber(GetParam().text), GetParam().value); }

// The wrapping cases are taken modulo 4294967296: 4294967346 is 50 above it and reads as 50.
// 4294967246 is 50 below it and so stands for -50, which the minus sign turns into 50.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadNumberTest,
    ::testing::Values(NumberCase{"9600", 9600}, NumberCase{"007", 7}, NumberCase{"", 0},
                      NumberCase{"baud", 0}, NumberCase{"-", 0}, NumberCase{"+", 0},
                      NumberCase{" \t 42", 42}, NumberCase{"+42", 42}, NumberCase{"-42", -42},
                      NumberCase{"\t-7", -7},
                      // Only blanks and tabs are skipped, and nothing after the sign.
                      NumberCase{"\n5", 0}, NumberCase{"\r5", 0}, NumberCase{"- 5", 0},
                      NumberCase{"+-5", 0}, NumberCase{"--5", 0},
                      // The first non-digit ends the number.
                      NumberCase{"134.5", 134}, NumberCase{"1.5", 1},
                      NumberCase{"19200baud", 19200}, NumberCase{"12 34", 12},
                      // 32 bits, wrapping.
                      NumberCase{"2147483647", 2147483647}, NumberCase{"2147483648", INT32_MIN},
                      NumberCase{"-2147483648", INT32_MIN}, NumberCase{"4294967295", -1},
                      NumberCase{"4294967296", 0}, NumberCase{"4294967346", 50},
                      NumberCase{"-4294967246", 50},
                      NumberCase{"99999999999", static_cast<int32_t>(99999999999 % 4294967296)}));

}  // namespace
