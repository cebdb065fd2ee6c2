// The option table and the parsing, help and synopsis made from it.
#include "cli/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch_input.h"

namespace kelvora::cli {
namespace {

using ::testing::HasSubstr;

// This bundles what one parseOptions call gives back: how parsing ended, the filled options, and
// the problem text on a usage error.
struct Parse {
  ParseEnd end;
  Options options;
  std::string problem;
};

// parseOptions writes into result.options and result.problem and returns how parsing ended.
Parse parse(std::span<const OptionSpec> table, const std::vector<std::string>& words) {
  Parse result{ParseEnd::run, {}, {}};
  result.end = parseOptions(table, words, result.options, result.problem);
  return result;
}

Parse parse(const std::vector<std::string>& words) {
  return parse(optionTable(), words);
}

// Long and short names go into one set, so a short name may not equal any long name either. Flags
// must have no value name and must target a bool member.
TEST(OptionTable, EveryRowIsCompleteAndEveryNameIsUnique) {
  std::set<std::string_view> names;
  for (const OptionSpec& row : optionTable()) {
    SCOPED_TRACE(row.longName);
    EXPECT_TRUE(row.longName.starts_with("--"));
    EXPECT_TRUE(row.shortName.empty() || (row.shortName.size() == 2 && row.shortName[0] == '-'));
    EXPECT_FALSE(row.help.empty());
    EXPECT_EQ(row.kind == ValueKind::flag, row.valueName.empty());
    EXPECT_EQ(row.kind == ValueKind::flag, std::holds_alternative<bool Options::*>(row.target));
    if (row.kind == ValueKind::number) {
      EXPECT_LE(row.minimum, row.maximum);
    }
    EXPECT_TRUE(names.insert(row.longName).second);
    if (!row.shortName.empty()) {
      EXPECT_TRUE(names.insert(row.shortName).second);
    }
    EXPECT_FALSE(valueKindName(row.kind).empty());
  }
}

TEST(OptionTable, ValuesAreConvertedOnceAndTheLastOneCounts) {
  // "-jq" sets both -j and -q. "010" is read as decimal ten, not octal. "--timeout=90" carries its
  // value inline. The second --downlist replaces the first. "--" ends the options, so "-y" becomes
  // an address.
  const Parse p =
      parse({"-jq", "--jobs", "010", "--timeout=90", "-a", "-", "--downlist", "a.txt", "--downlist", "b.txt",
             "--proxy", "[::1]:8080", "--site-host", "localhost", "x?id=1", "--", "-y"});
  ASSERT_EQ(p.end, ParseEnd::run) << p.problem;
  EXPECT_TRUE(p.options.json);
  EXPECT_TRUE(p.options.quiet);
  EXPECT_FALSE(p.options.getUrl);
  EXPECT_EQ(p.options.jobs, 10);  // decimal, whatever its leading zeros
  EXPECT_EQ(p.options.timeoutSeconds, 90);
  EXPECT_EQ(p.options.batchFile, "-");
  EXPECT_EQ(p.options.downlist, "b.txt");
  EXPECT_EQ(p.options.proxy, "[::1]:8080");
  EXPECT_EQ(p.options.siteHost, "localhost");
  EXPECT_EQ(p.options.addresses, (std::vector<std::string>{"x?id=1", "-y"}));
}

TEST(OptionTable, DefaultsComeFromTheTable) {
  const Parse p = parse({"x?id=1"});
  ASSERT_EQ(p.end, ParseEnd::run) << p.problem;
  EXPECT_EQ(p.options.jobs, kDefaultJobs);
  EXPECT_EQ(p.options.timeoutSeconds, 60);
  // With no --downlist given, the field stays empty.
  EXPECT_FALSE(p.options.downlist);
}

TEST(OptionTable, ValuesOutsideTheirKindOrRangeAreUsageErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string problem;
  };
  // Jobs must be plain decimal from 1 to 16, with no sign, prefix or trailing space. A port may
  // have at most five digits even when its value is small. --downlist refuses an empty value,
  // given either inline or separately, and refuses "-", which -a accepts. A flag given "=value" is
  // an error. Usually only the option's name is checked in the problem text.
  const Case cases[] = {
      {{"--jobs", "0"}, "--jobs"},
      {{"--jobs", std::to_string(kMaxJobs + 1)}, "--jobs"},
      {{"--jobs", "0x4"}, "needs a whole number from 1 to 16, not '0x4'"},
      {{"--jobs", "+4"}, "--jobs"},
      {{"--jobs", "4 "}, "--jobs"},
      {{"--timeout", std::to_string(kMaxTimeoutSeconds + 1)}, "--timeout"},
      {{"--timeout", "1234567890"}, "--timeout"},
      {{"--proxy", "host"}, "needs HOST:PORT with a port from 1 to 65535, not 'host'"},
      {{"--proxy", "host:80x"}, "--proxy"},
      {{"--site-host", "host:000080"}, "--site-host"},  // more than five digits, as every fetch reads a port
      {{"--site-host", "user@host"}, "--site-host"},
      {{"--site-host", "[::1"}, "--site-host"},
      {{"--downlist="}, "--downlist"},
      {{"--downlist", ""}, "needs a value that is not empty"},
      {{"--downlist", "-"}, "needs a value, not '-'"},
      {{"-g", "-j"}, "excludes"},
      {{"--json=yes"}, "json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    const Parse p = parse(c.words);
    EXPECT_EQ(p.end, ParseEnd::usageError);
    EXPECT_THAT(p.problem, HasSubstr(c.problem));
  }
}

TEST(OptionTable, HelpWinsOverEverythingElse) {
  // Even after an out-of-range --jobs, -h still ends in help rather than a usage error.
  EXPECT_EQ(parse({"--jobs", "0", "-h"}).end, ParseEnd::help);
  EXPECT_EQ(parse({"--fast", "--help"}).end, ParseEnd::help);
}

// The kinds no option of the companion uses yet parse as declared too.
TEST(OptionTable, FolderAndChoiceKindsParseAndCheckTheirValues) {
  // The folder and choice kinds reuse the string members batchFile and proxy as targets. A folder
  // value that starts with '-' is refused, and so is a choice outside its list.
  std::vector<OptionSpec> table;
  table.push_back({.longName = "--folder",
                   .kind = ValueKind::folder,
                   .valueName = "DIR",
                   .target = &Options::batchFile,
                   .help = "a folder"});
  table.push_back({.longName = "--mode",
                   .kind = ValueKind::choice,
                   .valueName = "MODE",
                   .target = &Options::proxy,
                   .choices = {"fast", "slow"},
                   .help = "a mode"});
  const Parse ok = parse(table, {"--folder", "d/e", "--mode", "slow"});
  ASSERT_EQ(ok.end, ParseEnd::run) << ok.problem;
  EXPECT_EQ(ok.options.batchFile, "d/e");
  EXPECT_EQ(ok.options.proxy, "slow");
  EXPECT_EQ(parse(table, {"--mode", "quick"}).end, ParseEnd::usageError);
  EXPECT_EQ(parse(table, {"--folder", "-d"}).end, ParseEnd::usageError);

  std::ostringstream help;
  printOptionHelp(help, table);
  // With no short name, a row starts with six spaces and the label is padded to column 29. A
  // choice row adds its allowed values.
  EXPECT_EQ(help.str(),
            "      --folder DIR           a folder\n"
            "      --mode MODE            a mode (one of fast, slow)\n");
}

TEST(OptionTable, HelpLinesWrapAtTheirColumnAndCarryRangesAndDefaults) {
  std::ostringstream out;
  printOptionHelp(out, optionTable());
  const std::string help = out.str();
  // The range and default are appended to the help text and wrap onto a line indented to column
  // 29.
  EXPECT_THAT(help,
              HasSubstr("\n      --jobs N               lookups in flight at once; the output is that of\n"
                        "                             one lookup after the other (1 to 16, default 4)\n"));
  // A label too wide for its column, such as "--site-host HOST[:PORT]", puts the help text on the
  // next line.
  EXPECT_THAT(help,
              HasSubstr("\n      --site-host HOST[:PORT]\n                             the site's host"));
  EXPECT_THAT(help, HasSubstr("64 KiB is a bad address"));
  std::istringstream lines(help);
  // Every line is at most 79 characters and is a short-name row, a long-only row, or a
  // continuation indented 29 spaces.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_TRUE(line.starts_with("  -") || line.starts_with("      --") ||
                line.starts_with(std::string(29, ' ')))
        << line;
  }
}

