// A cookie store a caller creates for a group of fetches (the companion: one
// per lookup, shared by its fetches and downloads), in place of the process's
// automatic store. It keeps at most what an agent is asked to keep at least:
// 50 cookies per host, 4,096 bytes per cookie, 3,000 in all; a full host, or
// a full store, drops the cookie set longest ago. Safe to use from several
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::web {

// Where a request goes, as far as cookies care.
struct CookieTarget {
  bool secure = false;  // https
  std::string host;     // any case; no port
  std::string path;     // request path, with or without its query
};

class CookieStore {
 public:
  static constexpr std::size_t kMaxPerHost = 50;
  static constexpr std::size_t kMaxCookieBytes = 4096;
  static constexpr std::size_t kMaxCookies = 3000;

  // Takes the value of one Set-Cookie line of the answer to a request for
  // `from`. A value longer than 4,096 bytes (name, value and attributes), one
  // without a name, or one whose Domain does not cover the host is ignored;
  // an expiry in the past removes the cookie it names.
  void receive(const CookieTarget& from, std::string_view setCookieValue);
  // The Cookie line's value for a request to `to` ("a=1; b=2"), longer paths
  // first; empty when no cookie applies.
  std::string cookieHeader(const CookieTarget& to) const;

  // Cookies held, in all and for one cookie domain (a host, or a Domain
  // attribute's value without its leading dot).
  std::size_t size() const;
  std::size_t sizeForDomain(std::string_view domain) const;
  void clear();

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case
    std::string path;
    bool hostOnly = true;
    bool secure = false;
    std::int64_t expires = 0;  // seconds since the epoch; 0: for the store's lifetime
  };

  void dropExpired(std::int64_t now);

  mutable std::mutex mutex_;
  std::vector<Cookie> cookies_;  // in the order they were set
};

// Parses a cookie date ("Wed, 21 Oct 2015 07:28:00 GMT" and its variants) the
// forgiving way cookies are read; false when no date can be made of it.
bool parseCookieDate(std::string_view text, std::int64_t& secondsSinceEpoch);

}  // namespace kelvora::web
