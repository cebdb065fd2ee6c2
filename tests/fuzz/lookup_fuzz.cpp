// The lesson lookup over a frame page and an index page of fuzzed bytes.
#include "app/lesson_lookup.h"
#include "fuzz_check.h"
#include "replay_transport.h"

using namespace kelvora;
using text::Text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzzing::ReplayTransport replay(in);
  const Text address(in.ConsumeRandomLengthString(96));
  const app::Settings settings{.siteHost = Text("127.0.0.1:1"),
                               .contactPageAddress = Text("http://127.0.0.1:1/contact")};

  bool announced = false;
  const app::LookupOutcome outcome = app::lookUpLesson(address, settings, [&] { announced = true; });

  switch (outcome.result) {
    case app::LookupResult::badAddress:
      // Nothing went over the wire for an address without a lesson id.
      FUZZ_CHECK(!announced);
      FUZZ_CHECK(replay.downloads == 0 && replay.exchanges == 0);
      break;
    default:
      FUZZ_CHECK(announced);
      // A lesson id holding a control byte is refused before the download.
      FUZZ_CHECK(replay.downloads <= 1 && replay.exchanges == 0);
      FUZZ_CHECK(outcome.lesson.video.empty() && outcome.lesson.vga.empty());
      break;
    case app::LookupResult::found: {
      FUZZ_CHECK(announced);
      FUZZ_CHECK(replay.downloads == 1 && replay.exchanges <= 11);
      FUZZ_CHECK(!outcome.lesson.lessonId.empty());
      const Text& video = outcome.lesson.video;
      const Text& vga = outcome.lesson.vga;
      FUZZ_CHECK(video.view().ends_with("/000.asf") && vga.view().ends_with("/Screen.vga"));
      FUZZ_CHECK(video.view().substr(0, video.size() - 7) == vga.view().substr(0, vga.size() - 10));
      break;
    }
  }
  return 0;
}
