/*
 * Keeps cookies from Set-Cookie lines and builds Cookie header values from them. receive parses
 * the pair and its attributes, checks Domain against the host and replaces any cookie with the
 * same name, domain and path. It then applies the per-domain and total limits. cookieHeader picks
 * the live cookies that fit a target, longest path first. The mutex is held only while the vector
 * is touched.
 */
#include "web/cookie_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>

#include "web/transport.h"

namespace kelvora::web {

namespace {

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A byte that may not stand in a cookie: one that may not stand in a header line.
bool hasForbiddenByte(std::string_view text) {
  return hasHeaderControlByte(text);
}

// An IPv4 or IPv6 literal: such a host matches only itself.
bool isAddressLiteral(std::string_view host) {
  if (host.find(':') != std::string_view::npos || host.find('[') != std::string_view::npos) return true;
  return !host.empty() &&
         std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// True when `host` is `domain` or a name under it.
bool domainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !isAddressLiteral(host);
}

std::string_view pathOnly(std::string_view path) {
  return path.substr(0, path.find_first_of("?#"));
}

// The directory of the request path: everything before its last '/', or "/".
std::string defaultPath(std::string_view requestPath) {
  const std::string_view path = pathOnly(requestPath);
  // Example: "/a/b/c?x=1" gives "/a/b"; "/a" gives "/" because its only '/' is at 0; a path not
  // starting with '/' also gives "/".
  if (path.empty() || path.front() != '/') return "/";
  const auto slash = path.rfind('/');
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  // requestPath is longer here, so the index is in range. Example: cookie path "/docs" fits
  // "/docs/x" but not "/docsx"; "/docs/" fits "/docs/x" through its own trailing slash.
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isDateDelimiter(char c) {
  const auto b = static_cast<unsigned char>(c);
  // Tab and these space and punctuation ranges split a date; digits, letters and ':' stay inside
  // tokens.
  return b == 0x09 || (b >= 0x20 && b <= 0x2F) || (b >= 0x3B && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
         (b >= 0x7B && b <= 0x7E);
}

// Leading digits of `token` (1 to `most` of them, not followed by another
// digit) as a number, or -1.
int leadingNumber(std::string_view token, std::size_t least, std::size_t most, std::size_t& used) {
  std::size_t n = 0;
  int value = 0;
  while (n < token.size() && isDigit(token[n])) {
    // A digit past `most` rejects the token, so "2015" is no day; trailing non-digits are allowed,
    // so "07:28:00" yields 7 with used 2.
    if (n == most) return -1;
    value = value * 10 + (token[n] - '0');
    ++n;
  }
  if (n < least) return -1;
  used = n;
  return value;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day ends them. Trace for 1970-01-01: y becomes 1969,
  // era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

bool parseCookieDate(std::string_view text, std::int64_t& secondsSinceEpoch) {
  static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  int hour = -1, minute = -1, second = -1, day = -1, month = -1, year = -1;
  std::size_t at = 0;
  // Each token fills the first empty field it fits, tried as time, day, month, then year: "Wed, 21
  // Oct 2015 07:28:00 GMT" gives 21, oct, 2015 and 07:28:00, while "Wed" and "GMT" fit nothing.
  while (at < text.size()) {
    while (at < text.size() && isDateDelimiter(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !isDateDelimiter(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    at = end;
    if (token.empty()) continue;
    std::size_t used = 0;
    if (hour < 0) {
      // hh:mm:ss, each of one or two digits, then anything but a digit.
      std::size_t a = 0, b = 0, c = 0;
      const int h = leadingNumber(token, 1, 2, a);
      if (h >= 0 && a < token.size() && token[a] == ':') {
        const int m = leadingNumber(token.substr(a + 1), 1, 2, b);
        if (m >= 0 && a + 1 + b < token.size() && token[a + 1 + b] == ':') {
          const int s = leadingNumber(token.substr(a + b + 2), 1, 2, c);
          if (s >= 0) {
            hour = h;
            minute = m;
            second = s;
            continue;
          }
        }
      }
    }
    if (day < 0) {
      const int d = leadingNumber(token, 1, 2, used);
      if (d >= 0) {
        day = d;
        continue;
      }
    }
    if (month < 0 && token.size() >= 3) {
      const std::string name = toLower(token.substr(0, 3));
      const auto found = std::find(months.begin(), months.end(), name);
      if (found != months.end()) {
        month = static_cast<int>(found - months.begin()) + 1;
        continue;
      }
    }
    if (year < 0) {
      const int y = leadingNumber(token, 2, 4, used);
      if (y >= 0) {
        year = y;
        continue;
      }
    }
  }
  // Two-digit years: 70..99 become 19xx and 0..69 become 20xx, so "15" is 2015.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  // The day is checked only against 1..31, not the month's length; minute and second are set
  // together with hour, so only their upper bounds need checking.
  if (hour < 0 || day < 1 || day > 31 || month < 0 || year < 1601 || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  secondsSinceEpoch = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                      hour * 3600 + minute * 60 + second;
  return true;
}

void CookieStore::receive(const CookieTarget& from, std::string_view setCookieValue) {
  // An oversized line, or one with a byte forbidden in header lines, is dropped whole before any
  // parsing.
  if (setCookieValue.size() > kMaxCookieBytes || hasForbiddenByte(setCookieValue)) return;
  const std::string host = toLower(from.host);
  std::string_view rest = setCookieValue;
  const auto semicolon = rest.find(';');
  const std::string_view pair = rest.substr(0, semicolon);
  rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos || host.empty()) return;
  Cookie cookie;
  cookie.name = std::string(trim(pair.substr(0, equals)));
  cookie.value = std::string(trim(pair.substr(equals + 1)));
  if (cookie.name.empty()) return;

  const std::int64_t now = nowSeconds();
  std::optional<std::int64_t> maxAgeExpiry;
  std::optional<std::int64_t> dateExpiry;
  std::string domain;
  std::string path;
  while (!rest.empty()) {
    const auto next = rest.find(';');
    const std::string_view attribute = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const auto eq = attribute.find('=');
    const std::string_view key = trim(attribute.substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : trim(attribute.substr(eq + 1));
    if (equalsIgnoringCase(key, "max-age")) {
      const bool negative = !value.empty() && value.front() == '-';
      const std::string_view digits = negative ? value.substr(1) : value;
      // Max-Age must be an optional '-' then digits, else the attribute is ignored; the value is
      // capped at 2^40 seconds so adding it to now cannot overflow.
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) continue;
      std::int64_t seconds = 0;
      for (const char c : digits)
        seconds = std::min<std::int64_t>(seconds * 10 + (c - '0'), std::int64_t{1} << 40);
      // Zero or negative Max-Age becomes the smallest int64, an expiry already past, which deletes
      // the stored cookie below. Example: "Max-Age=3600" gives now + 3600.
      maxAgeExpiry = negative || seconds == 0 ? std::numeric_limits<std::int64_t>::min() : now + seconds;
    } else if (equalsIgnoringCase(key, "expires")) {
      std::int64_t when = 0;
      // An unparsable date is skipped; a later valid Expires replaces an earlier one.
      if (parseCookieDate(value, when)) dateExpiry = when;
    } else if (equalsIgnoringCase(key, "domain")) {
      std::string_view d = value;
      if (!d.empty() && d.front() == '.') d.remove_prefix(1);
      // A leading dot is dropped, so ".example.com" and "example.com" are stored alike; an empty
      // value keeps any earlier Domain.
      if (!d.empty()) domain = toLower(d);
    } else if (equalsIgnoringCase(key, "path")) {
      // A Path not starting with '/' clears it, so the request's default path is used.
      path = !value.empty() && value.front() == '/' ? std::string(value) : std::string();
    } else if (equalsIgnoringCase(key, "secure")) {
      cookie.secure = true;
    }
  }
  if (!domain.empty()) {
    // A Domain must cover the host, and name more than one label unless it is the host.
    if (!domainMatches(host, domain)) return;
    // Example: host "a.example.com" may set Domain "example.com" but not "com"; a single-label
    // Domain passes only when it is the host itself.
    if (domain != host && domain.find('.') == std::string::npos) return;
    cookie.domain = domain;
    cookie.hostOnly = false;
  } else {
    cookie.domain = host;
  }
  cookie.path = path.empty() ? defaultPath(from.path) : path;
  // Max-Age wins over Expires whatever their order in the line; with neither, expires stays 0 and
  // the cookie lasts as long as the store.
  const std::optional<std::int64_t> expiry = maxAgeExpiry ? maxAgeExpiry : dateExpiry;
  const bool expired = expiry && *expiry <= now;
  if (expiry && !expired) cookie.expires = *expiry;

  std::lock_guard lock(mutex_);
  // The old cookie of the same name, domain and path is removed even when the new one has expired:
  // this is how a past expiry deletes.
  std::erase_if(cookies_, [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (expired) return;
  // Expired cookies are purged before the new one is counted, so they never cause a live cookie's
  // eviction.
  dropExpired(now);
  cookies_.push_back(std::move(cookie));
  const std::string& added = cookies_.back().domain;
  // The cookies are kept in the order they were set: the first of a domain,
  // or of the whole store, is the one set longest ago.
  if (std::count_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return c.domain == added; }) >
      static_cast<std::ptrdiff_t>(kMaxPerHost)) {
    cookies_.erase(
        std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return c.domain == added; }));
  }
  // Each call adds at most one cookie, so removing one keeps the store at or below kMaxCookies.
  if (cookies_.size() > kMaxCookies) cookies_.erase(cookies_.begin());
}

std::string CookieStore::cookieHeader(const CookieTarget& to) const {
  const std::string host = toLower(to.host);
  std::string_view path = pathOnly(to.path);
  if (path.empty()) path = "/";
  const std::int64_t now = nowSeconds();
  std::vector<const Cookie*> chosen;
  std::lock_guard lock(mutex_);
  for (const Cookie& c : cookies_) {
    // Expired cookies are skipped here but not removed, as this method is const.
    if (c.expires != 0 && c.expires <= now) continue;
    // A host-only cookie needs the exact host; a Domain cookie also fits names under it, but never
    // an address literal.
    if (c.hostOnly ? host != c.domain : !domainMatches(host, c.domain)) continue;
    if (!pathMatches(path, c.path) || (c.secure && !to.secure)) continue;
    chosen.push_back(&c);
  }
  // Stable, so cookies of equal path length keep the order they were set in.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const Cookie* c : chosen) {
    if (!header.empty()) header += "; ";
    header += c->name;
    header += '=';
    header += c->value;
  }
  return header;
}

std::size_t CookieStore::size() const {
  std::lock_guard lock(mutex_);
  return cookies_.size();
}

std::size_t CookieStore::sizeForDomain(std::string_view domain) const {
  // The argument is lower-cased and compared whole: cookies of subdomains are not counted.
  const std::string key = toLower(domain);
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return c.domain == key; }));
}

void CookieStore::clear() {
  std::lock_guard lock(mutex_);
  cookies_.clear();
}

void CookieStore::dropExpired(std::int64_t now) {
  std::erase_if(cookies_, [now](const Cookie& c) { return c.expires != 0 && c.expires <= now; });
}

}  // namespace kelvora::web
