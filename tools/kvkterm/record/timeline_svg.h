// The timeline as a picture: a plain SVG document (no scripts, no fonts or
// files from elsewhere) with one row per exchange on a common time axis.
#pragma once

#include <string>

#include "tools/kvkterm/record/timeline.h"

namespace kvkterm {

std::string TimelineSvg(const Timeline& timeline, const std::string& title);

}  // namespace kvkterm
