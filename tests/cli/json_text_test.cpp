// JSON string literals of the companion's output.
#include "cli/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvora::cli {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsTheRest) {
  struct Case {
    std::string input;
    std::string json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"/path/", "\"/path/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"中文", "\"中文\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // outside the BMP
      {"bad\xC3(", "\"bad\xEF\xBF\xBD(\""},          // invalid UTF-8 replaced
  };
  for (const Case& c : cases) {
    // The trace names the input that failed.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(jsonString(c.input), c.json);
  }
}

}  // namespace
}  // namespace kelvora::cli
