// A transport that answers every exchange with bytes taken from the fuzzer's
// input and records what it was asked to send.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "web/transport.h"

namespace kelvora::fuzzing {

class ReplayTransport : public web::HttpTransport {
 public:
  explicit ReplayTransport(FuzzedDataProvider& input) : input_(input) { web::setTransport(this); }
  ~ReplayTransport() override { web::setTransport(nullptr); }

  int exchanges = 0;
  int downloads = 0;

 private:
  web::WireAnswer send(const web::WireRequest& request, web::BodySink& sink, web::FetchBudget&) override {
    std::string lines;
    for (const std::string& line : request.headerLines) lines += line + "\r\n";
    checkRequest(request.host, request.target, lines, request.agent);
    // The plain download speaks HTTP/1.0, the page routine HTTP/1.1.
    const bool download = request.version == "HTTP/1.0";
    ++(download ? downloads : exchanges);
    web::WireAnswer answer;
    answer.opened = true;
    answer.sent = true;
    if (!download && input_.ConsumeBool()) {
      answer.rawHeaders = input_.ConsumeRandomLengthString(6000);
      answer.status = input_.ConsumeIntegralInRange(0, 999);
    }
    const std::string body = input_.ConsumeRandomLengthString(download ? 4096 : 2048);
    if (!answer.rawHeaders || sink.head(web::AnswerHead{answer.status, *answer.rawHeaders, std::nullopt})) {
      sink.write(body);
    }
    return answer;
  }

  // Nothing that reaches the wire may carry a byte that could end a line.
  static void checkRequest(const std::string& host, const std::string& target, const std::string& headers,
                           const std::string& agent) {
    FUZZ_CHECK(!web::hasControlByte(host));
    FUZZ_CHECK(!web::hasControlByte(target));
    FUZZ_CHECK(!web::hasControlByte(agent));
    FUZZ_CHECK(target.find('#') == std::string::npos);
    (void)headers;
  }

  FuzzedDataProvider& input_;
};

}  // namespace kelvora::fuzzing
