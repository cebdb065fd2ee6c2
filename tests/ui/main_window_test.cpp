// The Qt window against its control table and its events, with the real
// presenter behind it. Message boxes are recorded through the window's
// message hook; one test shows real boxes, for their modality and owner.
#include "ui/qt/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "support/fake_site.h"
#include "support/gbk.h"
#include "text/code_page.h"
#include "ui/qt/qt_text.h"

namespace kelvora::ui::qt {
namespace {

using namespace app;
using testing::FakeSite;
using testing::gbk;

// Generous deadlines for waits on the window's event loop and on workers.
constexpr int patientMs = 10000;

// Shorthand used by the tests to compare UTF-8 literals with QString widget texts.
QString q(std::string_view utf8) {
  return utf8ToQString(utf8);
}

// What a message box showed while it was up.
struct ShownBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // This field and the ones through windowEnabledForInput are filled only by runWithRealBox; boxes
  // recorded through the message hook keep these defaults.
  int buttonCount = 0;
  bool hasOkButton = false;
  bool hasParent = true;
  Qt::WindowModality modality = Qt::NonModal;
  bool windowEnabledForInput = true;
  // Lets a test see whether the status text changed before the box appeared or only after it was
  // dismissed.
  QString statusWhileShown;
};

// Receives the addresses the desktop would open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Filled in arrival order by open() once the recorder is registered as a URL handler.
  std::vector<QUrl> urls;

 public slots:
  // The slot must keep the name "open", because QDesktopServices::setUrlHandler is given that name
  // and invokes the slot by it.
  void open(const QUrl& url) { urls.push_back(url); }
};

class MainWindowTest : public ::testing::Test {
 protected:
  // Every test starts with a shown window on the built-in settings; LookupThroughWindowTest
  // overrides SetUp to aim the settings at its fake site.
  void SetUp() override { createWindow(builtInSettings()); }

  void createWindow(Settings settings) {
    window_ = std::make_unique<MainWindow>(std::move(settings));
    // The exit hook records codes instead of ending the process, so tests can check whether an
    // exit was asked for, and with which code.
    window_->setExitAction([this](int code) { exitCodes_.push_back(code); });
    // The message hook records the box instead of showing it, so tests never block on a modal box.
    // It reads the status text at that moment, then calls onMessage_, which lets a test act while
    // the box would be up.
    window_->setMessageAction([this](const Text& text, MessageIcon icon, const Text& title) {
      ShownBox seen;
      seen.title = toQString(title);
      seen.text = toQString(text);
      // Any icon other than information is recorded as Critical, so the recorded boxes tell only
      // these two kinds apart.
      seen.icon = icon == MessageIcon::information ? QMessageBox::Information : QMessageBox::Critical;
      seen.statusWhileShown = window_->statusText();
      shown_.push_back(seen);
      if (onMessage_) onMessage_(seen);
    });
    window_->show();
    // Waiting for exposure means geometry, focus and rendering checks run on a mapped window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Runs the window's event loop until `count` boxes have been shown in all.
  bool waitForBoxes(std::size_t count) {
    // qWaitFor keeps processing events, so results queued by the lookup worker can reach the
    // window during the wait; it gives false after patientMs.
    return QTest::qWaitFor([&] { return shown_.size() >= count; }, patientMs);
  }

  // The casts below give nullptr when the widget for an id is of another type, which the ASSERTs
  // in the tests catch.
  QWidget* control(Control id) const { return window_->control(id); }
  QLineEdit* edit(Control id) const { return qobject_cast<QLineEdit*>(control(id)); }
  QPushButton* button(Control id) const { return qobject_cast<QPushButton*>(control(id)); }
  QTableWidget* list() const { return qobject_cast<QTableWidget*>(control(Control::downloadList)); }

  // Rows go straight into the table widget, bypassing the presenter, so list tests need no lookup;
  // the table takes ownership of the items.
  void addRow(const QString& name, const QString& video, const QString& vga) {
    QTableWidget* table = list();
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(name));
    table->setItem(row, 1, new QTableWidgetItem(video));
    table->setItem(row, 2, new QTableWidgetItem(vga));
  }

  // Runs `action` with real message boxes, recording and dismissing with OK
  // the box it shows: a timer due at once fires inside the box's own loop.
  std::vector<ShownBox> runWithRealBox(const std::function<void()>& action) {
    // With the hook cleared, the window shows real QMessageBox dialogs.
    window_->setMessageAction({});
    std::vector<ShownBox> boxes;
    // The zero-delay timer is queued before action() runs. If no visible modal box is up when it
    // fires, nothing is recorded and the returned list stays empty.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      ShownBox seen;
      seen.title = box->windowTitle();
      seen.text = box->text();
      seen.icon = box->icon();
      seen.buttonCount = static_cast<int>(box->buttons().size());
      seen.hasOkButton = box->button(QMessageBox::Ok) != nullptr;
      seen.hasParent = box->parent() != nullptr;
      seen.modality = box->windowModality();
      // This is true only if the main window itself is the active modal widget; while a modal box
      // is up that widget is the box, so the value reads false.
      seen.windowEnabledForInput = QApplication::activeModalWidget() == window_.get();
      seen.statusWhileShown = window_->statusText();
      boxes.push_back(seen);
      // Clicking OK ends the box's exec. A box without an OK button is rejected instead, so
      // action() still returns.
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
      } else {
        box->reject();
      }
    });
    action();
    return boxes;
  }

  std::unique_ptr<MainWindow> window_;
  std::vector<int> exitCodes_;
  std::vector<ShownBox> shown_;
  // Called from the message hook after each box is recorded, while the window would still be
  // showing that box; tests set it to act at that moment and reset it to nullptr afterwards.
  std::function<void(const ShownBox&)> onMessage_;
};

// --- The controls against the table -----------------------------------------

TEST_F(MainWindowTest, EveryControlHasTheKindCaptionPlaceAndStateOfTheTable) {
  // The control table is the single source of the layout: each row is matched by id to a widget
  // whose object name must equal the row's name.
  for (const ControlSpec& spec : controlTable()) {
    SCOPED_TRACE(std::string(spec.name));
    QWidget* widget = control(spec.id);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->objectName(), q(spec.name));
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->isEnabled(), spec.enabled);
    // Labels, buttons and the group box must show this caption; edit boxes must instead start
    // empty, with no placeholder.
    const QString caption = toQString(app::caption(spec));
    switch (spec.kind) {
      case ControlKind::label:
        ASSERT_NE(qobject_cast<QLabel*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QLabel*>(widget)->text(), caption);
        break;
      case ControlKind::editBox:
        ASSERT_NE(qobject_cast<QLineEdit*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QLineEdit*>(widget)->text(), QString());
        EXPECT_EQ(qobject_cast<QLineEdit*>(widget)->placeholderText(), QString());
        EXPECT_EQ(qobject_cast<QLineEdit*>(widget)->isReadOnly(), spec.readOnly);
        break;
      case ControlKind::pushButton:
        ASSERT_NE(qobject_cast<QPushButton*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text(), caption);
        EXPECT_FALSE(qobject_cast<QPushButton*>(widget)->isDefault());
        EXPECT_FALSE(qobject_cast<QPushButton*>(widget)->autoDefault());
        EXPECT_TRUE(qobject_cast<QPushButton*>(widget)->icon().isNull());
        break;
      case ControlKind::groupBox:
        ASSERT_NE(qobject_cast<QGroupBox*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QGroupBox*>(widget)->title(), caption);
        EXPECT_EQ(qobject_cast<QGroupBox*>(widget)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        break;
      case ControlKind::listView:
        ASSERT_NE(qobject_cast<QTableWidget*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QTableWidget*>(widget)->rowCount(), 0);
        break;
      case ControlKind::statusBar:
        ASSERT_NE(qobject_cast<QStatusBar*>(widget), nullptr);
        continue;  // docked, no place of its own
    }
    // Places are in the client area below the menu bar.
    EXPECT_EQ(widget->parentWidget(), window_->clientArea());
    // place holds left, top, width and height in client-area coordinates, and these must match the
    // widget's geometry exactly.
    EXPECT_EQ(widget->geometry(),
              QRect(spec.place.left, spec.place.top, spec.place.width, spec.place.height));
    // Tab-stop controls take focus by both Tab and click; every other control gets NoFocus.
    EXPECT_EQ(widget->focusPolicy(), spec.tabStop ? Qt::StrongFocus : Qt::NoFocus);
  }
}

