/*
 * Checks what the two output routines put on the simulated machine's standard output, numbers as
 * signed decimal and text with each \n sent as \r\n.
 */
#include "baudcfg/output.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include "platform/sim/machine.h"

namespace {

TEST(WriteOutputDecimal, WritesSignedDecimal) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {10, "10"},
               {115200, "115200"},
               {-1, "-1"},
               {2147483647, "2147483647"},
               {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    // A new machine for each value, so the output compared holds this number alone.
    sim::Machine machine;
    WriteOutputDecimal(c.value);
    EXPECT_EQ(machine.standardOutput(), c.text) << c.value;
  }
}

TEST(WriteOutputText, WritesLineEndsAsCrLf) {
  sim::Machine machine;
  WriteOutputText("\nCOM1: ");
  WriteOutputText("");
  WriteOutputText("None\n");
  EXPECT_EQ(machine.standardOutput(), "\r\nCOM1: None\r\n");
}

}  // namespace
