#include "ui/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QIconEngine>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStringList>
#include <QStyleFactory>
#include <QStyleOptionHeader>
#include <QTableWidget>
#include <QUrl>
#include <QValidator>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ui/qt/qt_text.h"

namespace kelvora::ui::qt {

using namespace app;

namespace {

QColor toQColor(Rgb rgb) {
  return QColor(rgb.red, rgb.green, rgb.blue);
}

std::size_t indexOf(Control id) {
  return static_cast<std::size_t>(id);
}

// A report-style list: header, grid lines, one selected row at a time, and
// only the first column takes part in the selection. A press on another
// column clears the selection, as a list without full-row select does.
class ReportView : public QTableWidget {
 public:
  explicit ReportView(QWidget* parent) : QTableWidget(parent) {}

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override {
    if (index.isValid() && index.column() != 0) return QItemSelectionModel::Clear;
    return QTableWidget::selectionCommand(index, event);
  }
};

// The size the style gives a header section showing `text` in the header's
// own font. Left to itself, a header measures each section with a bold copy
// of its font, to leave room for a highlighted section; this list never
// highlights one, and loading a bold face only to measure took a tenth of
// the window's start-up.
QSize headerSectionSize(const QHeaderView& header, const QString& text) {
  QStyleOptionHeader option;
  option.initFrom(&header);
  option.orientation = Qt::Horizontal;
  option.text = text;
  return header.style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), &header);
}

void setTextColour(QWidget* widget, Rgb colour) {
  QPalette palette = widget->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, toQColor(colour));
  }
  widget->setPalette(palette);
}

// Keeps the address box to one line, as the platform's single-line edit box
// does: text inserted with a line break (pasted, dropped) keeps only what
// comes before its first CR or LF; the rest of the box stays.
class OneLineValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int& pos) const override {
    qsizetype cut = -1;
    for (qsizetype i = 0; i < input.size(); ++i) {
      if (input[i] == QLatin1Char('\r') || input[i] == QLatin1Char('\n')) {
        cut = i;
        break;
      }
    }
    if (cut < 0) return Acceptable;
    // The box held no break before, so the first one lies in the inserted
    // text, which ends at the cursor.
    if (cut < pos) {
      input.remove(cut, pos - cut);
    } else {
      input.truncate(cut);
    }
    pos = static_cast<int>(cut);
    return Acceptable;
  }
};

void setBlackOnWhite(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  widget->setPalette(palette);
}

// Stands for the icon of an image file until something asks about it.
class DeferredIconEngine : public QIconEngine {
 public:
  explicit DeferredIconEngine(QString path) : path_(std::move(path)) {}

  QIconEngine* clone() const override { return new DeferredIconEngine(path_); }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  // `size` is already in device pixels: the icon holding this engine has
  // applied the device pixel ratio, so the file's icon must not apply it again.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, 1.0, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  bool isNull() override { return icon().isNull(); }

 private:
  const QIcon& icon() {
    if (!loaded_) {
      icon_ = QIcon(path_);
      loaded_ = true;
    }
    return icon_;
  }

  QString path_;
  QIcon icon_;
  bool loaded_ = false;
};

}  // namespace

QIcon deferredIcon(const QString& path) {
  return QIcon(new DeferredIconEngine(path));
}

QStringList installedFamilies(const QStringList& wanted) {
  const QStringList listed = QFontDatabase::families();
  QStringList kept;
  for (const QString& family : wanted) {
    if (listed.contains(family, Qt::CaseInsensitive) || QFontDatabase::hasFamily(family)) kept.append(family);
  }
  return kept.isEmpty() ? wanted : kept;
}

QFont buttonFont() {
  // The fonts installed do not change while the program runs.
  static const QStringList families =
      installedFamilies({utf8ToQString(buttonFontFaceUtf8), utf8ToQString(buttonFontFallbackFace)});
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(buttonFontPixelHeight);
  font.setWeight(QFont::Weight(buttonFontWeight));
  font.setItalic(false);
  font.setUnderline(false);
  return font;
}

void applyApplicationLook() {
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) QApplication::setStyle(style);
  // Han characters in the default font get Simplified shapes where the
  // default face has none.
  QFont font = QApplication::font();
  const QString fallback = utf8ToQString(buttonFontFallbackFace);
  QStringList families = font.families();
  if (families.isEmpty()) families.append(font.family());
  if (!families.contains(fallback)) families.append(fallback);
  families = installedFamilies(families);
  // The generic names Qt lists for the font configuration ("Sans Serif",
  // "Serif", "Monospace") are no faces of their own: Qt draws a font naming
  // one with the faces listed after it, and their fallbacks, before the faces
  // the name stands for. Followed by the installed fallback face alone, such
  // a name draws as that face alone does (every GBK character gives the same
  // pixels), only after two more fallback searches for each script; naming
  // the face alone spares those.
  static const QStringList genericNames{QStringLiteral("Sans Serif"), QStringLiteral("Serif"),
                                        QStringLiteral("Monospace")};
  if (families.size() == 2 && families.back() == fallback &&
      genericNames.contains(families.front(), Qt::CaseInsensitive)) {
    families.removeFirst();
  }
  font.setFamilies(families);
  QApplication::setFont(font);
}

