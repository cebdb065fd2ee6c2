// The control table as data: checked against an independent transcription of
// the window's design, so that a slip in a place, state or colour shows.
#include "app/control_table.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::app {
namespace {

// One row of the transcribed design, field for field what the test compares against a ControlSpec;
// an empty colour expects the spec's textColour to be empty too.
struct Expected {
  std::string_view name;
  ControlKind kind;
  std::string_view caption;
  Rect place;
  bool enabled;
  bool readOnly;
  bool tabStop;
  std::optional<Rgb> colour;
  FontRole font;
};

// Short aliases, so that each row of the table below fits on one line.
constexpr auto label = ControlKind::label;
constexpr auto edit = ControlKind::editBox;
constexpr auto button = ControlKind::pushButton;
constexpr auto plain = FontRole::systemDefault;
constexpr auto buttonFace = FontRole::button;

// Rows are compared by index, so their order must be the order in which controlTable lists the
// controls; swapping two rows fails even when both are right.
const std::vector<Expected> expectedTable = {
    {"addressLabel", label, "网址：", {8, 8, 40, 24}, true, false, false, Rgb{255, 80, 128}, plain},
    {"addressBox", edit, "", {56, 8, 416, 24}, true, false, true, std::nullopt, plain},
    {"fetchButton", button, "获取", {488, 8, 40, 24}, true, false, true, std::nullopt, buttonFace},
    {"batchButton", button, "批量获取", {552, 8, 80, 24}, true, false, true, std::nullopt, buttonFace},
    {"exportButton", button, "导出列表", {656, 8, 72, 24}, false, false, true, std::nullopt, buttonFace},
    {"exitButton", button, "退出", {752, 8, 48, 24}, true, false, true, std::nullopt, buttonFace},
    {"lessonGroup",
     ControlKind::groupBox,
     "视频信息",
     {8, 40, 336, 152},
     true,
     false,
     false,
     Rgb{144, 0, 255},
     plain},
    {"topicLabel", label, "主题：", {40, 64, 56, 24}, true, false, false, Rgb{0, 0, 255}, plain},
    {"topicBox", edit, "", {104, 64, 208, 24}, true, true, true, std::nullopt, plain},
    {"lecturerLabel", label, "主讲：", {40, 104, 48, 24}, true, false, false, Rgb{0, 0, 255}, plain},
    {"lecturerBox", edit, "", {104, 104, 208, 24}, true, true, true, std::nullopt, plain},
    {"descriptionLabel", label, "描述：", {40, 144, 48, 24}, true, false, false, Rgb{0, 0, 255}, plain},
    {"descriptionBox", edit, "", {104, 144, 208, 24}, true, true, true, std::nullopt, plain},
    {"videoLabel", label, "视频地址：", {8, 216, 72, 24}, true, false, false, Rgb{88, 48, 224}, plain},
    {"videoBox", edit, "", {96, 216, 264, 24}, true, true, true, std::nullopt, plain},
    {"vgaLabel", label, "VGA地址：", {8, 272, 64, 24}, true, false, false, Rgb{88, 48, 224}, plain},
    {"vgaBox", edit, "", {96, 272, 264, 24}, true, true, true, std::nullopt, plain},
    {"downloadList", ControlKind::listView, "", {384, 40, 448, 280}, true, false, true, std::nullopt, plain},
};

TEST(ControlTableTest, ControlsStandInOrderWithTheirDesign) {
  const auto table = controlTable();
  // The table ends with the status bar, which has no row here and is checked on its own below;
  // ASSERT stops the test before the loop could index past either vector.
  ASSERT_EQ(table.size(), expectedTable.size() + 1);  // and the status bar
  for (std::size_t i = 0; i < expectedTable.size(); ++i) {
    const Expected& want = expectedTable[i];
    const ControlSpec& got = table[i];
    SCOPED_TRACE(std::string(want.name));
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.captionUtf8, want.caption);
    EXPECT_EQ(got.place, want.place);
    EXPECT_EQ(got.enabled, want.enabled);
    EXPECT_EQ(got.readOnly, want.readOnly);
    EXPECT_EQ(got.tabStop, want.tabStop);
    EXPECT_EQ(got.textColour, want.colour);
    EXPECT_EQ(got.font, want.font);
    // Looking a control up by its id gives its own entry.
    EXPECT_EQ(&controlSpec(got.id), &got);
  }
  // The status bar is the last entry, so back() reaches it; its place is not checked.
  const ControlSpec& status = table.back();
  EXPECT_EQ(status.id, Control::statusBar);
  EXPECT_EQ(status.kind, ControlKind::statusBar);
  EXPECT_EQ(status.captionUtf8, "");
  EXPECT_FALSE(status.tabStop);
  EXPECT_EQ(status.font, FontRole::button);
}

TEST(ControlTableTest, CaptionsAreGbk) {
  // 网 CD F8, 址 D6 B7, the full-width colon A3 BA.
  EXPECT_EQ(caption(controlSpec(Control::addressLabel)).str(), "\xCD\xF8\xD6\xB7\xA3\xBA");
  // The ASCII prefix passes through unchanged and only the Chinese part becomes GBK bytes.
  EXPECT_EQ(caption(controlSpec(Control::vgaLabel)).str(), "VGA\xB5\xD8\xD6\xB7\xA3\xBA");
  // An empty UTF-8 caption gives an empty converted caption.
  EXPECT_TRUE(caption(controlSpec(Control::addressBox)).empty());
}

