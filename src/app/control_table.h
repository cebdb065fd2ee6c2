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

// Left and top of a window of the given outer size centred on a screen:
// integer division, as the window's placement rule says.
inline Rect centredOnScreen(int screenWidth, int screenHeight) {
  return {(screenWidth - windowOuterWidth) / 2, (screenHeight - windowOuterHeight) / 2, windowOuterWidth,
          windowOuterHeight};
}

}  // namespace kelvora::app