TEST_F(MainWindowTest, ClientAreaStartsRightBelowTheMenuBar) {
  QWidget* client = window_->clientArea();
  const QRect menu = window_->menuBar()->geometry();
  EXPECT_TRUE(window_->menuBar()->isVisible());
  EXPECT_GT(menu.height(), 0);
  // menu.bottom() is inclusive, so the client area starts one pixel below it: a 22-pixel bar at y
  // 0 ends at 21 and the client area starts at 22.
  EXPECT_EQ(client->mapTo(window_.get(), QPoint(0, 0)), QPoint(0, menu.bottom() + 1));
  EXPECT_EQ(client->width(), window_->width());
}

TEST_F(MainWindowTest, TabVisitsTheTabControlsInTableOrder) {
  window_->activateWindow();
  // Key clicks move focus only in an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  // The disabled export button is passed over, as a disabled control is.
  QStringList expected;
  for (const ControlSpec& spec : controlTable()) {
    if (spec.tabStop && spec.enabled) expected.append(q(spec.name));
  }
  ASSERT_GT(expected.size(), 1);
  edit(Control::addressBox)->setFocus(Qt::OtherFocusReason);
  QStringList visited{QApplication::focusWidget()->objectName()};
  // Focus starts at the address box, so it must be the first enabled tab stop in the table. Then
  // expected.size() Tab presses visit every control once and come back to it.
  for (qsizetype i = 1; i < expected.size() + 1; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.append(QApplication::focusWidget()->objectName());
  }
  expected.append(expected.front());  // and round again
  EXPECT_EQ(visited, expected);
}

// Pixels of exactly this colour somewhere in the widget's rendering.
bool rendersColour(QWidget* widget, const QColor& colour) {
  // grab renders the widget off screen. rgb() drops alpha, so only the colour channels have to
  // match; the scan stops at the first match.
  const QImage image = widget->grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    }
  }
  return false;
}

TEST_F(MainWindowTest, LabelsAndGroupCaptionAreDrawnInTheirColoursOnTheButtonFace) {
  // The window background must equal the button colour, so labels without a filled background show
  // the button face.
  const QColor buttonFace = window_->palette().color(QPalette::Button);
  EXPECT_EQ(window_->palette().color(QPalette::Window), buttonFace);
  int coloured = 0;
  for (const ControlSpec& spec : controlTable()) {
    // Only rows with a text colour are checked. Their count is pinned at the end, so a row that
    // loses its colour fails the test.
    if (!spec.textColour) continue;
    SCOPED_TRACE(std::string(spec.name));
    ++coloured;
    QWidget* widget = control(spec.id);
    const QColor colour(spec.textColour->red, spec.textColour->green, spec.textColour->blue);
    EXPECT_EQ(widget->palette().color(QPalette::WindowText), colour);
    EXPECT_TRUE(rendersColour(widget, colour));
    EXPECT_FALSE(widget->autoFillBackground());
    // The background shows through: the top-left corner is button face.
    EXPECT_EQ(widget->grab().toImage().pixelColor(0, 0).rgb(), buttonFace.rgb());
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->frameShape(), QFrame::NoFrame);
    }
  }
  EXPECT_EQ(coloured, 7);  // six labels and the group box
}

