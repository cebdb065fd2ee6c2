/*
 * Defines the command-line options once, as a table of OptionSpec rows, and drives both parsing
 * and the help text from that table. parseOptions registers each row with CLI11 and binds it to
 * its Options member through a member pointer. It then attaches the value checks for the row's
 * kind and parses the arguments. synopsis and printOptionHelp render the same rows as a wrapped
 * usage line and an aligned option list. optionTable builds the table once, so help texts can hold
 * computed values such as the default timeout.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/batch_input.h"
#include "web/transport.h"

namespace kelvora::cli {

namespace {

constexpr std::string_view programName = "kelvora-cli";
// The help text's column and the width it wraps at.
constexpr std::size_t helpColumn = 29;
constexpr std::size_t helpWidth = 79;

// Rounds down to whole kibibytes: 65536 bytes gives "64 KiB".
std::string kibibytes(std::size_t bytes) {
  return std::to_string(bytes / 1024) + " KiB";
}

std::vector<OptionSpec> makeTable() {
  // The deadline a fetch has when --timeout is not given: the transport's own.
  const long defaultTimeoutSeconds = web::TransportSettings{}.deadlineMs / 1000;
  std::vector<OptionSpec> table;
  table.push_back(
      {.shortName = "-h", .longName = "--help", .target = &Options::help, .help = "show this help and exit"});
  table.push_back({.shortName = "-V",
                   .longName = "--version",
                   .target = &Options::version,
                   .help = "show the version and exit"});
  table.push_back({.shortName = "-j",
                   .longName = "--json",
                   .target = &Options::json,
                   .help = "one JSON object per line instead of text"});
  // excludes names another row's long name. parseOptions links the two after every option exists,
  // so -g together with --json is a usage error.
  table.push_back({.shortName = "-g",
                   .longName = "--get-url",
                   .target = &Options::getUrl,
                   .excludes = "--json",
                   .help = "print only the media addresses of each lesson, the video then the screen "
                           "recording, one per line"});
  table.push_back({.shortName = "-q",
                   .longName = "--quiet",
                   .target = &Options::quiet,
                   .help = "no progress lines on standard error"});
  // dashIsStandardInput lets the value be a lone "-". valueCheck otherwise refuses any value that
  // starts with a dash.
  table.push_back({.shortName = "-a",
                   .longName = "--batch-file",
                   .kind = ValueKind::file,
                   .valueName = "FILE",
                   .target = &Options::batchFile,
                   .dashIsStandardInput = true,
                   .help = "also look up every line of FILE ('-' reads standard input); blank lines and "
                           "lines whose first non-blank character is '#' or ';' are skipped, a line longer "
                           "than " +
                           kibibytes(maxBatchLine) + " is a bad address"});
  table.push_back({.longName = "--downlist",
                   .kind = ValueKind::file,
                   .valueName = "FILE",
                   .target = &Options::downlist,
                   .help = "write the lessons found to FILE as a download list (the window's export "
                           "format: GBK, CR LF); a regular file (or the file a link points to) is replaced "
                           "only when complete, a device or pipe is written into, and nothing is written "
                           "when no lesson was found"});
  table.push_back({.longName = "--site-host",
                   .kind = ValueKind::hostAndPort,
                   .valueName = "HOST[:PORT]",
                   .target = &Options::siteHost,
                   .help = "the site's host instead of the built-in one"});
  // The bounds and default come from constants. printOptionHelp appends them to this help as "(MIN
  // to MAX, default N)".
  table.push_back({.longName = "--jobs",
                   .kind = ValueKind::number,
                   .valueName = "N",
                   .target = &Options::jobs,
                   .minimum = kMinJobs,
                   .maximum = kMaxJobs,
                   .defaultNumber = kDefaultJobs,
                   .help = "lookups in flight at once; the output is that of one lookup after the other"});
  table.push_back({.longName = "--timeout",
                   .kind = ValueKind::number,
                   .valueName = "SECONDS",
                   .target = &Options::timeoutSeconds,
                   .minimum = 1,
                   .maximum = kMaxTimeoutSeconds,
                   .defaultNumber = defaultTimeoutSeconds,
                   .help = "the longest one fetch may take"});
  // portRequired makes the host-and-port check refuse a value without a port.
  table.push_back({.longName = "--proxy",
                   .kind = ValueKind::hostAndPort,
                   .valueName = "HOST:PORT",
                   .target = &Options::proxy,
                   .portRequired = true,
                   .help = "send both fetches of a lookup through this HTTP proxy (plain http only: https "
                           "addresses go direct)"});
  table.push_back({.shortName = "-d",
                   .longName = "--download",
                   .target = &Options::download,
                   .help = "download the video and the screen recording of each lesson found, into "
                           "'<topic> [<id>]' in the download folder; an unfinished file is resumed by the "
                           "next run; --jobs bounds lookups and downloads together"});
  // defaultText is stored in the member before parsing and shown in the help as "(default .)".
  table.push_back({.shortName = "-P",
                   .longName = "--directory",
                   .kind = ValueKind::folder,
                   .valueName = "DIR",
                   .target = &Options::directory,
                   .defaultText = ".",
                   .help = "the download folder, made with its parents when missing"});
  table.push_back({.longName = "--max-filesize",
                   .kind = ValueKind::size,
                   .valueName = "SIZE",
                   .target = &Options::maxFilesize,
                   .help = "refuse to download a file larger than SIZE bytes (a K, M or G suffix counts "
                           "1,024, 1,024² or 1,024³ times)"});
  return table;
}

// Joins the names as CLI11 expects them, e.g. "-j,--json", or just "--jobs" when the row has no
// short name.
std::string namesOf(const OptionSpec& row) {
  std::string names(row.shortName);
  if (!names.empty()) names += ",";
  return names + std::string(row.longName);
}

std::string rangeText(const OptionSpec& row) {
  return std::to_string(row.minimum) + " to " + std::to_string(row.maximum);
}

// The checks of a value the row's kind asks for, before it is stored.
CLI::Validator valueCheck(const OptionSpec& row) {
  // The row's fields are copied into locals, so the lambda captures plain values rather than the
  // row.
  const ValueKind kind = row.kind;
  const bool dashAllowed = row.dashIsStandardInput;
  const bool portRequired = row.portRequired;
  const std::string range = rangeText(row);
  return CLI::Validator(
      [=](std::string& value) -> std::string {
        // Empty and dash-led values are refused for every kind. The dash check keeps an option
        // from taking the next option as its value. The one exception is a lone "-" where standard
        // input is allowed.
        if (value.empty()) return "needs a value that is not empty";
        if (value.starts_with("-") && !(dashAllowed && value == "-"))
          return "needs a value, not '" + value + "'";
        switch (kind) {
          case ValueKind::number: {
            // ASCII digits only: no sign, base prefix or separator; leading
            // zeros go so that the number is read as decimal.
            if (value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
              return "needs a whole number from " + range + ", not '" + value + "'";
            }
            // Strips leading zeros but always keeps one digit: "007" becomes "7". For "000",
            // find_first_not_of gives npos, which is clamped to size minus one, leaving "0".
            value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
            return {};
          }
          case ValueKind::hostAndPort:
            if (!web::isHostAndPort(value, portRequired)) {
              return std::string("needs ") + (portRequired ? "HOST:PORT" : "HOST[:PORT]") +
                     " with a port from 1 to 65535, not '" + value + "'";
            }
            return {};
          case ValueKind::size: {
            // The value is rewritten to the plain byte count, so "2K" reaches the option as
            // "2048".
            const std::optional<std::uint64_t> bytes = sizeInBytes(value);
            if (!bytes) return "needs a size in bytes, optionally with K, M or G, not '" + value + "'";
            value = std::to_string(*bytes);
            return {};
          }
          // These kinds need only the empty and dash checks. Choices are checked by IsMember in
          // parseOptions.
          case ValueKind::flag:
          case ValueKind::file:
          case ValueKind::folder:
          case ValueKind::choice:
            return {};
        }
        return {};
      },
      std::string(row.valueName));
}

// Appends `words` to `out`, wrapping at `width` with `indent` spaces before
// each following line; `column` is where `out`'s last line ends.
void appendWrapped(std::string& out, std::string_view words, std::size_t& column, std::size_t indent,
                   std::size_t width, bool spaceFirst) {
  // Words are split on single spaces, and a word is never cut. Consecutive spaces give empty
  // words, each of which still costs a space.
  std::size_t start = 0;
  bool first = true;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    if (end == std::string_view::npos) end = words.size();
    const std::string_view word = words.substr(start, end - start);
    const bool space = !first || spaceFirst;
    // A line breaks only when the column is past the indent, so a word too long for a fresh line
    // still goes on it instead of breaking again. With width 79 and column 75, a five-letter word
    // plus its space would reach 81, so it starts a new line at the indent.
    if (column + (space ? 1 : 0) + word.size() > width && column > indent) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (space) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
    // Skips the space; after the last word, start passes the end and the loop stops.
    start = end + 1;
  }
}

}  // namespace

std::string_view valueKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::flag:
      return "flag";
    case ValueKind::number:
      return "number";
    case ValueKind::file:
      return "file";
    case ValueKind::folder:
      return "folder";
    case ValueKind::hostAndPort:
      return "host-and-port";
    case ValueKind::choice:
      return "choice";
    case ValueKind::size:
      return "size";
  }
  return {};
}

std::span<const OptionSpec> optionTable() {
  // Built on the first call and kept for the program's life, so the returned span stays valid.
  static const std::vector<OptionSpec> table = makeTable();
  return table;
}

std::optional<std::uint64_t> sizeInBytes(std::string_view text) {
  int shift = 0;
  // A trailing K, M or G, in either case, sets a binary shift and is removed before the digits are
  // read.
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'm':
      case 'M':
        shift = 20;
        break;
      case 'g':
      case 'G':
        shift = 30;
        break;
      default:
        break;
    }
  }
  if (shift != 0) text.remove_suffix(1);
  // Only digits may remain, and at most 19 of them, so the loop below cannot overflow 64 bits.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  // Sizes are capped at 2^62 bytes. Comparing the number with the cap shifted right refuses zero
  // and any value whose shifted result would pass the cap. For example "4G" gives 4 × 2^30 =
  // 4,294,967,296 bytes.
  constexpr std::uint64_t largest = std::uint64_t{1} << 62;
  if (number == 0 || number > (largest >> shift)) return std::nullopt;
  return number << shift;
}

ParseEnd parseOptions(std::span<const OptionSpec> table, std::span<const std::string> arguments,
                      Options& options, std::string& problem) {
  CLI::App app("", std::string(programName));
  // With no arguments this removes CLI11's default help flag, so only the table's --help row
  // defines one.
  app.set_help_flag();
  // Each option is kept with its row, so the excludes links can be made once every option exists.
  std::vector<std::pair<CLI::Option*, const OptionSpec*>> added;
  for (const OptionSpec& row : table) {
    const std::string names = namesOf(row);
    CLI::Option* option = nullptr;
    if (const auto* flag = std::get_if<bool Options::*>(&row.target)) {
      if (*flag == &Options::help) {
        // CLI11's own help flag: it wins over every other word, even a wrong one.
        option = app.set_help_flag(names, row.help);
      } else {
        // disable_flag_override refuses a flag given an explicit value such as --json=false.
        option = app.add_flag(names, options.*(*flag), row.help)->disable_flag_override();
      }
    } else {
      if (const auto* number = std::get_if<int Options::*>(&row.target)) {
        // The default is written into the member before parsing, so it stays when the option is
        // absent; a given value overwrites it.
        if (row.defaultNumber) options.*(*number) = static_cast<int>(*row.defaultNumber);
        option = app.add_option(names, options.*(*number), row.help);
      } else if (const auto* text = std::get_if<std::string Options::*>(&row.target)) {
        // Text members always get the row's default text, even when that text is empty.
        options.*(*text) = std::string(row.defaultText);
        option = app.add_option(names, options.*(*text), row.help);
      } else {
        // Otherwise the target is an optional string, which gets no default and stays empty unless
        // the option is given.
        option = app.add_option(names, options.*std::get<std::optional<std::string> Options::*>(row.target),
                                row.help);
      }
      // A transform, not a check: it may rewrite the value (leading zeros).
      option->transform(valueCheck(row));
      // The bounds come from the row, and an out-of-range value gets CLI11's own error text.
      if (row.kind == ValueKind::number) option->check(CLI::Range(row.minimum, row.maximum));
      if (row.kind == ValueKind::choice) {
        option->check(CLI::IsMember(std::vector<std::string>(row.choices.begin(), row.choices.end())));
      }
      // A value option given twice counts with its last value, as is usual.
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    added.emplace_back(option, &row);
  }
  for (const auto& [option, row] : added) {
    // A CLI11 exclusion holds both ways, so the one row that names --json also refuses --json when
    // -g is given.
    if (!row->excludes.empty()) option->excludes(app.get_option(std::string(row->excludes)));
  }
  // Every word that is not an option becomes an address, in the order given.
  app.add_option("addresses", options.addresses);

  // CLI11's vector overload takes the words last first (it pops them from
  // the back); the argc/argv overload would need a program name in front.
  std::vector<std::string> words(arguments.rbegin(), arguments.rend());
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    options.help = true;
    return ParseEnd::help;
  } catch (const CLI::ParseError& error) {
    // A help flag seen before the error still wins: the values are checked
    // only after every word was read.
    if (app.get_help_ptr() != nullptr && app.get_help_ptr()->count() > 0) {
      options.help = true;
      return ParseEnd::help;
    }
    // problem takes CLI11's message; the caller decides how to show it.
    problem = error.what();
    return ParseEnd::usageError;
  }
  return ParseEnd::run;
}

std::string synopsis(std::span<const OptionSpec> table, std::size_t width) {
  std::string out(programName);
  std::size_t column = out.size();
  // Continuation lines are indented one column past the program name, so wrapped options line up
  // under the first.
  const std::size_t indent = column + 1;
  for (const OptionSpec& row : table) {
    // The short name is preferred, with the value name for non-flags, e.g. "[-j]" or "[--jobs N]".
    std::string word = "[" + std::string(row.shortName.empty() ? row.longName : row.shortName);
    if (row.kind != ValueKind::flag) word += " " + std::string(row.valueName);
    word += "]";
    // A word is never broken: an option and its value stay on one line.
    if (column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  // The address placeholder comes last and wraps by the same rule.
  const std::string last = "[ADDRESS...]";
  if (column + 1 + last.size() > width) {
    out += "\n" + std::string(indent, ' ') + last;
  } else {
    out += " " + last;
  }
  return out;
}

std::string helpLine(std::string_view left, std::string_view text, std::size_t column, std::size_t width) {
  std::string line(left);
  // When the names leave no room for a space before the help column, the help starts on the next
  // line at that column. Otherwise the names are padded to it: a 20-character left side gets 9
  // spaces to reach column 29.
  if (line.size() + 1 > column) {
    line += "\n";
    line += std::string(column, ' ');
  } else {
    line += std::string(column - line.size(), ' ');
  }
  std::size_t at = column;
  // spaceFirst is false because the padding already supplies the separating space.
  appendWrapped(line, text, at, column, width, false);
  return line + "\n";
}

void printOptionHelp(std::ostream& out, std::span<const OptionSpec> table) {
  for (const OptionSpec& row : table) {
    // Rows without a short name get six spaces, the width of "  -x, ", so every long name starts
    // in the same column.
    std::string left = row.shortName.empty() ? "      " : "  " + std::string(row.shortName) + ", ";
    left += row.longName;
    if (row.kind != ValueKind::flag) left += " " + std::string(row.valueName);
    std::string help = row.help;
    // Numbers show their range and any default. Other kinds show their default text when they have
    // one. Choices also list their allowed values.
    if (row.kind == ValueKind::number) {
      help += " (" + rangeText(row) +
              (row.defaultNumber ? ", default " + std::to_string(*row.defaultNumber) : "") + ")";
    } else if (!row.defaultText.empty()) {
      help += " (default " + std::string(row.defaultText) + ")";
    }
    if (row.kind == ValueKind::choice) {
      std::string values;
      for (const std::string_view choice : row.choices) {
        values += (values.empty() ? "" : ", ") + std::string(choice);
      }
      help += " (one of " + values + ")";
    }
    out << helpLine(left, help, helpColumn, helpWidth);
  }
}

}  // namespace kelvora::cli