MainWindow::MainWindow(Settings settings, QWidget* parent)
    : QMainWindow(parent), presenter_(*this, std::move(settings)) {
  setWindowTitle(utf8ToQString(windowTitleUtf8));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  // The window's background is the button-face colour.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);

  buildMenu();
  buildControls();
  buildStatusBar();

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  framePoll_.setInterval(20);
  connect(&framePoll_, &QTimer::timeout, this, &MainWindow::pollFrame);
  fitToFrame();
}

MainWindow::~MainWindow() {
  presenter_.close();
}

void MainWindow::buildMenu() {
  QMenuBar* bar = menuBar();
  QMenu* help = bar->addMenu(utf8ToQString(helpMenuCaptionUtf8));
  help->setObjectName(QStringLiteral("helpMenu"));
  for (const MenuItemSpec& item : helpMenuItems()) {
    QAction* action = help->addAction(utf8ToQString(item.captionUtf8));
    action->setObjectName(utf8ToQString(item.name));
    action->setMenuRole(QAction::NoRole);
    connect(action, &QAction::triggered, this, [this, command = item.command] { presenter_.run(command); });
  }
}

void MainWindow::buildControls() {
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("clientArea"));
  setCentralWidget(client_);

  QWidget* previousTabStop = nullptr;
  for (const ControlSpec& spec : controlTable()) {
    const QString caption = toQString(app::caption(spec));
    QWidget* widget = nullptr;
    switch (spec.kind) {
      case ControlKind::label: {
        auto* label = new QLabel(caption, client_);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
      }
      case ControlKind::editBox: {
        auto* edit = new QLineEdit(caption, client_);
        edit->setReadOnly(spec.readOnly);
        setBlackOnWhite(edit);
        widget = edit;
        break;
      }
      case ControlKind::pushButton: {
        auto* button = new QPushButton(caption, client_);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFont(buttonFont());
        if (spec.command) {
          connect(button, &QPushButton::clicked, this,
                  [this, command = *spec.command] { presenter_.run(command); });
        }
        widget = button;
        break;
      }
      case ControlKind::groupBox: {
        auto* group = new QGroupBox(caption, client_);
        group->setAlignment(Qt::AlignLeft);
        widget = group;
        break;
      }
      case ControlKind::listView: {
        auto* list = new ReportView(client_);
        const auto columns = listColumns();
        // The header stays hidden until every section carries its size, so
        // that it never measures one itself (see headerSectionSize).
        QHeaderView* header = list->horizontalHeader();
        header->setVisible(false);
        list->setColumnCount(static_cast<int>(columns.size()));
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
          auto* item = new QTableWidgetItem(utf8ToQString(columns[static_cast<std::size_t>(i)].headerUtf8));
          item->setSizeHint(headerSectionSize(*header, item->text()));
          list->setHorizontalHeaderItem(i, item);
          list->setColumnWidth(i, columns[static_cast<std::size_t>(i)].width);
        }
        header->setVisible(true);
        header->setSectionsClickable(true);
        header->setHighlightSections(false);
        header->setStretchLastSection(false);
        header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        list->verticalHeader()->setVisible(false);
        list->setShowGrid(true);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectItems);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setTabKeyNavigation(false);
        list->setSortingEnabled(false);
        list->setWordWrap(false);
        setBlackOnWhite(list);
        list_ = list;
        widget = list;
        break;
      }
      case ControlKind::statusBar:
        continue;  // docked by buildStatusBar
    }
    widget->setObjectName(utf8ToQString(spec.name));
    widget->setGeometry(spec.place.left, spec.place.top, spec.place.width, spec.place.height);
    widget->setEnabled(spec.enabled);
    if (spec.textColour) setTextColour(widget, *spec.textColour);
    if (spec.font == FontRole::button) widget->setFont(buttonFont());
    if (spec.tabStop) {
      widget->setFocusPolicy(Qt::StrongFocus);
      if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    } else {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    controls_[indexOf(spec.id)] = widget;
  }

  // A screen reader names each edit box by its label's caption (the label is
  // the box's buddy) and the list, which has no label, by a name of its own.
  for (const ControlSpec& spec : controlTable()) {
    if (const auto label = labelOf(spec.id)) {
      if (auto* caption = qobject_cast<QLabel*>(control(*label))) caption->setBuddy(control(spec.id));
    }
  }
  list_->setAccessibleName(utf8ToQString(downloadListNameUtf8));

  QLineEdit* address = editBox(Control::addressBox);
  connect(address, &QLineEdit::textChanged, this, [this] {
    addressChangeSignalled_ = true;
    presenter_.addressChanged();
  });
  address->installEventFilter(this);
  address->setValidator(new OneLineValidator(address));
}