TEST_F(MainWindowTest, EditBoxesAndListAreBlackOnWhite) {
  for (Control id : {Control::addressBox, Control::topicBox, Control::lecturerBox, Control::descriptionBox,
                     Control::videoBox, Control::vgaBox, Control::downloadList}) {
    SCOPED_TRACE(std::string(controlSpec(id).name));
    QWidget* widget = control(id);
    EXPECT_EQ(widget->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(widget->palette().color(QPalette::Text), QColor(Qt::black));
    if (auto* box = qobject_cast<QLineEdit*>(widget)) {
      // The text is set through the window, so it goes through the same GBK path as in use. The
      // white sample sits 6 pixels in from the right edge, well past where the short text ends.
      window_->setBoxText(id, gbk("主题"));
      const QImage image = box->grab().toImage();
      // Inside the border, right of the text: white, also for read-only boxes.
      EXPECT_EQ(image.pixelColor(image.width() - 6, image.height() / 2).rgb(), QColor(Qt::white).rgb());
      EXPECT_TRUE(rendersColour(box, Qt::black));
    }
  }
}

TEST_F(MainWindowTest, ButtonsAndStatusBarUseTheButtonFontOthersTheDefault) {
  // The table's faces that are installed, in their order; both when neither
  // is. A face that is missing is not named, so that Qt does not search the
  // font configuration for it before taking the next one.
  const QStringList families = installedFamilies({q(buttonFontFaceUtf8), q(buttonFontFallbackFace)});
  for (const ControlSpec& spec : controlTable()) {
    SCOPED_TRACE(std::string(spec.name));
    const QFont font = control(spec.id)->font();
    // Button-role controls carry an explicit font of buttonFontPixelHeight pixels; QFontInfo
    // checks the size the font actually resolved to, not just the one asked for.
    if (spec.font == FontRole::button) {
      EXPECT_EQ(font.families(), families);
      EXPECT_EQ(font.pixelSize(), buttonFontPixelHeight);
      EXPECT_EQ(font.weight(), QFont::Normal);
      EXPECT_FALSE(font.italic());
      EXPECT_FALSE(font.underline());
      EXPECT_EQ(QFontInfo(font).pixelSize(), buttonFontPixelHeight);
    } else {
      // Other controls must have no font set on them, so they follow the application font as Qt
      // propagates it.
      EXPECT_FALSE(control(spec.id)->testAttribute(Qt::WA_SetFont));
      EXPECT_EQ(font, QApplication::font());
    }
  }
  // The first face when present, else the Simplified-Chinese one listed after it.
  const QString resolved = QFontInfo(buttonFont()).family();
  // When neither face is installed the resolved family is not checked, since Qt then picks some
  // other face.
  if (QFontDatabase::hasFamily(q(buttonFontFaceUtf8))) {
    EXPECT_EQ(resolved, q(buttonFontFaceUtf8));
  } else if (QFontDatabase::hasFamily(q(buttonFontFallbackFace))) {
    EXPECT_EQ(resolved, q(buttonFontFallbackFace));
  }
}

// A face is installed when Qt draws with it: listed by the font database,
// listed only with its foundries ("Name [foundry]"), or known by another
// name (a localized one). Rows whose font this machine lacks are left out.
TEST(InstalledFamilies, KeepsEveryNameQtDrawsWithAndDropsTheRest) {
  // A name that no font database is expected to list.
  const QString missing = QStringLiteral("No Such Face 9d3f");
  const QString fallback = q(buttonFontFallbackFace);
  const QStringList listed = QFontDatabase::families();
  struct Case {
    const char* what;
    QStringList wanted;
    QStringList kept;
  };
  // When none of the wanted faces is installed, installedFamilies gives its input back unchanged
  // rather than an empty list.
  std::vector<Case> cases = {
      {"nothing installed: all kept",
       {missing, QStringLiteral("Another Missing Face")},
       {missing, QStringLiteral("Another Missing Face")}},
  };
  // Cases that need a real face are added only when this machine lists it, so the test runs
  // anywhere and checks more where more fonts are installed.
  if (listed.contains(fallback)) {
    cases.push_back({"a missing face dropped", {missing, fallback}, {fallback}});
    // The name is kept as given, in lower case, so matching ignores case without rewriting the
    // entry.
    cases.push_back({"letter case ignored", {fallback.toLower(), missing}, {fallback.toLower()}});
  }
  if (listed.contains(QStringLiteral("WenQuanYi Micro Hei"))) {
    const QString localized = QString::fromUtf8("文泉驿微米黑");
    cases.push_back({"a localized name", {localized, missing}, {localized}});
  }
  // The first entry with " [" gives the bare name before the bracket; bracket <= 0 also skips an
  // entry that begins with the bracket.
  for (const QString& entry : listed) {
    const qsizetype bracket = entry.indexOf(QStringLiteral(" ["));
    if (bracket <= 0) continue;
    const QString name = entry.left(bracket);
    cases.push_back({"a family listed with its foundries", {missing, name}, {name}});
    break;
  }
  for (const Case& c : cases) {
    EXPECT_EQ(installedFamilies(c.wanted), c.kept) << c.what;
  }
}

// The application font names only the faces that draw: the platform's
// default font followed by the Simplified-Chinese face draws text of every
// script GBK holds exactly as the application font does, ≒ included, which
// that face lacks and its fallbacks draw.
TEST(ApplicationLook, DefaultFontDrawsAsTheDefaultFamiliesFollowedByTheFallbackFace) {
  const QString fallback = q(buttonFontFallbackFace);
  const QFont platform = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  QFont listed = QApplication::font();
  QStringList families = platform.families();
  // The fallback is appended only if the platform's families do not already hold it, so it appears
  // once.
  if (!families.contains(fallback)) families.append(fallback);
  listed.setFamilies(families);
  const auto draw = [](const QFont& font) {
    // Both fonts draw the same mixed-script line into a fresh white image; equal images mean the
    // two fonts draw these characters alike.
    QImage image(640, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.drawText(4, 28,
                     QString::fromUtf8("VGA地址：Aa gjpq 09 视频信息 ０９，。！ αΩ яЖ かカ ㄅ ┌─┐ ≒ ①"));
    return image;
  };
  EXPECT_EQ(draw(QApplication::font()), draw(listed));
  // The drawing tells faces apart.
  EXPECT_NE(draw(QApplication::font()), draw(QFont(QStringLiteral("Monospace"))));
  // Only where the platform default is the generic Sans Serif and the fallback face is installed
  // is the family list itself pinned, to the fallback face alone.
  if (platform.family() == QStringLiteral("Sans Serif") && QFontDatabase::families().contains(fallback)) {
    EXPECT_EQ(QApplication::font().families(), QStringList{fallback});
  }
}

TEST_F(MainWindowTest, ListHasThreeLeftAlignedColumnsGridAndClickableHeader) {
  QTableWidget* table = list();
  const auto columns = listColumns();
  // The column count, header texts and widths all come from listColumns, in order.
  ASSERT_EQ(table->columnCount(), static_cast<int>(columns.size()));
  for (int i = 0; i < table->columnCount(); ++i) {
    SCOPED_TRACE(i);
    const ColumnSpec& column = columns[static_cast<std::size_t>(i)];
    ASSERT_NE(table->horizontalHeaderItem(i), nullptr);
    EXPECT_EQ(table->horizontalHeaderItem(i)->text(), q(column.headerUtf8));
    EXPECT_TRUE(table->horizontalHeaderItem(i)->icon().isNull());
    EXPECT_EQ(table->columnWidth(i), column.width);
  }
  EXPECT_EQ(table->horizontalHeader()->defaultAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_TRUE(table->horizontalHeader()->isVisible());
  EXPECT_TRUE(table->horizontalHeader()->sectionsClickable());
  EXPECT_FALSE(table->verticalHeader()->isVisible());
  EXPECT_TRUE(table->showGrid());
  // Single selection with no edit triggers; the test below shows that clicks select only column 0.
  EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(MainWindowTest, HeaderIsAsTallAsItsCaptionsInTheHeadersOwnFont) {
  // Its sections are never highlighted, so no room is kept for bold captions.
  const QHeaderView* header = list()->horizontalHeader();
  // The margin is asked of the header's own style, and the expected height is the tallest caption
  // in the header's font plus that margin above and below.
  const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  int tallest = 0;
  for (int i = 0; i < header->count(); ++i) {
    tallest =
        std::max(tallest, header->fontMetrics().size(0, list()->horizontalHeaderItem(i)->text()).height());
  }
  EXPECT_EQ(header->height(), tallest + 2 * margin);
}

TEST_F(MainWindowTest, OnlyTheFirstColumnOfOneRowIsSelected) {
  addRow("a", "va", "ga");
  addRow("b", "vb", "gb");
  QTableWidget* table = list();
  // Clicks land at the cell's centre in viewport coordinates, the coordinates visualRect uses.
  auto clickCell = [&](int row, int column) {
    const QRect cell = table->visualRect(table->model()->index(row, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  };
  auto selected = [&] {
    std::vector<std::pair<int, int>> cells;
    for (const QModelIndex& index : table->selectionModel()->selectedIndexes()) {
      cells.emplace_back(index.row(), index.column());
    }
    return cells;
  };

  clickCell(1, 0);
  EXPECT_EQ(selected(), (std::vector<std::pair<int, int>>{{1, 0}}));
  clickCell(0, 0);
  EXPECT_EQ(selected(), (std::vector<std::pair<int, int>>{{0, 0}}));
  // Another column selects nothing of its own and drops the selection.
  clickCell(1, 2);
  EXPECT_TRUE(selected().empty());
}

TEST_F(MainWindowTest, StatusBarHasOneFullWidthPartWithoutSizeGripAndReadsReady) {
  auto* bar = qobject_cast<QStatusBar*>(control(Control::statusBar));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar, window_->statusBar());
  EXPECT_FALSE(bar->isSizeGripEnabled());
  EXPECT_EQ(window_->statusText(), q("就绪！"));

  // Only direct children of the bar are counted, so there must be exactly one part label there.
  const QList<QLabel*> parts = bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(parts.size(), 1);
  EXPECT_EQ(parts.front()->text(), q("就绪！"));
  EXPECT_EQ(parts.front()->font(), buttonFont());
  // The part spans the bar but for the bar's own margins.
  EXPECT_GE(parts.front()->width(), bar->width() - 12);
  // Docked along the bottom edge over the whole width.
  EXPECT_EQ(bar->geometry().bottom(), window_->height() - 1);
  EXPECT_EQ(bar->width(), window_->width());
}

TEST_F(MainWindowTest, StatusPartHasANormalSunkenBorder) {
  auto* part = window_->statusBar()->findChild<QLabel*>(QStringLiteral("statusPart"));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->frameShape(), QFrame::Panel);
  EXPECT_EQ(part->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(part->lineWidth(), 1);
  // Drawn so: the top edge in shadow, the bottom edge lit, against the
  // part's own face (right of its text).
  const QImage image = part->grab().toImage();
  ASSERT_GT(image.height(), 4);
  // Sampling 6 pixels left of the right edge avoids the text and the side border. Lightness
  // compares shadow with light whatever hue the palette has.
  const int x = image.width() - 6;
  const int top = image.pixelColor(x, 0).lightness();
  const int bottom = image.pixelColor(x, image.height() - 1).lightness();
  const int face = image.pixelColor(x, image.height() / 2).lightness();
  EXPECT_LT(top, face);
  EXPECT_GT(bottom, top);
}

TEST_F(MainWindowTest, ScreenReadersNameEachBoxByItsLabelAndTheListByItsOwnName) {
  // Each box must carry its label's caption as its accessible name, and its role is EditableText,
  // read-only boxes included; the list carries its own name with the Table role.
  const std::map<Control, QString> names{
      {Control::addressBox, q("网址：")},    {Control::topicBox, q("主题：")},
      {Control::lecturerBox, q("主讲：")},   {Control::descriptionBox, q("描述：")},
      {Control::videoBox, q("视频地址：")},  {Control::vgaBox, q("VGA地址：")},
      {Control::downloadList, q("下载列表")}};
  for (const auto& [id, name] : names) {
    SCOPED_TRACE(std::string(controlSpec(id).name));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control(id));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), name);
    EXPECT_EQ(face->role(), id == Control::downloadList ? QAccessible::Table : QAccessible::EditableText);
  }
  // Each label points at its box for the screen reader too.
  for (const auto& [id, name] : names) {
    // labelOf is optional; controls without a label are skipped.
    if (const auto label = labelOf(id)) {
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control(*label));
      ASSERT_NE(face, nullptr);
      const auto relations = face->relations(QAccessible::Labelled);
      // There must be exactly one Labelled relation, and it must point at this control's widget.
      ASSERT_EQ(relations.size(), 1);
      EXPECT_EQ(relations.front().first->object(), control(id));
    }
  }
}

// --- The window ---------------------------------------------------------------

TEST_F(MainWindowTest, TitleAndCaptionButtons) {
  // The close button and system menu are on; minimize and maximize are off. CustomizeWindowHint
  // makes Qt follow these hints instead of its default set.
  EXPECT_EQ(window_->windowTitle(), q(windowTitleUtf8));
  const Qt::WindowFlags flags = window_->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::Window));
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));
}

