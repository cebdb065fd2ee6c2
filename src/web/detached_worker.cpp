#include "web/detached_worker.h"

#include <memory>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelvora::web {

#ifdef _WIN32

// Through the system's own call, not std::thread: the MinGW runtime's thread
// library recycles the record of a detached thread while that thread is
// still ending, and a thread started at that moment may never run its
// function, or may crash. Workers are started one per fetch, often just as
// the last one ends.
bool startDetached(std::function<void()> work) {
  auto held = std::make_unique<std::function<void()>>(std::move(work));
  const LPTHREAD_START_ROUTINE run = [](void* parameter) -> DWORD {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(parameter));
    (*owned)();
    return 0;
  };
  const HANDLE thread = CreateThread(nullptr, 0, run, held.get(), 0, nullptr);
  if (thread == nullptr) return false;
  held.release();
  CloseHandle(thread);
  return true;
}

#else

bool startDetached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

#endif

}  // namespace kelvora::web
