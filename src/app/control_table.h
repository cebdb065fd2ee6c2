// The main window's controls as data: names, kinds, captions, places,
// states, colours and fonts. Every view builds its window from this table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "text/text.h"

namespace kelvora::app {

enum class Control {
  addressLabel,
  addressBox,
  fetchButton,
  batchButton,
  exportButton,
  exitButton,
  lessonGroup,
  topicLabel,
  topicBox,
  lecturerLabel,
  lecturerBox,
  descriptionLabel,
  descriptionBox,
  videoLabel,
  videoBox,
  vgaLabel,
  vgaBox,
  downloadList,
  statusBar,
};

enum class ControlKind { label, editBox, pushButton, groupBox, listView, statusBar };

// What choosing a push button or a menu item asks of the window's handlers.
enum class Command { fetch, batch, exportList, exit, about, contact };
enum class FontRole { systemDefault, button };

struct Rgb {
  std::uint8_t red, green, blue;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Rect {
  int left, top, width, height;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct ControlSpec {
  Control id;
  std::string_view name;  // e.g. "addressBox"
  ControlKind kind;
  std::string_view captionUtf8;  // caption or initial text, UTF-8 (GBK through caption())
  Rect place;                    // client-area pixels; unused for the status bar (docked)
  bool enabled;
  bool readOnly;
  bool tabStop;
  std::optional<Rgb> textColour;  // labels and the group box
  FontRole font;
  std::optional<Command> command;  // push buttons: what a click runs
};

struct ColumnSpec {
  std::string_view headerUtf8;
  int width;
};

struct MenuItemSpec {
  std::string_view name;
  std::string_view captionUtf8;
  Command command;  // what choosing the item runs
};

// The controls, in creation (and Tab) order.
std::span<const ControlSpec> controlTable();
const ControlSpec& controlSpec(Control id);
// The caption as GBK Text.
text::Text caption(const ControlSpec& spec);

// The label created directly before an edit box, whose caption names the
// box to a screen reader (as a platform takes a box's name from the label
// before it); none for any other control.
std::optional<Control> labelOf(Control box);
// The download list has no label: the name a screen reader gives it.
inline constexpr std::string_view downloadListNameUtf8 = "下载列表";

// downloadList's three columns, in order.
std::span<const ColumnSpec> listColumns();

// The help menu: its caption and its items in order (aboutItem, contactItem).
inline constexpr std::string_view helpMenuCaptionUtf8 = "帮助";
std::span<const MenuItemSpec> helpMenuItems();

// The window.
inline constexpr std::string_view windowTitleUtf8 = "kelvora视频教程下载器 V2.0 by qerin";
inline constexpr int windowOuterWidth = 829;
inline constexpr int windowOuterHeight = 407;
// The button font: face, fallback face with Simplified-Chinese glyphs, pixel height, weight.
inline constexpr std::string_view buttonFontFaceUtf8 = "微软雅黑";
inline constexpr std::string_view buttonFontFallbackFace = "Noto Sans CJK SC";
inline constexpr int buttonFontPixelHeight = 15;
inline constexpr int buttonFontWeight = 400;

// Every place and size above is in pixels of a 96-DPI display. A view on a
// display of another DPI scales them, rounding to the nearest pixel (halves
// away from zero, as the platform's MulDiv does).
inline constexpr int logicalDpi = 96;
constexpr int scaleToDpi(int pixels, int dpi) {
  const long long product = static_cast<long long>(pixels) * dpi;
  const long long half = logicalDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / logicalDpi : -((-product + half) / logicalDpi));
}
constexpr Rect scaleToDpi(const Rect& place, int dpi) {
  return {scaleToDpi(place.left, dpi), scaleToDpi(place.top, dpi), scaleToDpi(place.width, dpi),
          scaleToDpi(place.height, dpi)};
}

// Left and top of the window, of its outer size at the display's DPI,
// centred on a screen: integer division, as the window's placement rule says.
inline Rect centredOnScreen(int screenWidth, int screenHeight, int dpi = logicalDpi) {
  const int width = scaleToDpi(windowOuterWidth, dpi);
  const int height = scaleToDpi(windowOuterHeight, dpi);
  return {(screenWidth - width) / 2, (screenHeight - height) / 2, width, height};
}

}  // namespace kelvora::app
