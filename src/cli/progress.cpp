/*
 * Measures and cuts UTF-8 text by terminal columns, formats byte counts and durations, and builds
 * the one-line view of a transfer that ProgressBoard draws on standard error. Every public board
 * method takes the mutex, then works through clearLocked and drawLocked: the lines on screen are
 * erased, anything new is written, and every live transfer is drawn again. drawn_ records how many
 * lines the next erase must take back. In live mode transfers sit in a map keyed by their number,
 * so lines keep start order; in the other modes the map stays empty and only final lines and
 * messages print. The free functions at the end pick the mode, eraser and width for standard error
 * on each platform.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kelvora::cli {

namespace {

// The code point at the start of `utf8` and its length in bytes; a broken
// byte counts as one character of its own.
std::size_t nextCharacter(std::string_view utf8, char32_t& point) {
  // The lead byte alone decides the length: 0xF0 and up four, 0xE0 three, 0xC0 two, anything else
  // one, a stray continuation byte included; a sequence cut off by the end of the text falls back
  // to one byte.
  const auto lead = static_cast<unsigned char>(utf8[0]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length > utf8.size()) length = 1;
  // Keeps only the lead's payload bits: for length 2 the mask is 0x7F >> 2 = 0x1F, for 3 it is
  // 0x0F, for 4 it is 0x07.
  point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) != 0x80) {
      // A lead without its continuation bytes is returned as its own byte value with length 1, so
      // the caller advances one byte and the following character is still read.
      point = lead;
      return 1;
    }
    point = (point << 6) | (byte & 0x3F);
  }
  return length;
}

std::size_t columnsOf(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
      (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // "…", one column

}  // namespace

// A broken byte comes back from nextCharacter as its lead value and so counts as one column.
std::size_t displayWidth(std::string_view utf8) {
  std::size_t width = 0;
  while (!utf8.empty()) {
    char32_t point = 0;
    const std::size_t length = nextCharacter(utf8, point);
    width += columnsOf(point);
    utf8.remove_prefix(length);
  }
  return width;
}

std::string fitToWidth(std::string_view utf8, std::size_t columns) {
  std::size_t width = 0;
  std::size_t end = 0;
  while (end < utf8.size()) {
    char32_t point = 0;
    const std::size_t length = nextCharacter(utf8.substr(end), point);
    // Stops before the first character that would overflow, so a wide character is dropped whole
    // when only one column is left; zero-width marks after the last fitting character are still
    // kept.
    if (width + columnsOf(point) > columns) break;
    width += columnsOf(point);
    end += length;
  }
  return std::string(utf8.substr(0, end));
}

std::string formatBytes(std::uint64_t bytes) {
  // Below 1,024 bytes the count is exact; otherwise the value is divided until it is under 1,024
  // or the unit is TiB, so 1,536 bytes prints "1.50 KiB" (two decimals under ten) and 12,582,912
  // bytes prints "12.0 MiB".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : "%.1f %s", value, units[unit]);
  return text;
}

std::string formatDuration(std::chrono::seconds duration) {
  // Negative durations show as 0:00; 754 seconds give "12:34" and 3,723 give "1:02:03".
  const long long total = duration.count() < 0 ? 0 : duration.count();
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string progressLine(const TransferView& view, std::size_t width) {
  const std::string rate = view.bytesPerSecond > 0
                               ? formatBytes(static_cast<std::uint64_t>(view.bytesPerSecond)) + "/s"
                               : std::string("--/s");
  std::string stats;
  if (view.total && *view.total > 0) {
    // Capping done at the total keeps the percent at most 100 and the bytes left from wrapping
    // below zero.
    const std::uint64_t done = std::min(view.done, *view.total);
    const int percent = static_cast<int>(static_cast<double>(done) * 100 / static_cast<double>(*view.total));
    std::string left = "--:--";
    if (view.bytesPerSecond > 0) {
      const double seconds = static_cast<double>(*view.total - done) / view.bytesPerSecond;
      left = formatDuration(std::chrono::seconds(static_cast<long long>(seconds + 0.5)));
    }
    char head[8];
    std::snprintf(head, sizeof head, "%3d%%", percent);
    stats = std::string(head) + "  " + formatBytes(view.done) + " / " + formatBytes(*view.total) + "  " +
            rate + "  " + left + " left";
  } else {
    stats = formatBytes(view.done) + "  " + rate;
  }
  const std::size_t statsWidth = displayWidth(stats);
  // When the stats plus a gap and a one-column label cannot fit, the stats alone are cut to the
  // width.
  if (width < statsWidth + 3) return fitToWidth(stats, width);
  // Width 80 with 50 columns of stats leaves room 28; a longer label is cut to 27 columns and the
  // ellipsis brings it to 28. room is at least 1 here, so room - 1 cannot wrap.
  const std::size_t room = width - statsWidth - 2;
  std::string label = view.label;
  if (displayWidth(label) > room) label = fitToWidth(label, room - 1) + std::string(ellipsis);
  return label + "  " + stats;
}

ProgressBoard::ProgressBoard(std::ostream& out, Mode mode, std::function<std::size_t()> width, Eraser erase)
    : out_(out), mode_(mode), width_(std::move(width)), erase_(std::move(erase)) {}

ProgressBoard::~ProgressBoard() {
  std::lock_guard lock(mutex_);
  clearLocked();
  out_.flush();
}

std::size_t ProgressBoard::widthLocked() const {
  // Without a width source 80 is assumed; 120 gives 119, and 10 or fewer gives 10.
  const std::size_t width = width_ ? width_() : 80;
  // One column short of the edge, so that no terminal wraps a line.
  return width > 10 ? width - 1 : 10;
}

void ProgressBoard::clearLocked() {
  if (drawn_ == 0) return;
  if (erase_) {
    // What was written reaches the screen before the cursor moves.
    out_.flush();
    erase_(drawn_);
  } else {
    // Up drawn_ lines, back to column 0, clear to the end of the screen; with drawn_ then zero, a
    // second clear does nothing.
    out_ << "\x1b[" << drawn_ << "A\r\x1b[J";
  }
  drawn_ = 0;
}

void ProgressBoard::drawLocked() {
  const std::size_t width = widthLocked();
  const auto now = Clock::now();
  for (const auto& [number, transfer] : transfers_) {
    // The rate counts only bytes since start, so bytes already present when a transfer resumes are
    // left out, and it stays unknown for the first half second.
    TransferView view{transfer.label, transfer.done, transfer.total, 0};
    const double seconds = std::chrono::duration<double>(now - transfer.started).count();
    if (seconds >= 0.5 && transfer.done > transfer.startDone)
      view.bytesPerSecond = static_cast<double>(transfer.done - transfer.startDone) / seconds;
    out_ << progressLine(view, width) << "\n";
  }
  drawn_ = transfers_.size();
  lastDraw_ = now;
  out_.flush();
}

int ProgressBoard::start(std::string label, std::uint64_t done, std::optional<std::uint64_t> total) {
  std::lock_guard lock(mutex_);
  const int number = next_++;
  // Outside live mode the number is still handed out but nothing is stored, so update ignores it.
  if (mode_ != Mode::live) return number;
  transfers_[number] = Transfer{std::move(label), done, total, done, Clock::now()};
  clearLocked();
  drawLocked();
  return number;
}

void ProgressBoard::update(int transfer, std::uint64_t done, std::optional<std::uint64_t> total) {
  std::lock_guard lock(mutex_);
  const auto found = transfers_.find(transfer);
  if (found == transfers_.end()) return;
  found->second.done = done;
  found->second.total = total;
  // At most ten redraws a second.
  if (Clock::now() - lastDraw_ < std::chrono::milliseconds(100)) return;
  clearLocked();
  drawLocked();
}

void ProgressBoard::finish(int transfer, const std::string& finalLine) {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::quiet) return;
  if (mode_ == Mode::lines) {
    // std::endl flushes, so each final line is written out at once.
    if (!finalLine.empty()) out_ << finalLine << std::endl;
    return;
  }
  // The ended transfer is removed before the redraw so it no longer appears below its final line;
  // an empty finalLine only removes the live line.
  transfers_.erase(transfer);
  clearLocked();
  if (!finalLine.empty()) out_ << fitToWidth(finalLine, widthLocked()) << "\n";
  drawLocked();
}

void ProgressBoard::message(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::live) {
    out_ << line << std::endl;
    return;
  }
  clearLocked();
  out_ << line << "\n";
  drawLocked();
}

void ProgressBoard::above(const std::function<void()>& write) {
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::live) {
    write();
    return;
  }
  clearLocked();
  // The board's own erase output must reach the terminal before `write` uses its other stream.
  out_.flush();
  write();
  drawLocked();
}

ProgressBoard::Mode progressModeForStandardError(bool quiet) {
  if (quiet) return ProgressBoard::Mode::quiet;
#ifdef _WIN32
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a handle redirected to a file or pipe, which then gets lines mode.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
    return ProgressBoard::Mode::lines;
  return ProgressBoard::Mode::live;
#else
  return isatty(STDERR_FILENO) == 1 ? ProgressBoard::Mode::live : ProgressBoard::Mode::lines;
#endif
}

#ifdef _WIN32
bool eraseConsoleLines(void* console, std::size_t lines) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return false;
  // The count is clamped to the cursor's row: cursor on row 5 with 3 lines starts erasing at row 2
  // and clears 4 rows of buffer width.
  const SHORT up =
      static_cast<SHORT>(std::min<std::size_t>(lines, static_cast<std::size_t>(info.dwCursorPosition.Y)));
  const COORD top{0, static_cast<SHORT>(info.dwCursorPosition.Y - up)};
  // From the first erased line to the end of the cursor's line.
  const DWORD cells = static_cast<DWORD>(up + 1) * static_cast<DWORD>(info.dwSize.X);
  DWORD written = 0;
  FillConsoleOutputCharacterW(console, L' ', cells, top, &written);
  FillConsoleOutputAttribute(console, info.wAttributes, cells, top, &written);
  return SetConsoleCursorPosition(console, top) != FALSE;
}
#endif

ProgressBoard::Eraser standardErrorEraser() {
#ifdef _WIN32
  return [](std::size_t lines) { eraseConsoleLines(GetStdHandle(STD_ERROR_HANDLE), lines); };
#else
  // An empty eraser makes ProgressBoard fall back to its escape sequences.
  return {};
#endif
}

std::size_t standardErrorWidth() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

}  // namespace kelvora::cli
