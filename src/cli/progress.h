// The download progress of the companion on standard error: on a terminal
// one live line per file in flight, redrawn at most ten times a second and
// replaced by a final line when the file ends, with every other message
// printed above the live lines; elsewhere one line per finished file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kelvora::cli {

// Columns `utf8` takes on a terminal: East Asian wide and full-width
// characters two, combining marks none, everything else one.
std::size_t displayWidth(std::string_view utf8);
// The longest start of `utf8` that fits `columns`, cut at a character.
std::string fitToWidth(std::string_view utf8, std::size_t columns);

// "512 B", "1.5 KiB", "12.0 MiB", "3.25 GiB".
std::string formatBytes(std::uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string formatDuration(std::chrono::seconds duration);

// What a live line shows of one transfer.
struct TransferView {
  std::string label;  // lesson and file name, safe to show
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  double bytesPerSecond = 0;  // 0 while not known yet
};

// One live line, at most `width` columns: the label (shortened with "…"
// when needed), then percent, bytes done and total, rate and time left; only
// bytes and rate when the total is unknown.
std::string progressLine(const TransferView& view, std::size_t width);

// The live lines of a run's transfers. Thread-safe: workers start, update
// and finish transfers; everyone else prints through message().
class ProgressBoard {
 public:
  enum class Mode {
    live,   // a terminal: live lines
    lines,  // not a terminal: one line per finished file
    quiet,  // nothing about transfers (messages still print)
  };
  using Clock = std::chrono::steady_clock;
  // Takes the cursor up over the last `lines` lines written, to the start of
  // the first, and clears from there to the end of the screen.
  using Eraser = std::function<void(std::size_t lines)>;

  // `width` is read again before each redraw when given. Without `erase`,
  // the board erases with the terminal's escape sequences.
  ProgressBoard(std::ostream& out, Mode mode, std::function<std::size_t()> width = {}, Eraser erase = {});
  ~ProgressBoard();
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  Mode mode() const { return mode_; }

  // A transfer begins; the number names it in the calls that follow.
  int start(std::string label, std::uint64_t done, std::optional<std::uint64_t> total);
  void update(int transfer, std::uint64_t done, std::optional<std::uint64_t> total);
  // The transfer ended: its live line goes, `finalLine` is printed in its place.
  void finish(int transfer, const std::string& finalLine);
  // A whole line (no line end) printed above the live lines.
  void message(const std::string& line);
  // Runs `write`, which writes to the same terminal through another stream
  // and flushes it, with the live lines taken away meanwhile and drawn again
  // below what it wrote.
  void above(const std::function<void()>& write);

 private:
  struct Transfer {
    std::string label;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t startDone = 0;
    Clock::time_point started;
  };
  void clearLocked();
  void drawLocked();
  std::size_t widthLocked() const;

  std::ostream& out_;
  Mode mode_;
  std::function<std::size_t()> width_;
  Eraser erase_;
  std::mutex mutex_;
  std::map<int, Transfer> transfers_;
  int next_ = 1;
  std::size_t drawn_ = 0;  // live lines on the screen now
  Clock::time_point lastDraw_{};
};

// The mode for standard error: live on a terminal or a console, lines
// otherwise, quiet with -q.
ProgressBoard::Mode progressModeForStandardError(bool quiet);
// How live lines on standard error are erased: by escape sequences on a
// terminal; on Windows by the console's own calls, which every console
// understands.
ProgressBoard::Eraser standardErrorEraser();
#ifdef _WIN32
// Erases the last `lines` lines above the cursor of the console screen
// buffer `console` and puts the cursor at the start of the first; false when
// `console` is no console.
bool eraseConsoleLines(void* console, std::size_t lines);
#endif
// The width of the terminal on standard error; 80 when it cannot be told.
std::size_t standardErrorWidth();

}  // namespace kelvora::cli
