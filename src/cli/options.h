// Every option of the companion, declared once: its names, the kind of value
// it takes, the value's range and default, and its help line. Parsing and
// validation, --help, the synopsis and shell completion are all made from
// this table.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvora::cli {

inline constexpr int kMinJobs = 1;
inline constexpr int kMaxJobs = 16;
inline constexpr int kDefaultJobs = 4;
inline constexpr int kMaxTimeoutSeconds = 24 * 60 * 60;

// What an option takes after its name.
enum class ValueKind {
  flag,         // nothing
  number,       // a whole number from `minimum` to `maximum`, ASCII digits only
  file,         // a file name; with `dashIsStandardInput`, "-" reads standard input
  folder,       // a folder name
  hostAndPort,  // HOST[:PORT] (with `portRequired`, HOST:PORT), a port from 1 to 65535
  choice,       // one of `choices`
  size,         // a number of bytes, optionally with a K, M or G suffix (times 1,024 each);
                // stored as the plain number of bytes
};

// The kind's name as completion scripts and the help speak of it.
std::string_view valueKindName(ValueKind kind);

// What the command line asks of the run.
struct Options {
  bool help = false;
  bool version = false;
  bool json = false;
  bool getUrl = false;
  bool quiet = false;
  std::optional<std::string> batchFile;
  std::optional<std::string> downlist;
  std::optional<std::string> siteHost;
  int jobs = 0;            // set from its row's default before parsing
  int timeoutSeconds = 0;  // likewise
  std::optional<std::string> proxy;
  bool download = false;
  std::string directory;                   // where downloads go
  std::optional<std::string> maxFilesize;  // bytes, as digits
  std::vector<std::string> addresses;
};

// Where a parsed value goes: flags to a bool, numbers to an int, the others
// to a string (with a default) or an optional string (without one).
using OptionTarget = std::variant<bool Options::*, int Options::*, std::string Options::*,
                                  std::optional<std::string> Options::*>;

struct OptionSpec {
  std::string_view shortName = {};  // "-a", or empty
  std::string_view longName = {};   // "--batch-file"
  ValueKind kind = ValueKind::flag;
  std::string_view valueName = {};  // "FILE" as the help shows it; empty for a flag
  OptionTarget target = {};
  long minimum = 0;  // number: the range, both ends included
  long maximum = 0;
  std::optional<long> defaultNumber = {};      // number: the value when the option is not given
  std::string_view defaultText = {};           // string kinds: likewise (empty: none)
  bool dashIsStandardInput = false;            // file: "-" names standard input
  bool portRequired = false;                   // hostAndPort: PORT cannot be left out
  std::vector<std::string_view> choices = {};  // choice: the values accepted
  std::string_view excludes = {};              // the long name of an option this one cannot go with
  std::string help = {};                       // one sentence, wrapped by the printer
};

// The companion's options in the order the help lists them.
std::span<const OptionSpec> optionTable();

// How parsing a command line ended.
enum class ParseEnd { run, help, usageError };

// Parses `arguments` (the words after the program name) against `table`
// into `options`, each value converted once and checked against its row.
// With usageError, `problem` says what was wrong.
ParseEnd parseOptions(std::span<const OptionSpec> table, std::span<const std::string> arguments,
                      Options& options, std::string& problem);

// "kelvora-cli [-h] ... [ADDRESS...]", wrapped at `width` columns with the
// following lines indented under the first option.
std::string synopsis(std::span<const OptionSpec> table, std::size_t width = 100);

// The option lines of --help: names and value at two spaces, the help at
// column 29, wrapped at 79; a number's range and default are added to its
// help.
void printOptionHelp(std::ostream& out, std::span<const OptionSpec> table);

// `left` padded to `column` (or alone on its line when longer), then `text`
// wrapped at `width` with following lines indented to `column`; ends with a
// line end. The help's option and error-kind lines are made this way.
std::string helpLine(std::string_view left, std::string_view text, std::size_t column,
                     std::size_t width = 79);

// The bytes SIZE names: digits, then optionally K, M or G (either case) for
// 1,024, 1,024² or 1,024³ times as many; nothing for anything else, zero or
// a number past 2^62.
std::optional<std::uint64_t> sizeInBytes(std::string_view text);

}  // namespace kelvora::cli