TEST(OptionTable, TheReadmeShowsTheSynopsisOfTheTable) {
  // The file is read in binary mode so that its line endings are compared as stored.
  std::ifstream readme(KELVORA_README_PATH, std::ios::binary);
  ASSERT_TRUE(readme) << KELVORA_README_PATH;
  std::stringstream text;
  text << readme.rdbuf();
  const std::string all = text.str();
  const std::size_t section = all.find("\n## Command line\n");
  ASSERT_NE(section, std::string::npos);
  const std::size_t open = all.find("```\n", section);
  ASSERT_NE(open, std::string::npos);
  // The search starts past "```\n", so the block found is the first fenced block of the section.
  // The text compared ends just before the newline that precedes the closing fence.
  const std::size_t close = all.find("\n```", open + 4);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(all.substr(open + 4, close - open - 4), synopsis(optionTable()));
}

TEST(OptionTable, TheSynopsisNamesEveryOptionOnceAndWraps) {
  // Each option appears as "[name VALUE]", using its short name when it has one.
  const std::string line = synopsis(optionTable(), 60);
  for (const OptionSpec& row : optionTable()) {
    const std::string name(row.shortName.empty() ? row.longName : row.shortName);
    const std::string word =
        "[" + name + (row.valueName.empty() ? "" : " " + std::string(row.valueName)) + "]";
    EXPECT_THAT(line, HasSubstr(word));
  }
  std::istringstream lines(line);
  std::size_t count = 0;
  // At width 60, every wrapped line starts with twelve spaces and then "[". A count above one
  // shows that the synopsis did wrap.
  for (std::string one; std::getline(lines, one); ++count) {
    EXPECT_LE(one.size(), 60u) << one;
    if (count > 0) {
      EXPECT_TRUE(one.starts_with("            [")) << one;
    }
  }
  EXPECT_GT(count, 1u);
  EXPECT_TRUE(line.ends_with(" [ADDRESS...]"));
}

}  // namespace
}  // namespace kelvora::cli
