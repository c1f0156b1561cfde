#include "app/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QActionGroup>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWindow>

#include "app/desktop_notice.h"
#include "app/edit_box.h"
#include "app/verdict_table.h"
#include "app/watch_rounds.h"
#include "check/messages.h"
#include "check/verdict_recording.h"
#include "app/window_description.h"
#include "app/window_text.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

// How long a run may go without letting paint events through. Well inside
// the 100 ms after which a window looks frozen.
constexpr qint64 kPumpIntervalMs = 40;

// The tab row must stay above the first controls of each page (y = 24).
constexpr int kMaxTabHeight = 23;

class CompactTabBar : public QTabBar {
 public:
  using QTabBar::QTabBar;

 protected:
  QSize tabSizeHint(int index) const override {
    QSize size = QTabBar::tabSizeHint(index);
    size.setHeight(std::min(size.height(), kMaxTabHeight));
    return size;
  }
};

// The tab control: a tab row over a framed pane. The controls of both pages
// are its direct children, so their positions are relative to its top-left
// corner, and switching pages shows and hides them.
class TabControl : public QWidget {
 public:
  explicit TabControl(QWidget* parent) : QWidget(parent) {
    bar_ = new CompactTabBar(this);
    bar_->setDrawBase(false);
    bar_->setFocusPolicy(Qt::NoFocus);
    bar_->setExpanding(false);
  }
  QTabBar* Bar() const { return bar_; }
  void LayOutBar() { bar_->setGeometry(0, 0, width(), bar_->sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionTabWidgetFrame option;
    option.initFrom(this);
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    const int top = bar_->height() - overlap;
    option.rect = QRect(0, top, width(), height() - top);
    option.shape = QTabBar::RoundedNorth;
    option.tabBarSize = bar_->sizeHint();
    option.tabBarRect = bar_->geometry();
    option.selectedTabRect = bar_->tabRect(bar_->currentIndex());
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
  }
  void resizeEvent(QResizeEvent*) override { LayOutBar(); }

 private:
  QTabBar* bar_ = nullptr;
};

EditBoxWidget* MakeEditBox(QWidget* parent, const ControlDescription& d) {
  auto* edit = new EditBoxWidget(parent);
  edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setTabChangesFocus(true);
  if (d.frame == Frame::kThin) {
    edit->setFrameStyle(QFrame::Box | QFrame::Plain);
    edit->setLineWidth(1);
  } else {
    edit->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  }
  edit->setFocusPolicy(d.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
  // Black on white, and the selection shows only while the box has the focus.
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
  edit->setPalette(palette);
  edit->setPlainText(WidgetText(Gbk(d.text)));
  edit->moveCursor(QTextCursor::Start);
  return edit;
}

}  // namespace

QFont WindowFont() {
  QFont font(QStringLiteral("WenQuanYi Micro Hei"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(12);
  return font;
}

namespace {

// Fusion with the tighter check box spacing of the desktop the layout was
// drawn for, so ".com.cn" fits its 65 px box.
class LayoutStyle : public QProxyStyle {
 public:
  LayoutStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_CheckBoxLabelSpacing || metric == PM_RadioButtonLabelSpacing) return 3;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

void ApplyLook() {
  // One style everywhere, so the layout looks the same on every desktop.
  QApplication::setStyle(new LayoutStyle);
  QApplication::setFont(WindowFont());
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), hold_(this, [this] { RequestStop(); }) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(Utf8Widget(kWindowCaption));
  QIcon icon;
  for (const char* size : {"16", "32", "48"}) {
    icon.addFile(QStringLiteral(":/quorvel/icons/quorvel-%1.png").arg(QLatin1String(size)));
  }
  setWindowIcon(icon);
  setFont(WindowFont());
  setFixedSize(kWindowClientWidth, kWindowClientHeight);
  BuildControls();

  // Esc closes the window at rest; during a run it stops the run instead.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [this] {
    if (running_) {
      RequestStop();
    } else {
      close();
    }
  });
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  const ControlDescription& tab = TabControlDescription();
  auto* tabControl = new TabControl(this);
  tabControl->setObjectName(Utf8Widget(tab.name));
  tabControl->setGeometry(tab.x, tab.y, tab.width, tab.height);
  tabControl_ = tabControl;
  tabBar_ = tabControl->Bar();
  for (const char* caption : kPageCaptions) tabBar_->addTab(Utf8Widget(caption));
  tabControl->LayOutBar();
  controls_.emplace(tab.name, tabControl);

  for (const ControlDescription& d : ControlDescriptions()) {
    QWidget* widget = nullptr;
    switch (d.kind) {
      case Kind::kLabel: {
        auto* label = new QLabel(WidgetText(Gbk(d.text)), tabControl);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setWordWrap(false);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
      }
      case Kind::kEditBox: {
        EditBoxWidget* edit = MakeEditBox(tabControl, d);
        EditBox box;
        box.widget = edit;
        editBoxes_.emplace(d.name, std::move(box));
        widget = edit;
        break;
      }
      case Kind::kCheckBox: {
        auto* box = new QCheckBox(WidgetText(Gbk(d.text)), tabControl);
        box->setChecked(false);
        widget = box;
        break;
      }
      case Kind::kDropDownList: {
        auto* combo = new QComboBox(tabControl);
        combo->setEditable(false);
        combo->addItem(WidgetText(Gbk(d.text)));
        combo->setCurrentIndex(0);
        widget = combo;
        break;
      }
      case Kind::kButton: {
        auto* button = new QPushButton(WidgetText(Gbk(d.text)), tabControl);
        button->setAutoDefault(false);
        button->setDefault(false);
        connect(button, &QPushButton::clicked, this, &MainWindow::RunStart);
        widget = button;
        break;
      }
    }
    widget->setObjectName(Utf8Widget(d.name));
    widget->setGeometry(d.x, d.y, d.width, d.height);
    if (d.kind == Kind::kLabel) widget->setFocusPolicy(Qt::NoFocus);
    controls_.emplace(d.name, widget);
    pages_[d.page].push_back(widget);
  }
  for (auto& [name, box] : editBoxes_) box.characterCount = box.widget->document()->characterCount();

  // Tab goes from the pool to the result box, through the check boxes in the
  // order of the suffixes, to the list and the button; 编辑框2 is left out by
  // its focus policy.
  const char* const order[] = {"编辑框1", "编辑框2", "编辑框3", "选择框1", "选择框2",
                               "选择框3", "选择框4", "选择框5", "选择框6", "组合框1",
                               "按钮1",   "编辑框4", "编辑框6"};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    setTabOrder(FindControl(order[i]), FindControl(order[i + 1]));
  }

