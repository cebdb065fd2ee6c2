// The main window's control table. The entries stand in the order of the
// Control enumeration, which is also the creation and Tab order.
#include "app/control_table.h"

#include <array>
#include <cstddef>

#include "text/code_page.h"

namespace kelvora::app {

namespace {

// Text colours by group: the address label, the three lesson labels, the two media labels and the
// group box each use one of these.
constexpr Rgb addressColour{255, 80, 128};
constexpr Rgb groupColour{144, 0, 255};
constexpr Rgb lessonColour{0, 0, 255};
constexpr Rgb mediaColour{88, 48, 224};

// The fields follow ControlSpec's order. A label is enabled, not read-only and skipped by Tab, and
// is drawn in `colour` with the default font; it runs no command.
constexpr ControlSpec label(Control id, std::string_view name, std::string_view caption, Rect place,
                            Rgb colour) {
  return {id,    name,   ControlKind::label,      caption,     place, true, false,
          false, colour, FontRole::systemDefault, std::nullopt};
}

// An edit box starts empty, enabled and in the Tab order, with no text colour set; only `readOnly`
// varies, and the table sets it true for every box but addressBox.
constexpr ControlSpec editBox(Control id, std::string_view name, Rect place, bool readOnly) {
  return {id,   name,         ControlKind::editBox,    "",          place, true, readOnly,
          true, std::nullopt, FontRole::systemDefault, std::nullopt};
}

// A button is a Tab stop in the button font whose click runs `command`; `enabled` varies, and
// exportButton starts disabled.
constexpr ControlSpec button(Control id, std::string_view name, std::string_view caption, Rect place,
                             bool enabled, Command command) {
  return {id,   name,         ControlKind::pushButton, caption, place, enabled, false,
          true, std::nullopt, FontRole::button,        command};
}

// The size 19 equals the number of Control enumerators, and each entry sits at the index of its
// own id, which inEnumOrder checks at compile time.
constexpr std::array<ControlSpec, 19> controls{{
    label(Control::addressLabel, "addressLabel", "网址：", {8, 8, 40, 24}, addressColour),
    editBox(Control::addressBox, "addressBox", {56, 8, 416, 24}, false),
    button(Control::fetchButton, "fetchButton", "获取", {488, 8, 40, 24}, true, Command::fetch),
    button(Control::batchButton, "batchButton", "批量获取", {552, 8, 80, 24}, true, Command::batch),
    button(Control::exportButton, "exportButton", "导出列表", {656, 8, 72, 24}, false, Command::exportList),
    button(Control::exitButton, "exitButton", "退出", {752, 8, 48, 24}, true, Command::exit),
    {Control::lessonGroup,
     "lessonGroup",
     ControlKind::groupBox,
     "视频信息",
     {8, 40, 336, 152},
     true,
     false,
     false,
     groupColour,
     FontRole::systemDefault,
     std::nullopt},
    label(Control::topicLabel, "topicLabel", "主题：", {40, 64, 56, 24}, lessonColour),
    editBox(Control::topicBox, "topicBox", {104, 64, 208, 24}, true),
    label(Control::lecturerLabel, "lecturerLabel", "主讲：", {40, 104, 48, 24}, lessonColour),
    editBox(Control::lecturerBox, "lecturerBox", {104, 104, 208, 24}, true),
    label(Control::descriptionLabel, "descriptionLabel", "描述：", {40, 144, 48, 24}, lessonColour),
    editBox(Control::descriptionBox, "descriptionBox", {104, 144, 208, 24}, true),
    label(Control::videoLabel, "videoLabel", "视频地址：", {8, 216, 72, 24}, mediaColour),
    editBox(Control::videoBox, "videoBox", {96, 216, 264, 24}, true),
    label(Control::vgaLabel, "vgaLabel", "VGA地址：", {8, 272, 64, 24}, mediaColour),
    editBox(Control::vgaBox, "vgaBox", {96, 272, 264, 24}, true),
    {Control::downloadList,
     "downloadList",
     ControlKind::listView,
     "",
     {384, 40, 448, 280},
     true,
     false,
     true,
     std::nullopt,
     FontRole::systemDefault,
     std::nullopt},
    // Docked along the bottom edge by the view; its place is not used.
    {Control::statusBar,
     "statusBar",
     ControlKind::statusBar,
     "",
     {0, 0, 0, 0},
     true,
     false,
     false,
     std::nullopt,
     FontRole::button,
     std::nullopt},
}};

// Through the static_assert below, any entry out of place fails the build; for example, topicBox
// anywhere but index 8.
constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (static_cast<std::size_t>(controls[i].id) != i) return false;
  }
  return true;
}
static_assert(inEnumOrder(), "controlSpec indexes the table by the Control value");

// The header and width of each downloadList column, in display order.
constexpr std::array<ColumnSpec, 3> columns{{
    {"名称", 80},
    {"视频地址", 180},
    {"VGA地址", 180},
}};

constexpr std::array<MenuItemSpec, 2> helpItems{{
    {"aboutItem", "关于", Command::about},
    {"contactItem", "联系我", Command::contact},
}};

}  // namespace

std::span<const ControlSpec> controlTable() {
  return controls;
}

const ControlSpec& controlSpec(Control id) {
  // Indexing by the enum value works only because the table is in enum order.
  return controls[static_cast<std::size_t>(id)];
}

text::Text caption(const ControlSpec& spec) {
  // The caption is converted from UTF-8 to GBK afresh on each call.
  return text::Text(text::utf8ToGbkString(spec.captionUtf8));
}

std::optional<Control> labelOf(Control box) {
  const auto index = static_cast<std::size_t>(box);
  // The index check keeps controls[index - 1] in range; for addressBox (1), the entry before is
  // addressLabel (0).
  if (controls[index].kind != ControlKind::editBox || index == 0) return std::nullopt;
  const ControlSpec& before = controls[index - 1];
  // A label counts only when it is the entry directly before the box; for example, topicBox (8)
  // gives topicLabel (7).
  if (before.kind != ControlKind::label) return std::nullopt;
  return before.id;
}

std::span<const ColumnSpec> listColumns() {
  return columns;
}

std::span<const MenuItemSpec> helpMenuItems() {
  return helpItems;
}

}  // namespace kelvora::app
