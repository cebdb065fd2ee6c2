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
  web::ExchangeResult sendExchange(const web::PageExchange& request, web::BodySink& sink,
                                   web::FetchBudget&) override {
    checkRequest(request.host, request.path, request.headers, request.agent);
    ++exchanges;
    web::ExchangeResult result;
    result.opened = true;
    if (input_.ConsumeBool()) result.rawHeaders = input_.ConsumeRandomLengthString(6000);
    sink.write(input_.ConsumeRandomLengthString(2048));
    return result;
  }

  bool sendDownload(const web::DownloadExchange& request, web::BodySink& sink, web::FetchBudget&) override {
    checkRequest("", request.address, request.headers, request.agent);
    ++downloads;
    sink.write(input_.ConsumeRandomLengthString(4096));
    return true;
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