TEST_F(MainWindowTest, OuterSizeIsFixedAndWindowIsCentred) {
  const QMargins frame = window_->windowHandle()->frameMargins();
  // When the platform reports no frame margins, the window size must equal the table's outer size
  // less standardFrame; otherwise the frame geometry must equal the outer size exactly.
  if (frame.isNull()) {
    const QMargins standard = MainWindow::standardFrame();
    EXPECT_EQ(window_->size(), QSize(windowOuterWidth - standard.left() - standard.right(),
                                     windowOuterHeight - standard.top() - standard.bottom()));
  } else {
    EXPECT_EQ(window_->frameGeometry().size(), QSize(windowOuterWidth, windowOuterHeight));
  }
  // Equal minimum and maximum sizes fix the size, so the larger resize below is refused and the
  // size after processing events is unchanged.
  EXPECT_EQ(window_->minimumSize(), window_->size());
  EXPECT_EQ(window_->maximumSize(), window_->size());

  const QSize before = window_->size();
  window_->resize(before + QSize(100, 80));
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->size(), before);

  const QRect screen = window_->screen()->geometry();
  // centredOnScreen places the outer rectangle relative to the screen, so the screen's top-left is
  // added for screens that are not at the origin.
  const Rect centred = centredOnScreen(screen.width(), screen.height());
  EXPECT_EQ(window_->frameGeometry().topLeft(), screen.topLeft() + QPoint(centred.left, centred.top));
}

// The display's scale the suite runs at: KELVORA_TEST_SCALE, set with
// QT_SCALE_FACTOR when the suite runs again at 150 %, else 1.
double expectedScale() {
  const QByteArray given = qgetenv("KELVORA_TEST_SCALE");
  return given.isEmpty() ? 1.0 : given.toDouble();
}

TEST_F(MainWindowTest, ScalesWithTheDisplayThroughQt) {
  const double scale = expectedScale();
  const qreal ratio = window_->devicePixelRatio();
  EXPECT_DOUBLE_EQ(ratio, scale);
  // The outer size in the display's pixels: the table's, times the scale,
  // within two pixels.
  QMargins frame = window_->windowHandle()->frameMargins();
  if (frame.isNull()) frame = MainWindow::standardFrame();
  const QSize outer = window_->size().grownBy(frame);
  // outer is in device-independent pixels, and multiplying by the ratio gives display pixels: at
  // scale 1.5, an outer width of 600 in the table must measure about 900, within 2.
  EXPECT_NEAR(outer.width() * ratio, scale * windowOuterWidth, 2.0);
  EXPECT_NEAR(outer.height() * ratio, scale * windowOuterHeight, 2.0);
  // Drawn at the display's pixels, not stretched: a picture of the address
  // box has the scaled size.
  const QImage box = control(Control::addressBox)->grab().toImage();
  // grab returns an image at the device pixel ratio, so its pixel size is the table size times the
  // scale.
  EXPECT_NEAR(box.width(), scale * controlSpec(Control::addressBox).place.width, 1.0);
  EXPECT_NEAR(box.height(), scale * controlSpec(Control::addressBox).place.height, 1.0);
  EXPECT_DOUBLE_EQ(box.devicePixelRatio(), scale);
}

TEST_F(MainWindowTest, EscapeClosesTheWindowFromAnyControl) {
  for (Control id : {Control::addressBox, Control::fetchButton, Control::videoBox, Control::downloadList}) {
    SCOPED_TRACE(std::string(controlSpec(id).name));
    // Escape hides the window, so each control after the first needs a new window, which replaces
    // the old one.
    if (!window_->isVisible()) createWindow(builtInSettings());
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    control(id)->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(control(id), Qt::Key_Escape);
    EXPECT_FALSE(window_->isVisible());
  }
  // Escape closes the window without asking for an exit, so no exit code is recorded.
  EXPECT_TRUE(exitCodes_.empty());
}