  connect(tabBar_, &QTabBar::currentChanged, this, &MainWindow::ShowPage);
  tabBar_->setCurrentIndex(0);
  ShowPage(0);
  FindControl("编辑框1")->setFocus();
}

void MainWindow::ShowPage(int index) {
  for (int page = 0; page < 3; ++page) {
    if (page == index) continue;
    for (QWidget* widget : pages_[page]) widget->hide();
  }
  if (index == 2 && verdictModel_ != nullptr) verdictModel_->Refresh();
  if (index >= 0 && index < 3) {
    for (QWidget* widget : pages_[index]) widget->show();
  }
}

void MainWindow::CentreOnScreen() {
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  // move() places the outer frame of a top-level window.
  move(area.x() + (area.width() - kWindowOuterWidth) / 2,
       area.y() + (area.height() - kWindowOuterHeight) / 2);
}

QWidget* MainWindow::FindControl(std::string_view name) const {
  const auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second;
}

MainWindow::EditBox* MainWindow::FindEditBox(std::string_view name) {
  const auto it = editBoxes_.find(name);
  return it == editBoxes_.end() ? nullptr : &it->second;
}

void MainWindow::SetInterfaceNames(const std::vector<std::string>& names) {
  auto* combo = qobject_cast<QComboBox*>(FindControl("组合框1"));
  if (combo == nullptr || names.empty()) return;
  combo->clear();
  for (const std::string& name : names) combo->addItem(Utf8Widget(name));
  combo->setCurrentIndex(0);
}

void MainWindow::RequestStop() {
  if (running_) stopRequested_ = true;
}

