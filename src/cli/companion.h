// The command-line companion: looks up lessons with the window's lookup and
// prints them as text, media addresses or JSON lines. Its options are those
// of the table in cli/options.h.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "app/settings.h"
#include "web/fetch.h"

namespace kelvora::cli {

inline constexpr int exitAllFound = 0;
inline constexpr int exitSomeFailed = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitHungUp = 129;       // SIGHUP, the terminal closed
inline constexpr int exitInterrupted = 130;  // SIGINT, Ctrl-C
inline constexpr int exitTerminated = 143;   // SIGTERM, Ctrl-Break, console closed

// "kelvora-cli <version>", the line --version prints.
std::string versionLine();

// A request from outside (a signal, the console) to stop the run.
class Interrupt {
 public:
  // Asks the run to stop and end with `exitStatus`; callable from any thread.
  // The lookups in flight are cancelled. False when the run is not looking
  // anything up yet (nothing would be lost): the caller then ends the
  // process itself.
  bool raise(int exitStatus) noexcept {
    int none = 0;
    status_.compare_exchange_strong(none, exitStatus);
    cancellation_.cancel();
    return handled_.load();
  }
  int exitStatus() const noexcept { return status_.load(); }
  // The flag the run's lookups are given; the run raises it itself when it
  // stops early for another reason.
  web::Cancellation& cancellation() noexcept { return cancellation_; }
  // From now on the run stops by itself when raised.
  void handleFromNowOn() noexcept { handled_.store(true); }

 private:
  std::atomic<int> status_{0};
  std::atomic<bool> handled_{false};
  web::Cancellation cancellation_;
};

// Where the companion reads and writes. Output is UTF-8.
struct Console {
  std::istream& input;   // read for "--batch-file -"
  std::ostream& output;  // results
  std::ostream& errors;  // progress, warnings, errors
  // True when standard output failed because nobody reads it any more (a
  // closed pipe): the run then ends without a message.
  std::function<bool()> outputClosed = {};
  // True when `errors` is the process's standard error: the downloads' live
  // progress lines are drawn when that is a terminal.
  bool errorsAreStandardError = false;
};

// Runs the companion over the arguments after the program name (UTF-8).
int runCompanion(std::span<const std::string> arguments, const app::Settings& builtIn, Console console,
                 Interrupt* interrupt = nullptr);

}  // namespace kelvora::cli
