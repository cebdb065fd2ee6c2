// The page request routine's handling of a response: raw header block,
// Set-Cookie and Location lines, the 301 rule and the UTF-8 decision, through
// a transport that replays fuzzed bytes.
#include "fuzz_check.h"
#include "replay_transport.h"
#include "web/page_request.h"

using namespace kelvora;
using text::Text;

namespace {

int occurrences(const Text& text, const Text& search) {
  int count = 0;
  for (int at = text::findText(text, search); at != -1; at = text::findText(text, search, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzzing::ReplayTransport replay(in);

  web::PageRequest request;
  const Text address(in.ConsumeRandomLengthString(128));
  if (in.ConsumeBool()) request.cookies = Text(in.ConsumeRandomLengthString(128));
  request.extraHeaders = Text(in.ConsumeRandomLengthString(128));
  request.method = in.ConsumeIntegralInRange(0, 2);
  request.forbidRedirect = in.ConsumeBool();
  const web::PageRequest before = request;

  const text::Bytes body = web::requestPage(address, request);

  // At most one exchange and ten 301 follow-ups.
  FUZZ_CHECK(replay.exchanges <= 11);
  if (replay.exchanges == 0) {
    // Nothing was opened: nothing changed.
    FUZZ_CHECK(body.empty());
    FUZZ_CHECK(request.extraHeaders == before.extraHeaders);
    FUZZ_CHECK(request.rawHeaders == before.rawHeaders);
    FUZZ_CHECK(request.redirectAddress == before.redirectAddress);
    return 0;
  }
  // The raw block fits the platform's buffer; it is never longer than 5,000 bytes.
  FUZZ_CHECK(request.rawHeaders.size() <= 5000);
  if (request.cookies) {
    FUZZ_CHECK(text::removeSpaces(request.returnedCookies) == request.returnedCookies);
    // One Cookie line of the routine's own, however many 301 follow-ups there
    // were (cookie text that itself holds a line break aside).
    if (text::findText(*before.cookies, "\r\n") == -1)
      FUZZ_CHECK(occurrences(request.extraHeaders, "\r\nCookie: ") <=
                 occurrences(before.extraHeaders, "\r\nCookie: ") + 1);
  }
  return 0;
}