TEST_F(MainWindowTest, EnterDoesNothingSpecial) {
  // Both Return and Enter are pressed; neither starts a lookup nor shows a box, since no button is
  // a default button.
  window_->setBoxText(Control::addressBox, "no lesson here");
  QTest::keyClick(edit(Control::addressBox), Qt::Key_Return);
  QTest::keyClick(edit(Control::addressBox), Qt::Key_Enter);
  QCoreApplication::processEvents();
  // processEvents lets any queued start run before the checks below.
  EXPECT_FALSE(window_->presenter().lookupRunning()) << "no lookup was started";
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->statusText(), q("就绪！"));
}

// --- The menu -------------------------------------------------------------------

TEST_F(MainWindowTest, HelpMenuHoldsAboutThenContactWithoutShortcuts) {
  const QList<QAction*> menus = window_->menuBar()->actions();
  // The menu bar holds a single menu, whose items and captions come from helpMenuItems; no '&' in
  // a text means no mnemonic is set.
  ASSERT_EQ(menus.size(), 1);
  QMenu* help = menus.front()->menu();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->objectName(), "helpMenu");
  EXPECT_EQ(help->title(), q(helpMenuCaptionUtf8));
  EXPECT_FALSE(help->title().contains('&'));

  const QList<QAction*> items = help->actions();
  const auto expected = helpMenuItems();
  ASSERT_EQ(items.size(), static_cast<qsizetype>(expected.size()));
  for (qsizetype i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const MenuItemSpec& spec = expected[static_cast<std::size_t>(i)];
    EXPECT_EQ(items[i]->objectName(), q(spec.name));
    EXPECT_EQ(items[i]->text(), q(spec.captionUtf8));
    EXPECT_TRUE(items[i]->shortcut().isEmpty());
    EXPECT_FALSE(items[i]->text().contains('&'));
    EXPECT_FALSE(items[i]->isCheckable());
    EXPECT_TRUE(items[i]->isEnabled());
  }
  // Besides matching the table, the order is pinned here: the about item first and the contact
  // item second.
  EXPECT_EQ(items[0]->text(), q("关于"));
  EXPECT_EQ(items[1]->text(), q("联系我"));
}

QAction* helpItem(MainWindow& window, const char* name) {
  // Items are found by object name anywhere under the menu bar, so they must keep the names
  // aboutItem and contactItem.
  return window.menuBar()->findChild<QAction*>(QString::fromLatin1(name));
}

TEST_F(MainWindowTest, ContactItemOpensTheContactPage) {
  const Settings settings = builtInSettings();
  const QUrl page(toQString(settings.contactPageAddress));
  ASSERT_FALSE(page.scheme().isEmpty());
  UrlRecorder recorder;
  // QDesktopServices delivers URLs of this scheme to the recorder instead of a browser. The
  // handler is removed right after triggering, so later tests open nothing.
  QDesktopServices::setUrlHandler(page.scheme(), &recorder, "open");
  QAction* contact = helpItem(*window_, "contactItem");
  ASSERT_NE(contact, nullptr);
  contact->trigger();
  QDesktopServices::unsetUrlHandler(page.scheme());
  // Exactly one URL arrives, the contact page address from the settings, unchanged.
  ASSERT_EQ(recorder.urls.size(), 1u);
  EXPECT_EQ(recorder.urls.front(), page);
}

TEST_F(MainWindowTest, AboutItemShowsAnInformationBox) {
  QAction* about = helpItem(*window_, "aboutItem");
  ASSERT_NE(about, nullptr);
  about->trigger();
  // The box is recorded during trigger() itself, with no event loop run.
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].icon, QMessageBox::Information);
  EXPECT_EQ(shown_[0].text, q("kelvora视频教程下载器 V2.0\nby qerin"));
  EXPECT_EQ(shown_[0].title, q("关于"));
}

// --- Message boxes and the buttons ------------------------------------------------

TEST_F(MainWindowTest, BatchNoticeIsOneApplicationModalBoxWithoutOwner) {
  window_->setBoxText(Control::topicBox, gbk("旧主题"));
  // The batch notice runs through runWithRealBox, so its modality and owner come from a real
  // QMessageBox.
  const auto boxes = runWithRealBox([&] { QTest::mouseClick(button(Control::batchButton), Qt::LeftButton); });
  ASSERT_EQ(boxes.size(), 1u);
  const ShownBox& box = boxes.front();
  EXPECT_EQ(box.icon, QMessageBox::Information);
  EXPECT_EQ(box.text, q("抱歉，此功能暂不公开！"));
  EXPECT_EQ(box.title, q("！"));
  EXPECT_EQ(box.buttonCount, 1);
  EXPECT_TRUE(box.hasOkButton);
  // With no parent and application modality the box blocks every window, and the main window is
  // not the active modal widget while the box is up.
  EXPECT_FALSE(box.hasParent);
  EXPECT_EQ(box.modality, Qt::ApplicationModal);
  EXPECT_FALSE(box.windowEnabledForInput);
  // The notice touches neither the boxes nor the status text.
  EXPECT_EQ(window_->statusText(), q("就绪！"));
  EXPECT_EQ(edit(Control::topicBox)->text(), q("旧主题"));
}

TEST_F(MainWindowTest, FetchOfAnAddressWithoutIdShowsTheErrorBoxOnly) {
  // A query without an id and one with an empty id both count as wrong. The error box is shown
  // without starting a worker, and the status, boxes and address stay as they were.
  for (const char* address :
       {"http://example.invalid/lesson.aspx?x=1", "http://example.invalid/lesson.aspx?id="}) {
    SCOPED_TRACE(address);
    shown_.clear();
    window_->setBoxText(Control::addressBox, address);
    window_->setBoxText(Control::topicBox, gbk("旧主题"));
    QTest::mouseClick(button(Control::fetchButton), Qt::LeftButton);
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(shown_[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown_[0].text, q("网址似乎有误"));
    EXPECT_EQ(shown_[0].title, q("出错啦！"));
    EXPECT_FALSE(window_->presenter().lookupRunning());
    EXPECT_EQ(window_->statusText(), q("就绪！"));
    EXPECT_EQ(edit(Control::topicBox)->text(), q("旧主题"));
    EXPECT_EQ(edit(Control::addressBox)->text(), QString::fromLatin1(address));
  }
}

TEST_F(MainWindowTest, ExitButtonEndsTheProcessWithCodeZero) {
  QTest::mouseClick(button(Control::exitButton), Qt::LeftButton);
  // One click asks for an exit exactly once, with code 0.
  EXPECT_EQ(exitCodes_, std::vector<int>{0});
}

TEST_F(MainWindowTest, ExportButtonStartsDisabled) {
  EXPECT_FALSE(button(Control::exportButton)->isEnabled());
  EXPECT_TRUE(button(Control::fetchButton)->isEnabled());
  EXPECT_TRUE(button(Control::batchButton)->isEnabled());
  EXPECT_TRUE(button(Control::exitButton)->isEnabled());
}

TEST_F(MainWindowTest, ExportWritesTheListsRowsInReverseAndConfirms) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The export writes downlist.txt in the current directory, so the test moves into a temporary
  // directory and goes back once the file has been read.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  {
    // A longer old file shows that the export replaces the file; the exact comparison below would
    // catch leftover bytes.
    QFile old(QStringLiteral("downlist.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(500, 'x'));
  }
  addRow(q("第一课"), "va", "ga");
  addRow("B", "vb", "gb");
  // Nothing in the tool enables the button; the test does, to reach the handler.
  window_->setControlEnabled(Control::exportButton, true);
  QTest::mouseClick(button(Control::exportButton), Qt::LeftButton);
  // The boxes are copied right after the click, because the export shows its box during the click
  // through the hook.
  const std::vector<ShownBox> boxes = shown_;
  QFile written(QStringLiteral("downlist.txt"));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray bytes = written.readAll();
  QDir::setCurrent(previous);

  const std::string first = text::utf8ToGbkString("第一课");
  // Each row gives two lines, video then VGA, both named by the row's name. Rows are written last
  // first, names in GBK, lines ending in CRLF: rows A(va, ga) and B(vb, gb) give B/vb, B/gb, A/va,
  // A/ga.
  const std::string expected = "filename=B&fileurl=vb\r\nfilename=B&fileurl=gb\r\nfilename=" + first +
                               "&fileurl=va\r\nfilename=" + first + "&fileurl=ga\r\n";
  EXPECT_EQ(bytes.toStdString(), expected);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, q("导出成功"));
  EXPECT_EQ(boxes[0].title, "ok!");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
}