// The list's three columns and the help menu are checked by position, so their order counts as
// well as their text and widths.
TEST(ControlTableTest, ListColumnsAndHelpMenu) {
  const auto columns = listColumns();
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].headerUtf8, "名称");
  EXPECT_EQ(columns[0].width, 80);
  EXPECT_EQ(columns[1].headerUtf8, "视频地址");
  EXPECT_EQ(columns[1].width, 180);
  EXPECT_EQ(columns[2].headerUtf8, "VGA地址");
  EXPECT_EQ(columns[2].width, 180);

  const auto items = helpMenuItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "aboutItem");
  EXPECT_EQ(items[0].captionUtf8, "关于");
  EXPECT_EQ(items[1].name, "contactItem");
  EXPECT_EQ(items[1].captionUtf8, "联系我");
  EXPECT_EQ(helpMenuCaptionUtf8, "帮助");
}

// Commands from buttons and menu items are gathered into one map and compared whole, so a missing
// command, an extra one or a wrong pairing all fail; emplace keeps the first entry when a name
// repeats.
TEST(ControlTableTest, EachButtonAndMenuItemCarriesItsCommand) {
  const std::map<std::string_view, Command> expected = {
      {"fetchButton", Command::fetch}, {"batchButton", Command::batch}, {"exportButton", Command::exportList},
      {"exitButton", Command::exit},   {"aboutItem", Command::about},   {"contactItem", Command::contact},
  };
  std::map<std::string_view, Command> found;
  for (const ControlSpec& spec : controlTable()) {
    SCOPED_TRACE(std::string(spec.name));
    // Exactly the push buttons run a command.
    EXPECT_EQ(spec.command.has_value(), spec.kind == ControlKind::pushButton);
    if (spec.command) found.emplace(spec.name, *spec.command);
  }
  for (const MenuItemSpec& item : helpMenuItems()) found.emplace(item.name, item.command);
  EXPECT_EQ(found, expected);
}

// The 829 by 407 window's offset is half the spare space, truncated toward zero: (1280 - 829) / 2
// = 225 and (800 - 407) / 2 = 196, while an 800-wide screen gives (800 - 829) / 2 = -14, not -15,
// and a 1-pixel margin gives 0.
TEST(ControlTableTest, CentringUsesIntegerDivision) {
  struct Case {
    int screenWidth, screenHeight, left, top;
  };
  for (const Case& c : {Case{1280, 800, 225, 196}, Case{1366, 768, 268, 180}, Case{1920, 1080, 545, 336},
                        Case{830, 408, 0, 0}, Case{800, 600, -14, 96}}) {
    SCOPED_TRACE(std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight));
    EXPECT_EQ(centredOnScreen(c.screenWidth, c.screenHeight), (Rect{c.left, c.top, 829, 407}));
  }
}

// Scaling is pixels times dpi over 96, with halves rounded away from zero: 829 at 144 is 1243.5,
// giving 1244; 1 at 144 is 1.5, giving 2; -15 at 144 is -22.5, giving -23; 15 at 120 is 18.75,
// giving 19.
TEST(ControlTableTest, PlacesScaleToTheDisplaysDpiRoundingHalvesAway) {
  struct Case {
    int pixels, dpi, scaled;
  };
  for (const Case& c :
       {Case{829, 96, 829}, Case{829, 144, 1244}, Case{407, 144, 611}, Case{15, 120, 19}, Case{24, 120, 30},
        Case{1, 144, 2}, Case{-15, 144, -23}, Case{407, 192, 814}, Case{0, 144, 0}}) {
    SCOPED_TRACE(std::to_string(c.pixels) + " at " + std::to_string(c.dpi));
    EXPECT_EQ(scaleToDpi(c.pixels, c.dpi), c.scaled);
  }
  // A Rect scales each of its four numbers by the same rule.
  EXPECT_EQ(scaleToDpi(Rect{56, 8, 416, 24}, 144), (Rect{84, 12, 624, 36}));
  // The scaled window is centred by the same rule.
  EXPECT_EQ(centredOnScreen(1920, 1080, 144), (Rect{338, 234, 1244, 611}));
  // At 96 dpi the scaled overload must match the unscaled one, since the factor is 1.
  EXPECT_EQ(centredOnScreen(1280, 800, 96), centredOnScreen(1280, 800));
}

// Every control is checked: those named in the map must report that label, and all others, buttons
// and labels included, must report none.
TEST(ControlTableTest, EachEditBoxIsNamedByTheLabelCreatedJustBeforeIt) {
  const std::map<Control, Control> expected{
      {Control::addressBox, Control::addressLabel},   {Control::topicBox, Control::topicLabel},
      {Control::lecturerBox, Control::lecturerLabel}, {Control::descriptionBox, Control::descriptionLabel},
      {Control::videoBox, Control::videoLabel},       {Control::vgaBox, Control::vgaLabel}};
  for (const ControlSpec& spec : controlTable()) {
    SCOPED_TRACE(std::string(spec.name));
    const auto found = expected.find(spec.id);
    if (found == expected.end()) {
      EXPECT_FALSE(labelOf(spec.id).has_value());
    } else {
      EXPECT_EQ(labelOf(spec.id), found->second);
    }
  }
}

}  // namespace
}  // namespace kelvora::app
