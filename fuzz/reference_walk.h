// The walk over the card data as the data file rules give it, written
// independently of the program: where each row's value comes from and what
// it becomes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

constexpr size_t AREA_BYTES = 489;
constexpr size_t COPY_BYTES = 255;

struct ExpectedValues {
  std::vector<std::string> values;  // one per row, as written
  // Rows from here on are the program's own choice: the walk reached a
  // field whose length byte or value lies past the end of the area.
  int settledRows;
};

ExpectedValues ReferenceWalk(const uint8_t* area, const uint8_t* copy);
