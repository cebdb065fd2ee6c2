// Helpers shared by the web suites: shorter transport limits for one test,
// a clean cookie store, and byte strings from the library's value types.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/text.h"
#include "web/transport.h"

namespace kelvora::web::testing {

// Puts `settings` in place for one test and restores the previous ones.
class ScopedTransportSettings {
 public:
  explicit ScopedTransportSettings(const TransportSettings& settings) : saved_(transportSettings()) {
    setTransportSettings(settings);
  }
  ~ScopedTransportSettings() { setTransportSettings(saved_); }
  ScopedTransportSettings(const ScopedTransportSettings&) = delete;
  ScopedTransportSettings& operator=(const ScopedTransportSettings&) = delete;

 private:
  TransportSettings saved_;
};

// Limits short enough for a test that waits on a silent server.
inline TransportSettings shortLimits() {
  TransportSettings s;
  s.connectTimeoutMs = 1000;
  s.stallTimeoutMs = 300;
  s.maxRedirects = 10;
  return s;
}

// Sets (or, with nullopt, removes) an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> saved_;
};

// `text` with every "{key}" replaced by its value.
inline std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string marker = "{" + key + "}";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  }
  return text;
}

// A request head: the request line, each header line, the empty line.
inline std::string requestHead(const std::string& requestLine, const std::vector<std::string>& lines) {
  std::string head = requestLine + "\r\n";
  for (const auto& line : lines) head += line + "\r\n";
  return head + "\r\n";
}

// Base of the suites that go over loopback: an empty cookie store, limits
// that keep a faulty test from hanging long, and no proxy from the environment.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platformTransport().clearCookies();
    TransportSettings limits;
    limits.connectTimeoutMs = 2000;
    limits.stallTimeoutMs = 2000;
    limits.maxRedirects = 10;
    limits_ = std::make_unique<ScopedTransportSettings>(limits);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }
  void TearDown() override {
    limits_.reset();
    env_.clear();
    platformTransport().clearCookies();
  }

 private:
  std::unique_ptr<ScopedTransportSettings> limits_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace kelvora::web::testing