void MainWindow::RunStart() {
  if (running_) return;
  running_ = true;
  closeRequested_ = false;
  stopRequested_ = false;
  pendingReport_.reset();
  pendingChanges_.reset();
  sincePump_.start();
  if (watchRounds_ != nullptr) {
    watchRounds_->RoundStarted();
    ShowNextRound();
  }
  hold_.Start();
  struct EndOfRun {
    MainWindow* window;
    ~EndOfRun() {
      window->FlushAppends();
      window->running_ = false;
      window->hold_.Stop();
      window->setWindowTitle(window->RestTitle());
    }
  };
  {
    EndOfRun end{this};
    if (startHandler_) startHandler_(*this);
  }
  DeliverHeldInput();
  if (closeRequested_) {
    // The user is leaving: the report would only stand in the way.
    closeRequested_ = false;
    pendingReport_.reset();
    pendingChanges_.reset();
    close();
    return;
  }
  EndWatchRound();
  ShowPendingReport();
  ShowChangesReport();
}

void MainWindow::RunTimedRound() {
  if (running_) return;
  // A report of candidates left unchecked by the previous round is about
  // what this round checks again: a night of a service down leaves the
  // latest one, not a pile. Reports of changes stay until they are read.
  for (QMessageBox* box : findChildren<QMessageBox*>(QStringLiteral("UncheckedReport"))) box->close();
  RunStart();
}

void MainWindow::EndWatchRound() {
  if (watchRounds_ == nullptr) return;
  // A stop the user asked for (Esc) ends the watch as well: a round stopped
  // by hand is not to come back by itself a few minutes later.
  if (stopRequested_ && watchBox_->isChecked()) watchBox_->setChecked(false);
  watchRounds_->RoundEnded();
  // Rounds come while the page is in view: it shows what they found.
  if (verdictModel_ != nullptr && tabBar_->currentIndex() == 2) verdictModel_->Refresh();
  ShowNextRound();
}

void MainWindow::ChangesFound(const std::vector<store::Change>& changes) {
  // Notices come with the automatic re-check: while it is on the user is
  // likely looking elsewhere (a click's run then counts as one of its
  // rounds). The demo's verdicts are no news.
  if (demo_ || notifier_ == nullptr || watchBox_ == nullptr || !watchBox_->isChecked()) return;
  if (const std::optional<Notice> notice = TurnedBlockedNotice(changes)) {
    notifier_->Notify(notice->summary, notice->body);
  }
}

void MainWindow::SetNotifier(std::unique_ptr<Notifier> notifier) { notifier_ = std::move(notifier); }

void MainWindow::SetWatchMinute(std::chrono::milliseconds minute) {
  watchMinute_ = minute;
  WatchSettingsChanged();
}

void MainWindow::WatchSettingsChanged() {
  if (watchRounds_ == nullptr) return;
  watchRounds_->SetInterval(watchMinute_ * watchMinutes_->value());
  watchRounds_->SetOn(watchBox_->isChecked());
  ShowNextRound();
}

void MainWindow::ShowNextRound() {
  if (nextRoundLabel_ == nullptr) return;
  const QDateTime next = watchRounds_->NextRound();
  if (!next.isValid()) {
    nextRoundLabel_->clear();
    return;
  }
  const std::string time = next.toString(QStringLiteral("HH:mm")).toStdString();
  nextRoundLabel_->setText(Utf8Widget(Fill(Tr("next round {1}"), {time})));
}

std::optional<std::chrono::milliseconds> MainWindow::MaxAge() {
  if (skipRecentHours_ <= 0) return std::nullopt;
  return std::chrono::hours(skipRecentHours_);
}

void MainWindow::ReportChanges(std::string_view message, std::string_view details) {
  pendingChanges_ = Report{std::string(message), std::string(details), ReportTone::kNotice};
}

