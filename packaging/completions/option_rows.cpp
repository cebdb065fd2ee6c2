// Prints the companion's option table as the completion generator reads it:
// one line per option, fields separated by tabs,
//   short  long  kind  values  help
// kind is flag, file, dir, list (values: the words offered) or text; a
// missing short or long name is "-", as are values for the other kinds.
#include <iostream>
#include <string>
#include <string_view>

#include "cli/options.h"

namespace {

using kelvora::cli::OptionSpec;
using kelvora::cli::ValueKind;

// A number's range is offered word by word when it is short.
constexpr long kMostNumbersOffered = 64;

std::string_view orDash(std::string_view text) {
  return text.empty() ? std::string_view("-") : text;
}

void printRow(const OptionSpec& option) {
  std::string kind = "text";
  std::string values;
  switch (option.kind) {
    case ValueKind::flag:
      kind = "flag";
      break;
    case ValueKind::file:
      kind = "file";
      break;
    case ValueKind::folder:
      kind = "dir";
      break;
    case ValueKind::number:
      if (option.maximum - option.minimum < kMostNumbersOffered) {
        kind = "list";
        for (long n = option.minimum; n <= option.maximum; ++n) {
          values += (values.empty() ? "" : " ") + std::to_string(n);
        }
      }
      break;
    case ValueKind::choice:
      kind = "list";
      for (std::string_view choice : option.choices) {
        values += (values.empty() ? "" : " ") + std::string(choice);
      }
      break;
    case ValueKind::hostAndPort:
    case ValueKind::size:
      break;
  }
  std::cout << orDash(option.shortName) << '\t' << orDash(option.longName) << '\t' << kind << '\t'
            << orDash(values) << '\t' << option.help << '\n';
}

}  // namespace

int main() {
  for (const OptionSpec& option : kelvora::cli::optionTable()) printRow(option);
  return std::cout.flush() ? 0 : 1;
}