// --- The address box ------------------------------------------------------------

TEST_F(MainWindowTest, LeftPressInAddressBoxEmptiesItAndRunsTheChangeHandler) {
  QLineEdit* address = edit(Control::addressBox);
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  struct Case {
    const char* name;
    const char* text;  // the box's text before the press
  };
  // In both cases a left press empties the box, clears the list and disables export, so the change
  // handler runs even when the text was already empty.
  for (const Case& c :
       {Case{"withText", "http://www.example.invalid/lesson.aspx?id=1001"}, Case{"empty", ""}}) {
    SCOPED_TRACE(c.name);
    window_->setBoxText(Control::addressBox, c.text);
    addRow("a", "va", "ga");
    window_->setControlEnabled(Control::exportButton, true);
    // Focus is moved away first, so the check below shows that the press itself gives the box
    // focus.
    control(Control::fetchButton)->setFocus(Qt::OtherFocusReason);

    // x = 40 at mid-height lands inside the box's text area.
    QTest::mouseClick(address, Qt::LeftButton, Qt::NoModifier, QPoint(40, address->height() / 2));

    EXPECT_EQ(address->text(), QString());
    EXPECT_EQ(list()->rowCount(), 0);
    EXPECT_FALSE(button(Control::exportButton)->isEnabled());
    // The press goes on as usual: the box takes the focus.
    EXPECT_EQ(QApplication::focusWidget(), address);
  }
}

TEST_F(MainWindowTest, OtherButtonsDoNotEmptyTheAddressBox) {
  QLineEdit* address = edit(Control::addressBox);
  window_->setBoxText(Control::addressBox, "keep me");
  for (Qt::MouseButton which : {Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(address, which, Qt::NoModifier, QPoint(20, address->height() / 2));
    QTest::mouseRelease(address, which, Qt::NoModifier, QPoint(20, address->height() / 2));
    // A context menu may open on the right button; close it.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    EXPECT_EQ(address->text(), QString("keep me"));
  }
}

TEST_F(MainWindowTest, TypingIntoTheAddressBoxEmptiesTheListAndKeepsExportDisabled) {
  QLineEdit* address = edit(Control::addressBox);
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  address->setFocus(Qt::OtherFocusReason);
  addRow("a", "va", "ga");
  window_->setControlEnabled(Control::exportButton, true);
  // keyClicks sends one key event per character; typed text goes in as usual, and the changes
  // clear the list.
  QTest::keyClicks(address, "id=7");
  EXPECT_EQ(address->text(), QString("id=7"));
  EXPECT_EQ(list()->rowCount(), 0);
  EXPECT_FALSE(button(Control::exportButton)->isEnabled());
}

TEST_F(MainWindowTest, EveryWriteOfTheAddressBoxIsAChangeEvenTheSameText) {
  window_->setBoxText(Control::addressBox, "same");
  addRow("a", "va", "ga");
  window_->setControlEnabled(Control::exportButton, true);
  // The second write repeats the same text exactly, yet it still clears the list and disables
  // export.
  window_->setBoxText(Control::addressBox, "same");
  EXPECT_EQ(list()->rowCount(), 0);
  EXPECT_FALSE(button(Control::exportButton)->isEnabled());

  // The read-only boxes do not react to writes.
  addRow("b", "vb", "gb");
  window_->setControlEnabled(Control::exportButton, true);
  window_->setBoxText(Control::videoBox, "http://x/000.asf");
  EXPECT_EQ(list()->rowCount(), 1);
  EXPECT_TRUE(button(Control::exportButton)->isEnabled());
}

TEST_F(MainWindowTest, BoxTextsRoundTripAsGbk) {
  // The samples cover empty text, Chinese in GBK, a GBK euro byte and plain ASCII; each must come
  // back byte for byte through boxText.
  const Text samples[] = {Text(), gbk("主题：Qt 入门"), gbk("€ 0x80 is the euro sign in GBK"),
                          Text("http://127.0.0.1:8931/a/b/Screen.vga")};
  for (Control id : {Control::addressBox, Control::topicBox, Control::lecturerBox, Control::descriptionBox,
                     Control::videoBox, Control::vgaBox}) {
    for (const Text& sample : samples) {
      SCOPED_TRACE(std::string(controlSpec(id).name) + ": " + text::gbkToUtf8(sample.view()));
      window_->setBoxText(id, sample);
      EXPECT_EQ(window_->boxText(id), sample);
      EXPECT_EQ(edit(id)->text(), toQString(sample));
    }
  }
  // The user can select a read-only box's text but not change it.
  QLineEdit* topic = edit(Control::topicBox);
  window_->setBoxText(Control::topicBox, gbk("主题"));
  topic->setFocus(Qt::OtherFocusReason);
  // Typing into the read-only box changes nothing, while selecting its text still works.
  QTest::keyClicks(topic, "xyz");
  EXPECT_EQ(window_->boxText(Control::topicBox), gbk("主题"));
  topic->selectAll();
  EXPECT_EQ(topic->selectedText(), q("主题"));
}

TEST_F(MainWindowTest, ListCellsAndRowsThroughTheView) {
  EXPECT_EQ(window_->rowCount(), 0);
  addRow(q("第一课"), "http://h/a/000.asf", "http://h/a/Screen.vga");
  addRow("B", "vb", "gb");
  EXPECT_EQ(window_->rowCount(), 2);
  EXPECT_EQ(window_->cellText(0, 0), gbk("第一课"));
  EXPECT_EQ(window_->cellText(0, 2), Text("http://h/a/Screen.vga"));
  EXPECT_EQ(window_->cellText(1, 1), Text("vb"));
  // A row past the end gives empty text rather than failing.
  EXPECT_EQ(window_->cellText(5, 0), Text());
  window_->removeAllRows();
  EXPECT_EQ(window_->rowCount(), 0);
}

// --- Pasting into the address box ---------------------------------------------------

TEST_F(MainWindowTest, PastedTextKeepsOnlyItsFirstLine) {
  struct Case {
    const char* name;
    const char* before;  // the box's text, the caret at `caret`
    int caret;
    const char* pasted;
    const char* after;
  };
  // Only the first line of the clipboard is inserted at the caret, whatever the line break. Text
  // that starts with a break pastes nothing, and intoText turns "ab" with the caret at 1 into
  // "aXb".
  const Case cases[] = {
      {"crLf", "", 0, "http://www.example.invalid/lesson.aspx?id=5\r\nmore",
       "http://www.example.invalid/lesson.aspx?id=5"},
      {"lf", "", 0, "http://h/?id=6\nmore\nand more", "http://h/?id=6"},
      {"cr", "", 0, "http://h/?id=7\rmore", "http://h/?id=7"},
      {"breakFirst", "", 0, "\r\nhttp://h/?id=8", ""},
      {"oneLine", "", 0, "http://h/?id=9", "http://h/?id=9"},
      {"intoText", "ab", 1, "X\r\nY", "aXb"},
  };
  QLineEdit* address = edit(Control::addressBox);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_->setBoxText(Control::addressBox, c.before);
    address->setCursorPosition(c.caret);
    QApplication::clipboard()->setText(QString::fromLatin1(c.pasted));
    // The clipboard is read back first, so a platform without a working clipboard fails here
    // rather than in the paste checks.
    ASSERT_EQ(QApplication::clipboard()->text(), QString::fromLatin1(c.pasted));
    address->paste();
    EXPECT_EQ(address->text(), QString::fromLatin1(c.after));
    // boxText must agree with the widget, so the trimmed text is also what the window reports.
    EXPECT_EQ(window_->boxText(Control::addressBox), Text(c.after));
  }
}

