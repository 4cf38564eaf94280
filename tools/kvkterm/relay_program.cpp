/*
 * Sits between a TCP client and a serial device: it opens the device and the listener once, then
 * serves one client after another, passing bytes through RelayConnection while a RelayTrace
 * records them. After each client the recorded events go to the output, before anything decides
 * whether to go on.
 */
#include <iostream>

#include "tools/kvkterm/line/relay_link.h"
#include "tools/kvkterm/line/tcp_link.h"
#include "tools/kvkterm/line/tty_port.h"
#include "tools/kvkterm/programs.h"

namespace kvkterm {

int RunRelay(const Options& options, ProgramOutput& output, const std::atomic<bool>& stop) {
  TtyPort::OpenResult opened = TtyPort::Open(options.relayDevice, options.baud);
  if (!opened.port) {
    std::cerr << "kvkterm: " << opened.error << "\n";
    return 2;
  }
  TtyPort& tty = *opened.port;
  TcpListener listener(options.port);
  if (!listener.valid()) {
    std::cerr << "kvkterm: " << listener.error() << "\n";
    return 1;
  }
  std::cout << "listening on 127.0.0.1:" << listener.port() << std::endl;

  // A limit of 0 means no limit. The count rises only after a valid connection, and an invalid one
  // ends the loop with exit code 0.
  for (int served = 0; options.connections == 0 || served < options.connections;) {
    TcpConnection connection = listener.Accept(stop);
    if (!connection.valid()) break;
    ++served;
    tty.DiscardInput();  // what the terminal said while nobody listened is no part of this dialogue
    output.TraceLine("# connection " + std::to_string(served) + ", relayed to " + tty.path() +
                     " at " + std::to_string(options.baud) + " baud 8E1");

    RelayTrace trace(static_cast<Nanos>(options.gapMs) * MILLISECOND);
    trace.SetTraceSink([&output](const std::string& text) { output.TraceLine(text); });
    const Line* gone = nullptr;
    const ConnectionEnd end = RelayConnection(connection, tty, trace, stop, &gone);

    output.TraceLine("# connection " + std::to_string(served) + " closed");
    // The relay sees the terminal's answers arrive; it does not send them.
    output.EndConnection(trace.events(), trace.origin(), served,
                         11 * SECOND / static_cast<Nanos>(options.baud), AnswerTimes::FirstByteIn);
    // Losing the device ends the program, as it is opened only once, before the loop; a client
    // that hangs up just leads to the next Accept.
    if (gone == &tty) {
      std::cerr << "kvkterm: " << tty.path() << ": the device went away\n";
      return 1;
    }
    if (end == ConnectionEnd::Stopped) break;
  }
  return 0;
}

}  // namespace kvkterm
