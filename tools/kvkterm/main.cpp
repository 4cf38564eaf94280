// kvkterm: a card terminal with a KVK card, on a TCP port that stands in
// for the serial line.
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>

#include "tools/kvkterm/card_file.h"
#include "tools/kvkterm/card_image.h"
#include "tools/kvkterm/options.h"
#include "tools/kvkterm/tcp_link.h"
#include "tools/kvkterm/timeline_file.h"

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

  std::unique_ptr<std::ofstream> traceFile;
  std::ostream* trace = &std::cout;
  if (!options.traceFile.empty() && options.traceFile != "-") {
    traceFile = std::make_unique<std::ofstream>(options.traceFile);
    if (!*traceFile) {
      std::cerr << "kvkterm: cannot write " << options.traceFile << "\n";
      return 2;
    }
    trace = traceFile.get();
  }
  std::unique_ptr<std::ofstream> log;
  if (!options.logFile.empty()) {
    log = std::make_unique<std::ofstream>(options.logFile);
    if (!*log) {
      std::cerr << "kvkterm: cannot write " << options.logFile << "\n";
      return 2;
    }
  }

  if (!options.timeline.empty() && !std::ofstream(options.timeline)) {
    std::cerr << "kvkterm: cannot write " << options.timeline << "\n";
    return 2;
  }

  InstallStopHandlers();
  TcpListener listener(options.port);
  if (!listener.valid()) {
    std::cerr << "kvkterm: " << listener.error() << "\n";
    return 1;
  }
  std::cout << "listening on 127.0.0.1:" << listener.port() << std::endl;

  LineTiming timing;
  timing.characterTime = 11 * SECOND / static_cast<Nanos>(options.baud);
  timing.pace = options.pace;

  for (int served = 0; options.connections == 0 || served < options.connections;) {
    const UniqueFd connection = listener.Accept(stopRequested);
    if (!connection.valid()) break;
    ++served;
    *trace << "# connection " << served << std::endl;

    TerminalConfig config;
    config.cardImage = image.image;
    config.faults = options.faults;
    config.interCharacterLimit = static_cast<Nanos>(options.gapMs) * MILLISECOND;
    Terminal terminal(std::move(config));
    terminal.SetTraceSink([trace](const std::string& line) { *trace << line << std::endl; });
    ServeConnection(connection, terminal, timing, stopRequested);

    *trace << "# connection " << served << " closed" << std::endl;
    if (log) {
      for (const DialogueEvent& event : terminal.events()) {
        *log << FormatJsonLine(event, terminal.origin(), served) << "\n";
      }
      log->flush();
    }
    if (!options.timeline.empty() &&
        !WriteTimelineFile(options.timeline, terminal.events(), terminal.origin(),
                           timing.characterTime, TimelineTitle(args, served))) {
      std::cerr << "kvkterm: cannot write " << options.timeline << "\n";
    }
  }
  return 0;
}