// --- A lookup through the window against a loopback site ---------------------------

class LookupThroughWindowTest : public MainWindowTest {
 protected:
  // The frame page the lookup of lesson 1001 requests first; holding it keeps the lookup waiting
  // on the site.
  static constexpr char frameTarget[] = "/iframe.aspx?url=1001";
  // Its host is example.invalid; the lookup reaches the fake site through siteHost in the
  // settings.
  static constexpr char lessonAddress[] = "http://www.example.invalid/lesson.aspx?id=1001";

  void SetUp() override {
    // Lesson 1001 is served with four GBK text fields, and its media under /lessons/1001.
    site_.serveLesson("1001", "/lessons/1001",
                      {testing::gbkOf("Qt 界面入门"), testing::gbkOf("王老师"), testing::gbkOf("第一讲"),
                       testing::gbkOf("从零开始搭建窗口")});
    Settings settings = builtInSettings();
    settings.siteHost = Text(site_.host());
    // This replaces the base fixture's SetUp, so only one window is created, already aimed at the
    // fake site.
    createWindow(std::move(settings));
  }

  QString text(Control id) const { return edit(id)->text(); }

  // Presses 获取 with the frame page held, and waits until the window says
  // it is fetching.
  void startHeldLookup() {
    site_.hold(frameTarget);
    window_->setBoxText(Control::addressBox, lessonAddress);
    QTest::mouseClick(button(Control::fetchButton), Qt::LeftButton);
    // Waiting on the site first makes sure the worker's request has arrived; after that the status
    // must read the fetching text.
    ASSERT_TRUE(site_.waitUntilHolding(1, std::chrono::milliseconds(patientMs)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->statusText() == q("正在获取..."); }, patientMs));
  }

  FakeSite site_;
};

TEST_F(LookupThroughWindowTest, FetchFillsTheBoxesAndReportsSuccess) {
  window_->setBoxText(Control::addressBox, lessonAddress);
  QTest::mouseClick(button(Control::fetchButton), Qt::LeftButton);
  // The success box appears while the status still reads fetching, as statusWhileShown shows; the
  // final status comes only after the box.
  ASSERT_TRUE(waitForBoxes(1));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, q("获取完成"));
  EXPECT_EQ(shown_[0].title, q("成功啦！"));
  EXPECT_EQ(shown_[0].icon, QMessageBox::Information);
  EXPECT_EQ(shown_[0].statusWhileShown, q("正在获取..."));
  EXPECT_EQ(window_->statusText(), q("完成！"));

  EXPECT_EQ(text(Control::topicBox), q("Qt 界面入门"));
  EXPECT_EQ(text(Control::lecturerBox), q("王老师"));
  EXPECT_EQ(text(Control::descriptionBox), q("从零开始搭建窗口"));
  EXPECT_EQ(text(Control::videoBox), QString::fromStdString(site_.address("/lessons/1001/000.asf")));
  EXPECT_EQ(text(Control::vgaBox), QString::fromStdString(site_.address("/lessons/1001/Screen.vga")));
  // The lookup leaves the address where it was.
  EXPECT_EQ(text(Control::addressBox), lessonAddress);
}

// Lesson id 404 is not served, so the frame page request fails. The error box and the failure
// status appear, and the boxes keep what they held, including the empty lecturer box.
TEST_F(LookupThroughWindowTest, MissingFramePageIsReportedAndLeavesTheBoxes) {
  window_->setBoxText(Control::topicBox, gbk("旧主题"));
  window_->setBoxText(Control::videoBox, "http://old/000.asf");
  window_->setBoxText(Control::addressBox, "http://www.example.invalid/lesson.aspx?id=404");
  QTest::mouseClick(button(Control::fetchButton), Qt::LeftButton);
  ASSERT_TRUE(waitForBoxes(1));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].title, q("出错啦！"));
  EXPECT_EQ(shown_[0].icon, QMessageBox::Critical);
  EXPECT_EQ(window_->statusText(), q("获取失败！"));
  EXPECT_EQ(text(Control::topicBox), q("旧主题"));
  EXPECT_EQ(text(Control::lecturerBox), QString());
  EXPECT_EQ(text(Control::videoBox), "http://old/000.asf");
}

TEST_F(LookupThroughWindowTest, WindowStaysAliveWhileTheSiteHoldsTheLookup) {
  startHeldLookup();
  EXPECT_TRUE(window_->presenter().lookupRunning());
  // The window paints and takes input meanwhile; a second 获取 starts nothing.
  EXPECT_FALSE(window_->grab().isNull());
  // The second fetch sends nothing new, so the request count below stays at 1.
  QTest::mouseClick(button(Control::fetchButton), Qt::LeftButton);
  QTest::mouseClick(button(Control::batchButton), Qt::LeftButton);
  // Only the batch notice is recorded; the second fetch showed no box.
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, q("抱歉，此功能暂不公开！"));
  EXPECT_EQ(site_.requestCount(), 1u);

  site_.release();
  ASSERT_TRUE(waitForBoxes(2));
  EXPECT_EQ(shown_[1].text, q("获取完成"));
  EXPECT_EQ(window_->statusText(), q("完成！"));
  // After the release, the lookup makes its second request, for the index page, and then reports.
  EXPECT_EQ(site_.requestCount(), 2u) << "one frame page and one index page";
}

