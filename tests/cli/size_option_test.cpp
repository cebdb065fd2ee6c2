// The size that --max-filesize takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace kelvora::cli {
namespace {

TEST(SizeOption, BytesOrAMultipleOf1024) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> bytes;
  };
  // The suffixes k or K, M and g multiply by 1024, 1024² and 1024³. Zero, fractions, signs, and
  // two-letter or unknown suffixes are refused. 4294967296G is 2^32 × 2^30 = 2^62 bytes, the
  // largest value taken.
  const Case cases[] = {
      {"1", 1},
      {"1500", 1500},
      {"10k", 10240},
      {"10K", 10240},
      {"3M", std::uint64_t{3} << 20},
      {"2g", std::uint64_t{2} << 30},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"1.5M", std::nullopt},
      {"-1", std::nullopt},
      {"10KB", std::nullopt},
      {"5T", std::nullopt},
      {"4294967296G", std::uint64_t{1} << 62},
      {"4294967297G", std::nullopt},  // past 2^62 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sizeInBytes(c.text), c.bytes);
  }
}

TEST(SizeOption, TheOptionKeepsTheBytesAndRefusesAnythingElse) {
  Options options;
  std::string problem;
  const std::vector<std::string> good = {"-d", "--max-filesize", "2M", "x"};
  ASSERT_EQ(parseOptions(optionTable(), good, options, problem), ParseEnd::run) << problem;
  // The option is stored as the decimal byte count, 2 << 20 = 2097152, not as typed. The -d also
  // turns downloading on, with "." as the default directory.
  EXPECT_EQ(options.maxFilesize, std::to_string(2 << 20));
  EXPECT_TRUE(options.download);
  EXPECT_EQ(options.directory, ".");

  Options refused;
  const std::vector<std::string> bad = {"--max-filesize", "2Q", "x"};
  EXPECT_EQ(parseOptions(optionTable(), bad, refused, problem), ParseEnd::usageError);
  EXPECT_NE(problem.find("needs a size in bytes"), std::string::npos) << problem;
}

}  // namespace
}  // namespace kelvora::cli