void MainWindow::buildStatusBar() {
  const ControlSpec& spec = controlSpec(Control::statusBar);
  QStatusBar* bar = statusBar();
  bar->setObjectName(utf8ToQString(spec.name));
  bar->setSizeGripEnabled(false);
  bar->setFont(buttonFont());
  // One part, as wide as the bar, with a normal sunken border.
  statusPart_ = new QLabel(bar);
  statusPart_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  statusPart_->setLineWidth(1);
  statusPart_->setObjectName(QStringLiteral("statusPart"));
  statusPart_->setTextFormat(Qt::PlainText);
  statusPart_->setFont(buttonFont());
  statusPart_->setIndent(3);
  bar->addWidget(statusPart_, 1);
  controls_[indexOf(Control::statusBar)] = bar;
}

QWidget* MainWindow::control(Control id) const {
  return controls_[indexOf(id)].data();
}

QLineEdit* MainWindow::editBox(Control id) const {
  return qobject_cast<QLineEdit*>(control(id));
}

QString MainWindow::statusText() const {
  return statusPart_->text();
}

QMargins MainWindow::standardFrame() {
  // A fixed (not sizable) frame three pixels wide and a caption 23 pixels
  // high above the top border.
  return {3, 26, 3, 3};
}

void MainWindow::fitToFrame() {
  QMargins frame;
  if (QWindow* window = windowHandle(); window != nullptr && isVisible()) frame = window->frameMargins();
  fittedFrame_ = frame;
  if (frame.isNull()) frame = standardFrame();
  setFixedSize(windowOuterWidth - frame.left() - frame.right(),
               windowOuterHeight - frame.top() - frame.bottom());

  // move() places the outer (frame) corner of a top-level window.
  if (const QScreen* screen = this->screen(); screen != nullptr) {
    const QRect area = screen->geometry();
    const Rect place = centredOnScreen(area.width(), area.height());
    move(area.x() + place.left, area.y() + place.top);
  }
}

void MainWindow::pollFrame() {
  // The window manager reports its frame a little after the window is
  // mapped; fit once it is known (or changes), and stop after a while when
  // there is none.
  QWindow* window = windowHandle();
  const QMargins frame = window != nullptr ? window->frameMargins() : QMargins();
  if (frame != fittedFrame_) fitToFrame();
  if (--framePollsLeft_ <= 0 || !frame.isNull()) framePoll_.stop();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (created_) return;
  created_ = true;
  fitToFrame();
  framePollsLeft_ = 100;
  framePoll_.start();
  presenter_.windowCreated();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control(Control::addressBox) &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // Every press of the left button empties the box; the press then goes
    // on to the box as usual (focus and caret).
    presenter_.addressPressed();
  }
  return QMainWindow::eventFilter(watched, event);
}

Text MainWindow::boxText(Control box) const {
  const QLineEdit* edit = editBox(box);
  return edit != nullptr ? toGbkText(edit->text()) : Text();
}

void MainWindow::setBoxText(Control box, const Text& text) {
  QLineEdit* edit = editBox(box);
  if (edit == nullptr) return;
  addressChangeSignalled_ = false;
  edit->setText(toQString(text));
  // Show the start of a long text, as a freshly written box does.
  edit->setCursorPosition(0);
  // Every write is a change, also one that leaves the text as it was, which
  // Qt does not signal.
  if (box == Control::addressBox && !addressChangeSignalled_) presenter_.addressChanged();
}

void MainWindow::setStatusText(const Text& text) {
  statusPart_->setText(toQString(text));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A worker blocked where cancelling cannot reach it is not waited for.
  if (!presenter_.close()) exitProcess(0);
  QMainWindow::closeEvent(event);
}

void MainWindow::showMessage(const Text& text, MessageIcon icon, const Text& title) {
  if (messageAction_) {
    messageAction_(text, icon, title);
    return;
  }
  const QMessageBox::Icon boxIcon =
      icon == MessageIcon::information ? QMessageBox::Information : QMessageBox::Critical;
  // No owner, modal for the whole application.
  QMessageBox box(boxIcon, toQString(title), toQString(text), QMessageBox::Ok, nullptr);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

int MainWindow::rowCount() const {
  return list_->rowCount();
}

Text MainWindow::cellText(int row, int column) const {
  const QTableWidgetItem* item = list_->item(row, column);
  return item != nullptr ? toGbkText(item->text()) : Text();
}

void MainWindow::removeAllRows() {
  list_->setRowCount(0);
}

void MainWindow::setControlEnabled(Control control, bool enabled) {
  if (QWidget* widget = this->control(control)) widget->setEnabled(enabled);
}

void MainWindow::openAddress(const Text& address) {
  QDesktopServices::openUrl(QUrl(toQString(address)));
}

void MainWindow::postToInterface(std::function<void()> task) {
  // A queued call on the window: dropped if the window is destroyed first.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void MainWindow::exitProcess(int code) {
  if (exitAction_) {
    exitAction_(code);
    return;
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kelvora::ui::qt
