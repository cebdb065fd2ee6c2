// What a caller gives one fetch and learns back from it, beside the bytes the
// fetch routines return: why the fetch ended, the final status, and a flag
// that stops it from another thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "web/cookie_store.h"

namespace kelvora::web {

// Why a fetch ended.
enum class FetchOutcome {
  ok,           // an answer was read to its end (whatever its status)
  unreachable,  // name resolution, connection, TLS or protocol failure
  timeout,      // the connect, stall or whole-fetch limit ran out
  tooLarge,     // the body would pass the body cap
  refused,      // an address, a redirect or a redirect count the rules refuse
  cancelled,    // the caller's cancellation was seen
};

struct FetchReport {
  FetchOutcome outcome = FetchOutcome::ok;
  int httpStatus = 0;  // status of the final answer; 0 when there was none
};

// Raised by one thread, seen by the fetches given it within 100 ms; they end
// as `cancelled`. Never lowered again.
class Cancellation {
 public:
  void cancel() noexcept { flag_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return flag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
};

// The caller's side of one fetch.
struct FetchContext {
  const Cancellation* cancel = nullptr;
  // The plain download through this "host:port" for plain HTTP instead of the
  // system's proxy settings (the page routine takes its proxy field).
  std::optional<std::string> httpProxy;
  // The cookie store of the fetch's automatic cookies; null: the process's
  // (the platform's own where it has one).
  std::shared_ptr<CookieStore> cookies;
  // The whole-fetch deadline of this fetch; null: the transport's setting.
  std::optional<int> deadlineMs;
  FetchReport report;  // out: written by the fetch
};

}  // namespace kelvora::web
