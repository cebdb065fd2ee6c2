// A worker thread that nobody waits for: the platform transport runs each
// transfer on one, so that its caller can stop waiting when the fetch's
// budget runs out while the platform call goes on.
#pragma once

#include <functional>

namespace kelvora::web {

// Runs `work` on a thread of its own, left to end by itself; false (and
// `work` never runs) when no thread could be had.
bool startDetached(std::function<void()> work);

}  // namespace kelvora::web
