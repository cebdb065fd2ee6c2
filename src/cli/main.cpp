// kelvora-cli: the command-line companion of the window.
#include <iostream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "cli/companion.h"
#include "cli/console.h"

namespace {

int runWith(const std::vector<std::string>& arguments) {
  using kelvora::cli::StandardStream;
  kelvora::cli::prepareProcess();
  std::ios::sync_with_stdio(false);
  // Outlives the run: the interrupt watcher may still look at it.
  static kelvora::cli::Interrupt interrupt;
  kelvora::cli::watchInterrupts(interrupt);

  StandardStream outBuffer(StandardStream::Which::output);
  StandardStream errBuffer(StandardStream::Which::error);
  std::ostream output(&outBuffer);
  std::ostream errors(&errBuffer);
  kelvora::cli::Console console{std::cin, output, errors, [&outBuffer] { return outBuffer.readerGone(); },
                                true};
  int status = kelvora::cli::runCompanion(arguments, kelvora::app::builtInSettings(), console, &interrupt);
  // What --help or --version printed is checked here.
  if (!output.flush() && status == kelvora::cli::exitAllFound) {
    if (!outBuffer.readerGone()) errors << "kelvora-cli: cannot write to standard output" << std::endl;
    status = kelvora::cli::exitSomeFailed;
  }
  errors.flush();
  kelvora::cli::runFinished();
  return status;
}

}  // namespace

#ifdef _WIN32
// The command line arrives as UTF-16 (the mingw build links with -municode).
int wmain(int argc, wchar_t** argv) {
  return runWith(kelvora::cli::utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  return runWith(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