void MainWindow::ShowChangesReport() {
  if (!pendingChanges_) return;
  const Report report = std::move(*pendingChanges_);
  pendingChanges_.reset();
  auto* box = new QMessageBox(QMessageBox::Information, Utf8Widget("Quorvel工具"), WidgetText(report.message),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("ChangesReport"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setDetailedText(WidgetText(report.details));
  box->open();
}

void MainWindow::SetRecorder(VerdictRecorder* recorder) {
  recorder_ = recorder;
  if (recorder != nullptr && verdictModel_ == nullptr) AddVerdictPage(recorder->Path());
  auto* combo = qobject_cast<QComboBox*>(FindControl("组合框1"));
  if (combo == nullptr) return;
  combo->setContextMenuPolicy(recorder != nullptr ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
  if (recorder != nullptr) {
    connect(combo, &QComboBox::customContextMenuRequested, this, &MainWindow::ShowInterfaceMenu,
            Qt::UniqueConnection);
  }
}

void MainWindow::AddVerdictPage(const std::string& storePath) {
  auto* tabControl = static_cast<TabControl*>(tabControl_);
  tabBar_->addTab(Utf8Widget("复查记录"));
  tabControl->LayOutBar();
  auto* filter = new QLineEdit(tabControl);
  filter->setObjectName(QStringLiteral("复查筛选"));
  filter->setPlaceholderText(Utf8Widget("筛选域名"));
  filter->setGeometry(8, 28, 216, 22);
  auto* table = new QTableView(tabControl);
  table->setObjectName(QStringLiteral("复查记录表"));
  table->setGeometry(8, 54, 432, 302);
  verdictModel_ = new VerdictTableModel(storePath, this);
  table->setModel(verdictModel_);
  // Fixed row heights: the view then never measures rows it does not show.
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(20);
  table->verticalHeader()->hide();
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  const int widths[] = {140, 44, 84, 76, 76};
  for (int column = 0; column < 5; ++column) table->setColumnWidth(column, widths[column]);
  table->horizontalHeader()->setStretchLastSection(true);
  connect(filter, &QLineEdit::textChanged, verdictModel_, &VerdictTableModel::SetFilter);
  for (QWidget* widget : {static_cast<QWidget*>(filter), static_cast<QWidget*>(table)}) {
    pages_[2].push_back(widget);
    widget->setVisible(tabBar_->currentIndex() == 2);
  }
  AddWatchRow(360);
}

void MainWindow::AddWatchRow(int y) {
  auto* tabControl = static_cast<TabControl*>(tabControl_);
  // One sentence with the number in it: the check box takes the words before
  // the number, a label those after it, so the row reads as the sentence.
  const QString sentence = Utf8Widget(Tr("Re-check the current candidates every {1} minutes"));
  const qsizetype at = sentence.indexOf(QStringLiteral("{1}"));
  watchBox_ = new QCheckBox(sentence.left(at).trimmed(), tabControl);
  watchBox_->setObjectName(QStringLiteral("自动复查"));
  watchMinutes_ = new QSpinBox(tabControl);
  watchMinutes_->setObjectName(QStringLiteral("复查间隔"));
  watchMinutes_->setRange(1, 24 * 60);
  watchMinutes_->setValue(30);
  watchMinutes_->setAlignment(Qt::AlignRight);
  auto* rest = new QLabel(at < 0 ? QString() : sentence.mid(at + 3).trimmed(), tabControl);
  rest->setObjectName(QStringLiteral("自动复查说明"));
  rest->setTextFormat(Qt::PlainText);
  nextRoundLabel_ = new QLabel(tabControl);
  nextRoundLabel_->setObjectName(QStringLiteral("下次复查"));
  nextRoundLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  int x = 8;
  for (auto [widget, width] : {std::pair<QWidget*, int>{watchBox_, watchBox_->sizeHint().width()},
                               {watchMinutes_, 52},
                               {rest, rest->sizeHint().width()}}) {
    widget->setGeometry(x, y, width, 22);
    x += width + 4;
  }
  nextRoundLabel_->setGeometry(x, y, std::max(440 - x, 0), 22);
  for (QWidget* widget : {static_cast<QWidget*>(watchBox_), static_cast<QWidget*>(watchMinutes_),
                          static_cast<QWidget*>(rest), static_cast<QWidget*>(nextRoundLabel_)}) {
    pages_[2].push_back(widget);
    widget->setVisible(tabBar_->currentIndex() == 2);
  }
  watchRounds_ = new WatchRounds([this] { RunTimedRound(); }, this);
  connect(watchBox_, &QCheckBox::toggled, this, &MainWindow::WatchSettingsChanged);
  connect(watchMinutes_, &QSpinBox::valueChanged, this, &MainWindow::WatchSettingsChanged);
  WatchSettingsChanged();
}

void MainWindow::ShowInterfaceMenu(const QPoint& at) {
  QWidget* combo = FindControl("组合框1");
  if (combo == nullptr || running_) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("InterfaceMenu"));
  auto* group = new QActionGroup(&menu);
  for (const int hours : {0, 1, 6, 12, 24}) {
    QAction* action = menu.addAction(hours == 0 ? Utf8Widget("每个候选域名都检测")
                                                : Utf8Widget("最近 " + std::to_string(hours) + " 小时内检测过的不再检测"));
    action->setCheckable(true);
    action->setChecked(hours == skipRecentHours_);
    action->setActionGroup(group);
    connect(action, &QAction::triggered, this, [this, hours] { skipRecentHours_ = hours; });
  }
  menu.exec(combo->mapToGlobal(at));
}

namespace {

// The report's list of domains is a text document: past some thousands of
// lines opening it would stall the window, so it shows the first ones and a
// button copies them all.
constexpr std::size_t kReportListLines = 1000;

// A button's text as the user reads it, without its mnemonic marks.
QString ButtonWording(const QAbstractButton* button) {
  QString text = button->text();
  text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  return text;
}

}  // namespace

void MainWindow::ShowPendingReport() {
  if (!pendingReport_) return;
  const Report report = std::move(*pendingReport_);
  pendingReport_.reset();
  const QMessageBox::Icon icon =
      report.tone == ReportTone::kNotice ? QMessageBox::Information : QMessageBox::Warning;
  auto* box = new QMessageBox(icon, Utf8Widget("Quorvel工具"), WidgetText(report.message), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("UncheckedReport"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  if (!report.details.empty()) {
    // The first kReportListLines lines, found without walking the rest.
    std::size_t lines = 0;
    std::size_t shownEnd = 0;
    for (std::size_t at = report.details.find('\n'); at != std::string::npos;
         at = report.details.find('\n', at + 1)) {
      if (++lines == kReportListLines) {
        shownEnd = at + 1;
        break;
      }
    }
    const bool capped = shownEnd != 0 && shownEnd < report.details.size();
    box->setDetailedText(WidgetText(std::string_view(report.details).substr(0, capped ? shownEnd : std::string::npos)));
    // The button that shows the list, so the text points to it by its own words.
    QString detailsWording;
    for (QAbstractButton* button : box->buttons()) {
      if (box->buttonRole(button) == QMessageBox::ActionRole) detailsWording = ButtonWording(button);
    }
    QString pointer;
    if (!capped) {
      pointer = Utf8Widget("这些域名见“") + detailsWording + Utf8Widget("”，可复制后重新检测。");
    } else {
      std::size_t total = 0;
      for (const char c : report.details) total += c == '\n' ? 1 : 0;
      if (report.details.back() != '\n') ++total;
      QPushButton* copyAll = box->addButton(Utf8Widget("复制全部"), QMessageBox::ActionRole);
      copyAll->setObjectName(QStringLiteral("CopyAll"));
      // Copying is not an answer to the box: it stays open. The box closes on
      // any of its buttons through the button box, so that link is cut.
      if (auto* buttonBox = box->findChild<QDialogButtonBox*>()) {
        QObject::disconnect(copyAll, &QAbstractButton::clicked, buttonBox, nullptr);
      }
      const QString all = WidgetText(report.details);
      connect(copyAll, &QAbstractButton::clicked, box, [all] { QGuiApplication::clipboard()->setText(all); });
      pointer = Utf8Widget("“") + detailsWording + Utf8Widget("”列出前 ") + QString::number(kReportListLines) +
                Utf8Widget(" 个域名；“复制全部”复制全部 ") + QString::number(total) + Utf8Widget(" 个，可重新检测。");
    }
    box->setText(box->text() + QStringLiteral("\n\n") + pointer);
  }
  box->open();
}

bool MainWindow::KeepGoing() {
  Pump();
  return !stopRequested_;
}

void MainWindow::ShowProgress(std::string_view text) {
  if (text.empty()) {
    setWindowTitle(RestTitle());
  } else {
    // Progress first: a title bar too narrow for both cuts off the end.
    setWindowTitle(WidgetText(text) + QStringLiteral("  —  ") + RestTitle());
  }
  Pump();
}

QString MainWindow::RestTitle() const {
  if (!demo_) return Utf8Widget(kWindowCaption);
  return QString::fromUtf8(kDemoTitleNote) + QStringLiteral("  —  ") + Utf8Widget(kWindowCaption);
}

void MainWindow::MarkAsDemo() {
  demo_ = true;
  setWindowTitle(RestTitle());
}

void MainWindow::ReportUnchecked(std::string_view message, std::string_view details, ReportTone tone) {
  pendingReport_ = Report{std::string(message), std::string(details), tone};
}

void MainWindow::DeliverHeldInput() {
  // Keys and clicks made while the run lasted are still queued and are acted
  // on now, as input always is once a run is over. A click on the greyed
  // start button is not a request for the next run, so the button stays
  // disabled while that input goes through.
  auto deliver = [this] { hold_.Deliver(); };
  QWidget* button = FindControl("按钮1");
  if (button == nullptr || !button->isEnabled()) {
    deliver();
    return;
  }
  button->setEnabled(false);
  deliver();
  button->setEnabled(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The run stops first; RunStart closes the window once it has.
    closeRequested_ = true;
    stopRequested_ = true;
    event->ignore();
    return;
  }
  // A closed window checks nothing more by itself.
  if (watchBox_ != nullptr) watchBox_->setChecked(false);
  event->accept();
}

void MainWindow::Pump() {
  if (!running_) return;
  if (sincePump_.isValid() && sincePump_.elapsed() < kPumpIntervalMs) return;
  FlushAll(Piece::kCompleteCharacters);
  // User input is let through to the input hold, which keeps it (and watches for Esc).
  QCoreApplication::processEvents();
  sincePump_.start();
}


void MainWindow::FlushAppends() { FlushAll(Piece::kWhole); }

void MainWindow::FlushAll(Piece piece) {
  for (auto& [name, box] : editBoxes_) Flush(box, piece);
}

void MainWindow::ScheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        flushScheduled_ = false;
        // Inside a run this comes from a pump and more appends follow.
        FlushAll(running_ ? Piece::kCompleteCharacters : Piece::kWhole);
      },
      Qt::QueuedConnection);
}

namespace {

// pending starts on a character boundary; true when its last byte is a lead
// byte still waiting for its trail byte.
bool EndsInsideCharacter(std::string_view pending) {
  std::size_t i = 0;
  while (i + 1 < pending.size()) i += CharBytes936(pending, i);
  return i + 1 == pending.size() && HalfCharacterAt(pending, i);
}

}  // namespace

QString MainWindow::PendingWidgetText(const EditBox& box, std::string_view pending) const {
  QString text = WidgetText(pending);
  if (box.endsInCr && !pending.empty() && pending.front() == '\n' &&
      box.widget->document()->characterCount() == box.characterCount && !text.isEmpty()) {
    text.remove(0, 1);
  }
  return text;
}

void MainWindow::GoLarge(EditBox& box) {
  box.widget->EnterLarge(box.endsInCr && box.widget->document()->characterCount() == box.characterCount);
  box.widget->AppendLarge(box.pending);
  box.pending.clear();
}

void MainWindow::Flush(EditBox& box, Piece piece) {
  if (box.widget->IsLarge()) {
    // A large box takes appends at once; only its view may lag behind.
    if (!box.pending.empty()) {
      box.widget->AppendLarge(box.pending);
      box.pending.clear();
    }
    box.widget->SyncView();
    return;
  }
  if (box.pending.empty()) return;
  std::string held;
  if (piece == Piece::kCompleteCharacters && EndsInsideCharacter(box.pending)) {
    held.assign(1, box.pending.back());
    box.pending.pop_back();
    if (box.pending.empty()) {
      box.pending = std::move(held);
      return;
    }
  }
  QTextDocument* document = box.widget->document();
  const QString text = PendingWidgetText(box, box.pending);
  box.endsInCr = box.pending.back() == '\r';
  box.pending = std::move(held);

  // Appended text is not something the user can undo.
  document->setUndoRedoEnabled(false);
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  document->setUndoRedoEnabled(true);
  box.widget->setTextCursor(cursor);
  box.widget->ensureCursorVisible();
  box.characterCount = document->characterCount();
}

Text MainWindow::ReadText(std::string_view control) {
  Pump();
  EditBox* box = FindEditBox(control);
  if (box == nullptr) return {};
  if (box->widget->IsLarge()) {
    Flush(*box, Piece::kWhole);
    return box->widget->Store().Bytes();
  }
  if (running_ && !box->pending.empty()) {
    // During a run the next pump hands the pending lines over; reading them
    // from here spares the widget lines the run may drop at once (the
    // de-duplication reads the candidates only to clear and rewrite them,
    // and putting a hundred thousand lines into a document costs far more
    // than the read itself). A lead byte still waiting for its trail byte
    // cannot go through the widget's text without turning into "?", so it
    // comes back as it is.
    std::string_view pending = box->pending;
    std::string_view waiting;
    if (EndsInsideCharacter(pending)) {
      waiting = pending.substr(pending.size() - 1);
      pending.remove_suffix(1);
    }
    return GbkFromWidget(box->widget->toPlainText() + PendingWidgetText(*box, pending)) +
           Text(waiting);
  }
  Flush(*box, Piece::kWhole);
  return GbkFromWidget(box->widget->toPlainText());
}

// A large box lends its store's bytes as they are; a small one's text is
// made from the widget's, as ReadText does.
void MainWindow::LendText(std::string_view control, const std::function<void(std::string_view)>& read) {
  Pump();
  EditBox* box = FindEditBox(control);
  if (box != nullptr && box->widget->IsLarge()) {
    Flush(*box, Piece::kWhole);
    read(box->widget->Store().Bytes());
    return;
  }
  read(ReadText(control));
}

void MainWindow::WriteText(std::string_view control, std::string_view text) {
  EditBox* box = FindEditBox(control);
  if (box != nullptr && text.size() >= kLargeBoxBytes) {
    box->pending.clear();
    box->widget->WriteLarge(text);
  } else if (box != nullptr) {
    box->pending.clear();
    box->widget->LeaveLarge();
    QTextDocument* document = box->widget->document();
    document->setUndoRedoEnabled(false);
    box->widget->setPlainText(WidgetText(text));
    document->setUndoRedoEnabled(true);
    box->widget->moveCursor(QTextCursor::Start);
    box->widget->ensureCursorVisible();
    box->widget->verticalScrollBar()->setValue(0);
    box->endsInCr = !text.empty() && text.back() == '\r';
    box->characterCount = document->characterCount();
  }
  Pump();
}

void MainWindow::AppendText(std::string_view control, std::string_view text) {
  EditBox* box = FindEditBox(control);
  if (box != nullptr && !text.empty()) {
    if (box->widget->IsLarge()) {
      box->widget->AppendLarge(text);
    } else {
      box->pending.append(text);
      // Past this size a text document spends more on the lines than the
      // run does; the box keeps them in its line store from here on.
      if (box->pending.size() + static_cast<std::size_t>(box->widget->document()->characterCount()) >=
          kLargeBoxBytes) {
        GoLarge(*box);
      }
    }
    ScheduleFlush();
  }
  Pump();
}

int MainWindow::TickState(std::string_view control) {
  Pump();
  const auto* box = qobject_cast<const QCheckBox*>(FindControl(control));
  return box != nullptr && box->isChecked() ? 1 : 0;
}

int MainWindow::SelectedIndex(std::string_view control) {
  Pump();
  const auto* combo = qobject_cast<const QComboBox*>(FindControl(control));
  return combo != nullptr ? combo->currentIndex() : -1;
}

void MainWindow::SetCaption(std::string_view control, std::string_view text) {
  if (auto* button = qobject_cast<QPushButton*>(FindControl(control))) {
    button->setText(WidgetText(text));
  }
  Pump();
}

void MainWindow::SetEnabled(std::string_view control, bool enabled) {
  if (QWidget* widget = FindControl(control)) widget->setEnabled(enabled);
  Pump();
}

}  // namespace quorvel