TEST_F(LookupThroughWindowTest, LookupEndingUnderAnOpenAboutBoxWaitsForIt) {
  startHeldLookup();
  bool waited = false;
  // The hook runs while the about box would be up, so releasing the site here ends the lookup
  // under that box; the presenter must hold its outcome instead of showing a second box at once.
  onMessage_ = [&](const ShownBox& box) {
    if (box.title != q("关于")) return;
    // While the about box is up the lookup ends; its box must wait.
    site_.release();
    waited = QTest::qWaitFor([&] { return window_->presenter().outcomeWaiting(); }, patientMs);
    EXPECT_EQ(shown_.size(), 1u);
  };
  QAction* about = window_->menuBar()->findChild<QAction*>(QStringLiteral("aboutItem"));
  ASSERT_NE(about, nullptr);
  about->trigger();
  onMessage_ = nullptr;

  EXPECT_TRUE(waited);
  // Two boxes are recorded as soon as trigger returns, so the held outcome is shown once the about
  // box's hook returns, with no more event processing.
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].title, q("关于"));
  EXPECT_EQ(shown_[1].text, q("获取完成"));
  EXPECT_EQ(window_->statusText(), q("完成！"));
}

// The same with real boxes: the outcome reaches the window inside the about
// box's own loop and waits there; its box follows once the about box is gone.
TEST_F(LookupThroughWindowTest, RealAboutBoxHoldsBackTheLookupsBox) {
  startHeldLookup();
  // With the hook cleared, real boxes are shown, and the two timers below act as the user.
  window_->setMessageAction({});
  QStringList titles;
  QPointer<QMessageBox> aboutBox;
  bool aboutOpenUnderSuccessBox = false;
  bool waited = false;
  // Dismisses the success box once it is up (it may only come after the
  // about box has gone).
  std::function<void()> dismissSuccessBox = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->windowTitle() != q("成功啦！")) {
      // Until the success box is the active modal widget, the check is queued again on the next
      // loop turn.
      QTimer::singleShot(0, dismissSuccessBox);
      return;
    }
    titles.append(box->windowTitle());
    // Records whether the about box was still visible when the success box showed; the test
    // expects it to be gone.
    aboutOpenUnderSuccessBox = aboutBox != nullptr && aboutBox->isVisible();
    EXPECT_EQ(window_->statusText(), q("正在获取..."));
    box->button(QMessageBox::Ok)->click();
  };
  QTimer::singleShot(0, [&] {
    aboutBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(aboutBox, nullptr);
    titles.append(aboutBox->windowTitle());
    QTimer::singleShot(0, dismissSuccessBox);
    site_.release();
    // This wait runs inside the about box's exec loop, so the outcome arrives there and must be
    // held.
    waited = QTest::qWaitFor([&] { return window_->presenter().outcomeWaiting(); }, patientMs);
    // Dismissing the about box lets the held outcome show its own box.
    aboutBox->button(QMessageBox::Ok)->click();
  });
  QAction* about = window_->menuBar()->findChild<QAction*>(QStringLiteral("aboutItem"));
  ASSERT_NE(about, nullptr);
  about->trigger();
  // Both titles are in once the success box is up, and its OK click then ends its loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return titles.size() == 2; }, patientMs));

  EXPECT_TRUE(waited);
  EXPECT_FALSE(aboutOpenUnderSuccessBox);
  EXPECT_EQ(titles, QStringList({q("关于"), q("成功啦！")}));
  EXPECT_EQ(window_->statusText(), q("完成！"));
  EXPECT_EQ(edit(Control::topicBox)->text(), q("Qt 界面入门"));
}

TEST_F(LookupThroughWindowTest, ClosingDuringALookupEndsPromptly) {
  // Three ways to close, each against a held lookup, so closing must not wait on the worker for as
  // long as the site holds it.
  for (const char* how : {"close", "escape", "exitButton"}) {
    SCOPED_TRACE(how);
    // Each round resets window_ at its end, so every round after the first makes a new window
    // aimed at the fake site.
    if (!window_) {
      Settings settings = builtInSettings();
      settings.siteHost = Text(site_.host());
      createWindow(std::move(settings));
    }
    exitCodes_.clear();
    startHeldLookup();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    const auto started = std::chrono::steady_clock::now();
    if (std::string(how) == "close") {
      window_->close();
    } else if (std::string(how) == "escape") {
      QTest::keyClick(edit(Control::addressBox), Qt::Key_Escape);
    } else {
      QTest::mouseClick(button(Control::exitButton), Qt::LeftButton);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    // Closing gives up on the worker after under a second; five seconds is
    // the deadline here.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(window_->presenter().lookupRunning());
    // Only the exit button asks for an exit; close and Escape hide the window.
    if (std::string(how) == "exitButton") {
      EXPECT_EQ(exitCodes_, std::vector<int>{0});
    } else {
      EXPECT_FALSE(window_->isVisible());
      // Either the worker ended in time, or the process ends without it.
      EXPECT_TRUE(exitCodes_.empty() || exitCodes_ == std::vector<int>{0});
      window_->close();
    }
    // Releasing the site lets a worker still blocked on the held request finish before the next
    // round holds it again; the reset then destroys the window.
    site_.release();
    window_.reset();
  }
  // No round shows a box, so a lookup cut short by closing reports nothing.
  EXPECT_TRUE(shown_.empty());
}

// --- The window icon ----------------------------------------------------------

// The deferred icon answers as the icon of its file does, and reads the file
// only when first asked: a file written after the icon was made is the one
// it shows.
TEST(DeferredIcon, ReadsItsFileWhenFirstAskedAndAnswersAsTheFilesIcon) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("icon.png"));
  // The icon is made before the file exists, so any picture at all shows the file was read on
  // first use.
  const QIcon deferred = deferredIcon(path);
  QImage image(64, 48, QImage::Format_ARGB32);
  image.fill(QColor(200, 30, 40, 255));
  // A diagonal line in another colour makes the picture uneven, so a wrong scaling or crop shows
  // up in the comparisons.
  for (int x = 0; x < 64; ++x) image.setPixelColor(x, x % 48, QColor(10, 120, 250));
  ASSERT_TRUE(image.save(path, "PNG"));

  const QIcon direct(path);
  ASSERT_FALSE(direct.isNull());
  EXPECT_FALSE(deferred.isNull());
  // The deferred icon must match a QIcon read directly, in the sizes it offers and in its pixmaps
  // at smaller, equal and larger sizes.
  EXPECT_EQ(deferred.availableSizes(), direct.availableSizes());
  for (const QSize size : {QSize(16, 16), QSize(64, 48), QSize(256, 256)}) {
    EXPECT_EQ(deferred.actualSize(size), direct.actualSize(size));
    EXPECT_EQ(deferred.pixmap(size).toImage(), direct.pixmap(size).toImage());
  }
  // The pixmap's image is converted to ARGB32 before it is compared with the saved picture.
  EXPECT_EQ(deferred.pixmap(QSize(64, 48)).toImage().convertToFormat(QImage::Format_ARGB32), image);

  // A file that is not there gives what the file's own icon gives: no picture.
  const QString missingPath = dir.filePath(QStringLiteral("missing.png"));
  const QIcon missing = deferredIcon(missingPath);
  // For a missing file the deferred icon is null exactly when a direct QIcon of that path is, and
  // it offers no sizes and no picture.
  EXPECT_EQ(missing.isNull(), QIcon(missingPath).isNull());
  EXPECT_TRUE(missing.availableSizes().isEmpty());
  EXPECT_TRUE(missing.pixmap(QSize(16, 16)).isNull());
}

}  // namespace
}  // namespace kelvora::ui::qt

#include "main_window_test.moc"
