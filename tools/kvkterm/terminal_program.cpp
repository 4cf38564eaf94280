/*
 * Runs the terminal side of a serial dialogue over either a tty device or a loopback TCP listener,
 * one connection after another. Both are reduced to a Line pointer, so serving, tracing and
 * reporting share one path. Returns 2 if the device can't be opened, 1 if listening fails or the
 * device vanishes, otherwise 0.
 */
#include <iostream>
#include <memory>
#include <optional>

#include "tools/kvkterm/line/serve_terminal.h"
#include "tools/kvkterm/line/tcp_link.h"
#include "tools/kvkterm/line/tty_port.h"
#include "tools/kvkterm/line/wait_readable.h"
#include "tools/kvkterm/programs.h"

namespace kvkterm {

int RunTerminal(const Options& options, const Bytes& cardImage, ProgramOutput& output,
                const std::atomic<bool>& stop) {
  LineTiming timing;
  // An 8E1 character takes 11 bits: start, eight data, parity and stop. At 9600 baud that is about
  // 1.146 ms.
  timing.characterTime = 11 * SECOND / static_cast<Nanos>(options.baud);
  timing.pace = options.pace;

  std::unique_ptr<TtyPort> tty;
  std::optional<TcpListener> listener;
  if (!options.ttyDevice.empty()) {
    TtyPort::OpenResult opened = TtyPort::Open(options.ttyDevice, options.baud);
    if (!opened.port) {
      std::cerr << "kvkterm: " << opened.error << "\n";
      return 2;
    }
    tty = std::move(opened.port);
    // Set only for a device; the hang-up wait below dereferences it under the same condition.
    timing.quietEnd = static_cast<Nanos>(options.quietMs) * MILLISECOND;
    std::cout << "answering on " << tty->path() << " at " << options.baud << " baud 8E1"
              << std::endl;
  } else {
    listener.emplace(options.port);
    if (!listener->valid()) {
      std::cerr << "kvkterm: " << listener->error() << "\n";
      return 1;
    }
    std::cout << "listening on 127.0.0.1:" << listener->port() << std::endl;
  }

  // Zero connections means no limit.
  for (int served = 0; options.connections == 0 || served < options.connections;) {
    // On a device the next dialogue starts on the same line, with DTR
    // raised again if a fault dropped it.
    TcpConnection connection{UniqueFd()};
    Line* line = tty.get();
    if (tty) {
      tty->Answer();
    } else {
      connection = listener->Accept(stop);
      // Leaves before the count rises, so a failed or stopped accept is not reported as a
      // connection.
      if (!connection.valid()) break;
      line = &connection;
    }
    ++served;
    output.TraceLine("# connection " + std::to_string(served));

    TerminalConfig config;
    // Copied for each connection, so every dialogue starts from the same card image.
    config.cardImage = cardImage;
    config.faults = options.faults;
    config.interCharacterLimit = static_cast<Nanos>(options.gapMs) * MILLISECOND;
    Terminal terminal(std::move(config));
    terminal.SetTraceSink([&output](const std::string& text) { output.TraceLine(text); });
    const ConnectionEnd end = ServeConnection(*line, terminal, timing, stop);

    output.TraceLine("# connection " + std::to_string(served) + " closed");
    // Comes before the exits below, so the last connection is reported too.
    output.EndConnection(terminal.events(), terminal.origin(), served, timing.characterTime);
    if (tty && end == ConnectionEnd::LineGone) {
      std::cerr << "kvkterm: " << tty->path() << ": the device went away\n";
      return 1;
    }
    if (end == ConnectionEnd::Stopped) break;
    if (tty && end == ConnectionEnd::TerminalHungUp) {
      // The line stays dead for the quiet time; what the host sends meanwhile is lost.
      const Nanos until = SteadyNow() + *timing.quietEnd;
      while (!stop && SteadyNow() < until) WaitReadable({}, until);
      tty->DiscardInput();
    }
  }
  return 0;
}

}  // namespace kvkterm
