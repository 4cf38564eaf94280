// kvkterm: a card terminal with a KVK card, on a TCP port that stands in
// for the serial line or on a serial device; or a tracing relay between
// the TCP port and a real terminal on a serial device.
#include <signal.h>

#include <atomic>
#include <iostream>

#include "tools/kvkterm/card/card_file.h"
#include "tools/kvkterm/card/card_image.h"
#include "tools/kvkterm/options.h"
#include "tools/kvkterm/programs.h"

namespace {

std::atomic<bool> stopRequested{false};

void OnStopSignal(int) { stopRequested = true; }

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked poll returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kvkterm;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const OptionsResult parsed = ParseOptions(args);
  if (!parsed.error.empty()) {
    std::cerr << "kvkterm: " << parsed.error << "\n" << USAGE;
    return 2;
  }
  const Options& options = parsed.options;
  if (options.help) {
    std::cout << USAGE;
    return 0;
  }

  Bytes cardImage;
  if (options.relayDevice.empty()) {
    const std::string cardPath = options.cardFile.empty() ? KVKTERM_SAMPLE_CARD : options.cardFile;
    const CardFileResult card = LoadCardFile(cardPath);
    if (!card.error.empty()) {
      std::cerr << "kvkterm: " << card.error << "\n";
      return 2;
    }
    const CardImageResult image = BuildCardImage(card.fields);
    if (!image.error.empty()) {
      std::cerr << "kvkterm: " << cardPath << ": " << image.error << "\n";
      return 2;
    }
    cardImage = image.image;
  }

  ProgramOutput output(options, args);
  if (!output.error().empty()) {
    std::cerr << "kvkterm: " << output.error() << "\n";
    return 2;
  }
  InstallStopHandlers();
  if (!options.relayDevice.empty()) return RunRelay(options, output, stopRequested);
  return RunTerminal(options, cardImage, output, stopRequested);
}
