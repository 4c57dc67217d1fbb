#include "ui/main_unit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/drive_list.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/languages.h"
#include "platform/letter_table.h"
#include "platform/volume_probe.h"
#include "ui/file_types.h"
#include "ui/folder_tree.h"
#include "ui/html_label.h"
#include "ui/nav_bar.h"
#include "ui/result_model.h"
#include "ui/settings_store.h"
#include "ui/view_state.h"
#include "ui/window_images.h"

namespace vantrel {

T_mainForm* _mainForm = nullptr;

namespace {

// Design-time sizes of the window.
constexpr int kClientWidth = 943;
constexpr int kClientHeight = 587;
constexpr int kToolbarHeight = 26;
constexpr int kLeftColumnWidth = 244;
constexpr int kLanguageColumnWidth = 35;
constexpr int kDestinationBarHeight = 37;
constexpr int kBottomPanelHeight = 80;
constexpr int kBannerWidth = 322;
constexpr int kArrowWidth = 16;
constexpr int kNarrowWindow = 949;  // below this width the banner keeps its design place
constexpr int kNarrowBannerLeft = 604;
constexpr int kNarrowArrowLeft = 926;
constexpr std::array<int, 7> kColumnWidths = {135, 165, 70, 100, 100, 100, 37};
constexpr std::array<int, 6> kStatusPanelWidths = {100, 100, 95, 470, 40, 30};

// Roles of the data that tree nodes carry.
constexpr int kNodeKindRole = Qt::UserRole;
constexpr int kDriveIndexRole = Qt::UserRole + 1;
constexpr int kFolderIdRole = Qt::UserRole + 2;
constexpr int kDriveLetterRole = Qt::UserRole + 3;
constexpr int kTypeGroupRole = Qt::UserRole + 4;
constexpr int kStateImageRole = Qt::UserRole + 5;
enum NodeKind { kRootNode = 0, kDriveNode = 1, kFolderNode = 2, kTypeNode = 3 };
// State pictures of drive nodes.
constexpr int kStateSelected = 1;
constexpr int kStateUnselected = 2;

QString Text(int index) { return QString::fromStdString(LangText(index)); }
QString DesignText(int index) { return QString::fromStdString(LangTextFrom(kEnglishBase, index)); }

// Tree nodes sorted by their text with the locale's comparison.
class SortedItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    return QString::localeAwareCompare(text(0), other.text(0)) < 0;
  }
};

// Drive size text of the drive tree: " (n.nn GB)" from 1000 MiB on, else " (n.nn MB)".
QString DriveSizeText(double size_mb) {
  const bool gigabytes = size_mb >= 1000;
  QString number = QString::number(gigabytes ? size_mb / 1024 : size_mb, 'f', 2);
  number.replace('.', QLocale::system().decimalPoint());
  return QStringLiteral(" (") + number + (gigabytes ? QStringLiteral(" GB)") : QStringLiteral(" MB)"));
}

QString DriveRootText(char letter) {
  return QString(QChar(letter).toUpper()) + QStringLiteral(":\\");
}

// Date and time of the start line: the system's short date and long time (without a time
// zone); the time is left out at exactly midnight.
QString StartLineTime(const QDateTime& now) {
  const QLocale locale = QLocale::system();
  QString text = locale.toString(now.date(), QLocale::ShortFormat);
  if (now.time() == QTime(0, 0)) return text;
  QString time_format = locale.timeFormat(QLocale::LongFormat);
  time_format.remove('t');
  return text + ' ' + now.time().toString(time_format.trimmed());
}

QToolButton* MakeToolButton(QWidget* parent, const QString& name, const QString& text,
                            QStyle::StandardPixmap icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setIconSize(QSize(16, 16));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  return button;
}

QAction* MakeAction(QMenu* menu, const QString& name, const QString& text) {
  auto* action = menu->addAction(text);
  action->setObjectName(name);
  return action;
}

QAction* MakeSeparator(QMenu* menu, const QString& name) {
  auto* action = menu->addSeparator();
  action->setObjectName(name);
  return action;
}

QLabel* MakeLink(QWidget* parent, const QString& name, const QString& shown) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::RichText);
  label->setText(QStringLiteral("<a href=\"#\">") + shown.toHtmlEscaped() + QStringLiteral("</a>"));
  label->setCursor(Qt::PointingHandCursor);
  return label;
}

// Watches the keys of the whole application so that the window sees every key of its own
// controls first (the key still reaches the focused control).
class KeyPreview : public QObject {
 public:
  explicit KeyPreview(T_mainForm* form) : QObject(form), form_(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != form_) return false;
    // A key travels from the focused control to its parents: look at it once, at the start.
    QWidget* focus = QApplication::focusWidget();
    if (widget != (focus != nullptr && focus->window() == form_ ? focus : form_)) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    form_->FormKeyDown(key->key(), key->modifiers());
    return false;
  }

 private:
  T_mainForm* form_;
};

}  // namespace

T_mainForm::T_mainForm(std::vector<std::string> sources, bool include_system_drives,
                       QWidget* parent)
    : QMainWindow(parent),
      sources_(std::move(sources)),
      include_system_drives_(include_system_drives) {
  setObjectName(QStringLiteral("_mainForm"));
  resize(kClientWidth, kClientHeight);
  check_images_ = CheckMarkImages();
  folder_images_ = FolderImages(*style());
  for (int image = 0; image <= static_cast<int>(kTypeGroupCount); ++image)
    type_images_.push_back(TypeImage(*style(), image));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildToolbar();
  layout->addWidget(PanelTop);
  auto* body = new QSplitter(Qt::Horizontal, central);
  body->setObjectName(QStringLiteral("BodySplitter"));
  body->setChildrenCollapsible(false);
  body->addWidget(BuildLeftColumn());
  auto* right = new QWidget(body);
  auto* right_layout = new QHBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->setSpacing(0);
  right_layout->addWidget(BuildLanguageColumn());
  right_layout->addWidget(BuildCentre(), 1);
  body->addWidget(right);
  body->setStretchFactor(1, 1);
  body->setSizes({kLeftColumnWidth, kClientWidth - kLeftColumnWidth});
  layout->addWidget(body, 1);
  setCentralWidget(central);
  BuildStatusBar();
  setStyleSheet(QStringLiteral(
      "#PanelTop { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbfcfe,"
      " stop:1 #e3e9f2); border-bottom: 1px solid #b7c3d4; }"
      "#PanelFilesHeader, #HTMLabelStatus, #HTMLabelLangs { background: qlineargradient(x1:0,"
      " y1:0, x2:0, y2:1, stop:0 #5b7fb5, stop:1 #3d5f94); }"
      "#FastSearchSection { background: #e3e9f2; color: #1c3d6e; font-weight: bold;"
      " padding: 3px 6px; border-bottom: 1px solid #b7c3d4; }"
      "#SelectFolderPanel { background: #f3f5f9; border-top: 1px solid #c8d0dc; }"
      "#AdRotator { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #dfe7f3,"
      " stop:1 #f7f9fc); border: 1px solid #c8d0dc; }"));

  previous_host_ = SetHost(this);
  qApp->installEventFilter(new KeyPreview(this));
  FormCreate();
}

T_mainForm::~T_mainForm() {
  SetHost(previous_host_);
  if (_mainForm == this) _mainForm = nullptr;
}

void T_mainForm::FormCreate() {
  TableBufferSectors = 2;
  ReaderBufferSectors = 64;
  AdvNavBarLeft->SetTabVisible(kTypesPanel, false);
  AdvNavBarLeft->SetTabVisible(kFoldersPanel, false);
  ListModel->SetCheckImages(check_images_[0], check_images_[1]);
  draw_drives();
  AdvMemo->clear();
}

// ---- Layout -------------------------------------------------------------------------------

void T_mainForm::BuildToolbar() {
  PanelTop = new QWidget(this);
  PanelTop->setObjectName(QStringLiteral("PanelTop"));
  PanelTop->setAttribute(Qt::WA_StyledBackground, true);
  PanelTop->setFixedHeight(kToolbarHeight);
  StartAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("StartAdvToolButton"),
                                      DesignText(12), QStyle::SP_FileDialogContentsView);
  UndeleteAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("UndeleteAdvToolButton"),
                                         DesignText(14), QStyle::SP_DialogSaveButton);
  UndeleteAdvToolButton->setEnabled(false);
  FilterAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("FilterAdvToolButton"),
                                       DesignText(18), QStyle::SP_FileDialogDetailedView);
  UpdateAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("UpdateAdvToolButton"),
                                       DesignText(19), QStyle::SP_BrowserReload);
  HelpAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("HelpAdvToolButton"),
                                     DesignText(88), QStyle::SP_DialogHelpButton);
  CleanAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("CleanAdvToolButton"),
                                      DesignText(113), QStyle::SP_TrashIcon);
  CleanAdvToolButton->hide();
  WipeAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("WipeAdvToolButton"),
                                     DesignText(16), QStyle::SP_DialogDiscardButton);
  WipeAdvToolButton->hide();
  connect(StartAdvToolButton, &QToolButton::clicked, this, &T_mainForm::StartAdvToolButtonClick);
  connect(UpdateAdvToolButton, &QToolButton::clicked, this,
          &T_mainForm::UpdateAdvToolButtonClick);
  connect(HelpAdvToolButton, &QToolButton::clicked, this, &T_mainForm::HelpAdvToolButtonClick);

  AdRotator = CreateBanner(PanelTop);
  SpeedButton1 = new QToolButton(PanelTop);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setArrowType(Qt::UpArrow);
  SpeedButton2 = new QToolButton(PanelTop);
  SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
  SpeedButton2->setArrowType(Qt::DownArrow);
  for (QToolButton* arrow : {SpeedButton1, SpeedButton2}) {
    arrow->setAutoRaise(true);
    arrow->setFixedSize(kArrowWidth, kToolbarHeight / 2);
  }
  LayoutToolbarButtons();
  FormResize();
}

QWidget* T_mainForm::CreateBanner(QWidget* toolbar) {
  auto* banner = new QWidget(toolbar);
  banner->setObjectName(QStringLiteral("AdRotator"));
  banner->setAttribute(Qt::WA_StyledBackground, true);
  banner->setCursor(Qt::PointingHandCursor);
  banner->setGeometry(kNarrowBannerLeft, 0, kBannerWidth, kToolbarHeight);
  return banner;
}

void T_mainForm::LayoutToolbarButtons() {
  int left = 2;
  for (QToolButton* button : {StartAdvToolButton, UndeleteAdvToolButton, FilterAdvToolButton,
                              UpdateAdvToolButton, HelpAdvToolButton}) {
    button->setGeometry(left, 1, button->sizeHint().width(), kToolbarHeight - 2);
    left += button->width() + 1;
  }
  // The Clean Disk and Wipe buttons share one place.
  for (QToolButton* button : {CleanAdvToolButton, WipeAdvToolButton})
    button->setGeometry(left, 1, button->sizeHint().width(), kToolbarHeight - 2);
}

QWidget* T_mainForm::BuildLeftColumn() {
  PanelLeft = new QWidget(this);
  PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
  PanelLeft->setMinimumWidth(160);
  auto* layout = new QVBoxLayout(PanelLeft);
  layout->setContentsMargins(2, 2, 0, 2);
  AdvNavBarLeft = new NavBar(PanelLeft);
  AdvNavBarLeft->setObjectName(QStringLiteral("AdvNavBarLeft"));
  layout->addWidget(AdvNavBarLeft);

  FolderHTMLTreeView = BuildTree(QStringLiteral("FolderHTMLTreeView"));
  AdvNavBarPanelFilesTree = FolderHTMLTreeView;
  TypesTreeView = BuildTree(QStringLiteral("TypesTreeView"));
  AdvNavBarPanelFilesExt = TypesTreeView;
  AdvNavBarPanelDrives = BuildDrivesPanel();
  AdvNavBarLeft->AddPanel(AdvNavBarPanelFilesTree, DesignText(3), style()->standardIcon(QStyle::SP_DirIcon),
                          QStringLiteral("AdvNavBarPanelFilesTreeTab"));
  AdvNavBarLeft->AddPanel(AdvNavBarPanelFilesExt, DesignText(2), type_images_[1],
                          QStringLiteral("AdvNavBarPanelFilesExtTab"));
  AdvNavBarLeft->AddPanel(AdvNavBarPanelDrives, DesignText(1), folder_images_[1],
                          QStringLiteral("AdvNavBarPanelDrivesTab"));
  AdvNavBarLeft->SetActivePanel(kDrivesPanel);
  connect(AdvNavBarLeft, &NavBar::panelActivated, this, &T_mainForm::AdvNavBarLeftPanelActivate);

  folder_root_ = AddRoot(FolderHTMLTreeView, folder_images_[0]);
  AddRoot(TypesTreeView, type_images_[0]);
  connect(FolderHTMLTreeView, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node) { FolderHTMLTreeviewChange(node); });
  connect(TypesTreeView, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node) { TypesTreeViewChange(node); });
  return PanelLeft;
}

QTreeWidget* T_mainForm::BuildTree(const QString& name) {
  auto* tree = new QTreeWidget(this);
  tree->setObjectName(name);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  tree->setIconSize(QSize(16, 16));
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->installEventFilter(this);
  return tree;
}

QTreeWidgetItem* T_mainForm::AddRoot(QTreeWidget* tree, const QIcon& icon) {
  auto* root = new SortedItem(tree, QStringList{Text(10)});
  root->setIcon(0, icon);
  root->setData(0, kNodeKindRole, kRootNode);
  return root;
}

QWidget* T_mainForm::BuildDrivesPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("AdvNavBarPanelDrives"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 4);
  layout->setSpacing(4);
  FastSearchSection = new QLabel(panel);
  FastSearchSection->setObjectName(QStringLiteral("FastSearchSection"));
  layout->addWidget(FastSearchSection);

  // The tree stretches up to the Refresh button, which stands 5 px from the right edge.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 5, 0);
  row->setSpacing(0);
  DriveHTMLTreeview = new QTreeWidget(panel);
  DriveHTMLTreeview->setObjectName(QStringLiteral("DriveHTMLTreeview"));
  DriveHTMLTreeview->setHeaderHidden(true);
  DriveHTMLTreeview->setIconSize(QSize(32, 16));
  DriveHTMLTreeview->setRootIsDecorated(false);
  DriveHTMLTreeview->setContextMenuPolicy(Qt::CustomContextMenu);
  DriveHTMLTreeview->viewport()->installEventFilter(this);
  row->addWidget(DriveHTMLTreeview, 1);
  auto* buttons = new QVBoxLayout;
  RefreshAdvRepeatButton = new QToolButton(panel);
  RefreshAdvRepeatButton->setObjectName(QStringLiteral("RefreshAdvRepeatButton"));
  RefreshAdvRepeatButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  RefreshAdvRepeatButton->setToolTip(DesignText(11));
  RefreshAdvRepeatButton->setAutoRaise(true);
  buttons->addWidget(RefreshAdvRepeatButton);
  buttons->addStretch(1);
  row->addLayout(buttons);
  layout->addLayout(row, 1);

  SiteLabel = MakeLink(panel, QStringLiteral("SiteLabel"), QString::fromLatin1(kSiteUrl));
  Label3 = MakeLink(panel, QStringLiteral("Label3"),
                    QStringLiteral("mailto:") + QString::fromLatin1(kSupportMail));
  for (QLabel* link : {SiteLabel, Label3}) {
    link->setContentsMargins(6, 0, 0, 0);
    layout->addWidget(link);
  }

  DrivesAdvPopupMenu = new QMenu(this);
  DrivesAdvPopupMenu->setObjectName(QStringLiteral("DrivesAdvPopupMenu"));
  MenuItem3 = MakeAction(DrivesAdvPopupMenu, QStringLiteral("MenuItem3"), DesignText(78));
  MenuItem4 = MakeAction(DrivesAdvPopupMenu, QStringLiteral("MenuItem4"), DesignText(79));
  MenuItem5 = MakeAction(DrivesAdvPopupMenu, QStringLiteral("MenuItem5"), DesignText(80));
  MakeSeparator(DrivesAdvPopupMenu, QStringLiteral("AddImageSeparator"));
  AddImage1 = MakeAction(DrivesAdvPopupMenu, QStringLiteral("AddImage1"), tr("Add image..."));
  AdminSeparator2 = MakeSeparator(DrivesAdvPopupMenu, QStringLiteral("AdminSeparator2"));
  Read1stSector = MakeAction(DrivesAdvPopupMenu, QStringLiteral("Read1stSector"),
                             QStringLiteral("Read 1st Sector"));
  AdminSeparator2->setVisible(false);
  Read1stSector->setVisible(false);

  connect(RefreshAdvRepeatButton, &QToolButton::clicked, this,
          &T_mainForm::RefreshAdvRepeatButtonClick);
  connect(SiteLabel, &QLabel::linkActivated, this, &T_mainForm::SiteLabelClick);
  connect(Label3, &QLabel::linkActivated, this, &T_mainForm::Label3Click);
  connect(MenuItem3, &QAction::triggered, this, &T_mainForm::MenuItem3Click);
  connect(MenuItem4, &QAction::triggered, this, &T_mainForm::MenuItem4Click);
  connect(MenuItem5, &QAction::triggered, this, &T_mainForm::MenuItem5Click);
  connect(AddImage1, &QAction::triggered, this, &T_mainForm::AddImageClick);
  connect(DriveHTMLTreeview, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    DrivesAdvPopupMenu->popup(DriveHTMLTreeview->viewport()->mapToGlobal(at));
  });
  return panel;
}

QWidget* T_mainForm::BuildLanguageColumn() {
  PanelCenterLang = new QScrollArea(this);
  PanelCenterLang->setObjectName(QStringLiteral("PanelCenterLang"));
  PanelCenterLang->setFixedWidth(kLanguageColumnWidth);
  PanelCenterLang->setFrameShape(QFrame::NoFrame);
  PanelCenterLang->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  PanelCenterLang->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  PanelCenterLang->setWidgetResizable(true);
  auto* column = new QWidget(PanelCenterLang);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  HTMLabelLangs = new HtmlLabel(column);
  HTMLabelLangs->setObjectName(QStringLiteral("HTMLabelLangs"));
  HTMLabelLangs->setHtml(HtmlSpaces(1) + HeaderHtml(DesignText(89), true));
  HTMLabelLangs->setFixedHeight(22);
  layout->addWidget(HTMLabelLangs);
  for (const LanguageInfo& language : Languages()) {
    auto* button = new QToolButton(column);
    button->setObjectName(QString::fromUtf8(language.button.data(),
                                            static_cast<qsizetype>(language.button.size())));
    const QPixmap flag = FlagImage(language.flag);
    if (flag.isNull()) {
      button->setText(QString::fromUtf8(language.code.data(), 2).toUpper());
    } else {
      button->setIcon(QIcon(flag));
      button->setIconSize(flag.size());
    }
    button->setToolTip(QString::fromStdString(LangTextFrom(language.base, 0)));
    button->setAutoRaise(true);
    button->setFixedSize(kLanguageColumnWidth - 2, 19);
    const std::int32_t base = language.base;
    connect(button, &QToolButton::clicked, this, [this, base] { ApplyLanguage(base); });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    LanguageButtons.push_back(button);
  }
  layout->addStretch(1);
  PanelCenterLang->setWidget(column);
  return PanelCenterLang;
}

QWidget* T_mainForm::BuildCentre() {
  auto* centre = new QSplitter(Qt::Vertical, this);
  centre->setObjectName(QStringLiteral("CentreSplitter"));
  centre->setChildrenCollapsible(false);
  auto* upper = new QWidget(centre);
  auto* layout = new QVBoxLayout(upper);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(BuildFilesHeader());
  BuildResultList();
  layout->addWidget(AdvListView, 1);
  layout->addWidget(BuildDestinationBar());
  centre->addWidget(upper);
  centre->addWidget(BuildBottom());
  centre->setStretchFactor(0, 1);
  centre->setStretchFactor(1, 0);
  return centre;
}

QWidget* T_mainForm::BuildFilesHeader() {
  PanelFilesHeader = new QWidget(this);
  PanelFilesHeader->setObjectName(QStringLiteral("PanelFilesHeader"));
  PanelFilesHeader->setAttribute(Qt::WA_StyledBackground, true);
  // The sort combo is right-aligned 5 px from the edge, its label 5 px left of it.
  auto* layout = new QHBoxLayout(PanelFilesHeader);
  layout->setContentsMargins(0, 2, 5, 2);
  layout->setSpacing(5);
  HTMLabelFiles = new HtmlLabel(PanelFilesHeader);
  HTMLabelFiles->setObjectName(QStringLiteral("HTMLabelFiles"));
  HTMLabelFiles->setHtml(HtmlSpaces(4) + HeaderHtml(DesignText(20), true));
  layout->addWidget(HTMLabelFiles);
  layout->addStretch(1);
  SortByHTMLabel = new QLabel(DesignText(25), PanelFilesHeader);
  SortByHTMLabel->setObjectName(QStringLiteral("SortByHTMLabel"));
  SortByHTMLabel->setStyleSheet(QStringLiteral("color: white;"));
  layout->addWidget(SortByHTMLabel);
  SortByALComboBox = new QComboBox(PanelFilesHeader);
  SortByALComboBox->setObjectName(QStringLiteral("SortByALComboBox"));
  for (int index = 26; index <= 32; ++index) SortByALComboBox->addItem(DesignText(index));
  SortByALComboBox->setEnabled(false);
  SortByALComboBox->setMinimumWidth(120);
  layout->addWidget(SortByALComboBox);
  return PanelFilesHeader;
}

void T_mainForm::BuildResultList() {
  AdvListView = new QTableView(this);
  AdvListView->setObjectName(QStringLiteral("AdvListView"));
  ListModel = new ResultModel(AdvListView);
  AdvListView->setModel(ListModel);
  AdvListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  AdvListView->setSelectionMode(QAbstractItemView::SingleSelection);
  AdvListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  AdvListView->setShowGrid(true);
  AdvListView->setGridStyle(Qt::DotLine);
  AdvListView->setWordWrap(false);
  AdvListView->setAlternatingRowColors(true);
  AdvListView->setIconSize(QSize(13, 13));
  AdvListView->setContextMenuPolicy(Qt::CustomContextMenu);
  QHeaderView* rows = AdvListView->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(AdvListView->fontMetrics().height() + 5);
  QHeaderView* columns = AdvListView->horizontalHeader();
  columns->setHighlightSections(false);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  columns->setStretchLastSection(true);
  const int date_width =
      AdvListView->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + 14;
  for (int column = 0; column < ResultModel::kColumnCount; ++column) {
    const bool date = column == 4 || column == 5;
    columns->resizeSection(column, date ? std::max(kColumnWidths[column], date_width)
                                        : kColumnWidths[column]);
  }
  AdvListView->installEventFilter(this);
  AdvListView->viewport()->installEventFilter(this);

  AdvPopupMenu = new QMenu(this);
  AdvPopupMenu->setObjectName(QStringLiteral("AdvPopupMenu"));
  UndeleteSelected1 = MakeAction(AdvPopupMenu, QStringLiteral("UndeleteSelected1"), DesignText(81));
  UndeleteSelected1->setEnabled(false);
  N1 = MakeSeparator(AdvPopupMenu, QStringLiteral("N1"));
  WipeSelected1 = MakeAction(AdvPopupMenu, QStringLiteral("WipeSelected1"), DesignText(82));
  WipeSelected1->setEnabled(false);
  N2 = MakeSeparator(AdvPopupMenu, QStringLiteral("N2"));
  SelectAll1 = MakeAction(AdvPopupMenu, QStringLiteral("SelectAll1"), DesignText(83));
  UnselectAll1 = MakeAction(AdvPopupMenu, QStringLiteral("UnselectAll1"), DesignText(84));
  ReverseSelection1 = MakeAction(AdvPopupMenu, QStringLiteral("ReverseSelection1"), DesignText(85));
  AdminSeparator = MakeSeparator(AdvPopupMenu, QStringLiteral("AdminSeparator"));
  ReadMFT = MakeAction(AdvPopupMenu, QStringLiteral("ReadMFT"), QStringLiteral("Read selected MFT"));
  for (QAction* hidden : {WipeSelected1, N2, AdminSeparator, ReadMFT}) hidden->setVisible(false);

  connect(SelectAll1, &QAction::triggered, this, &T_mainForm::SelectAll1Click);
  connect(UnselectAll1, &QAction::triggered, this, &T_mainForm::UnselectAll1Click);
  connect(ReverseSelection1, &QAction::triggered, this, &T_mainForm::ReverseSelection1Click);
  connect(AdvListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    AdvPopupMenu->popup(AdvListView->viewport()->mapToGlobal(at));
  });
  connect(AdvListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &T_mainForm::AdvListViewSelectItem);
}

QWidget* T_mainForm::BuildDestinationBar() {
  SelectFolderPanel = new QWidget(this);
  SelectFolderPanel->setObjectName(QStringLiteral("SelectFolderPanel"));
  SelectFolderPanel->setAttribute(Qt::WA_StyledBackground, true);
  SelectFolderPanel->setFixedHeight(kDestinationBarHeight);
  // The folder field stretches; the "Open ..." link stands 15 px from the right edge, 5 px
  // right of the field.
  auto* layout = new QHBoxLayout(SelectFolderPanel);
  layout->setContentsMargins(6, 0, 15, 0);
  layout->setSpacing(5);
  KeepFolderHTMLCheckBox = new QCheckBox(DesignText(90), SelectFolderPanel);
  KeepFolderHTMLCheckBox->setObjectName(QStringLiteral("KeepFolderHTMLCheckBox"));
  layout->addWidget(KeepFolderHTMLCheckBox);
  TotalFilesizeHTMLStaticText = new HtmlLabel(SelectFolderPanel);
  TotalFilesizeHTMLStaticText->setObjectName(QStringLiteral("TotalFilesizeHTMLStaticText"));
  TotalFilesizeHTMLStaticText->hide();
  layout->addWidget(TotalFilesizeHTMLStaticText);
  layout->addSpacing(10);
  UndelHTMLStaticText = new QLabel(DesignText(23), SelectFolderPanel);
  UndelHTMLStaticText->setObjectName(QStringLiteral("UndelHTMLStaticText"));
  layout->addWidget(UndelHTMLStaticText);
  auto* field = new QHBoxLayout;
  field->setSpacing(0);
  SaveAdvDirectoryEdit = new QLineEdit(SelectFolderPanel);
  SaveAdvDirectoryEdit->setObjectName(QStringLiteral("SaveAdvDirectoryEdit"));
  SaveAdvDirectoryEdit->setReadOnly(true);
  SaveAdvDirectoryEdit->setMinimumWidth(120);
  field->addWidget(SaveAdvDirectoryEdit, 1);
  SaveAdvDirectoryEditButton = new QToolButton(SelectFolderPanel);
  SaveAdvDirectoryEditButton->setObjectName(QStringLiteral("SaveAdvDirectoryEditButton"));
  SaveAdvDirectoryEditButton->setText(QStringLiteral("..."));
  field->addWidget(SaveAdvDirectoryEditButton);
  layout->addLayout(field, 1);
  OpenLabel = MakeLink(SelectFolderPanel, QStringLiteral("OpenLabel"), DesignText(24));
  layout->addWidget(OpenLabel);

  connect(KeepFolderHTMLCheckBox, &QCheckBox::clicked, this,
          &T_mainForm::KeepFolderHTMLCheckBoxClick);
  connect(SaveAdvDirectoryEdit, &QLineEdit::textChanged, this,
          &T_mainForm::SaveAdvDirectoryEditChange);
  connect(SaveAdvDirectoryEditButton, &QToolButton::clicked, this,
          &T_mainForm::SaveAdvDirectoryEditBrowse);
  connect(OpenLabel, &QLabel::linkActivated, this, &T_mainForm::OpenLabelClick);
  return SelectFolderPanel;
}

QWidget* T_mainForm::BuildBottom() {
  auto* bottom = new QWidget(this);
  auto* layout = new QVBoxLayout(bottom);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  HTMLabelStatus = new HtmlLabel(bottom);
  HTMLabelStatus->setObjectName(QStringLiteral("HTMLabelStatus"));
  HTMLabelStatus->setFixedHeight(22);
  layout->addWidget(HTMLabelStatus);
  PanelBottom = new QWidget(bottom);
  PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
  PanelBottom->setMinimumHeight(kBottomPanelHeight);
  auto* panel = new QVBoxLayout(PanelBottom);
  panel->setContentsMargins(0, 0, 0, 0);
  PreviewStatusHTMLabel = new HtmlLabel(PanelBottom);
  PreviewStatusHTMLabel->setObjectName(QStringLiteral("PreviewStatusHTMLabel"));
  PreviewStatusHTMLabel->setAlignment(Qt::AlignCenter);
  PreviewStatusHTMLabel->setHtml(QStringLiteral(" "));
  PreviewStatusHTMLabel->hide();
  panel->addWidget(PreviewStatusHTMLabel);
  AdvMemo = new QPlainTextEdit(PanelBottom);
  AdvMemo->setObjectName(QStringLiteral("AdvMemo"));
  AdvMemo->setReadOnly(true);
  AdvMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  AdvMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  panel->addWidget(AdvMemo);
  layout->addWidget(PanelBottom, 1);
  SetStatusHeader(true);
  return bottom;
}

void T_mainForm::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("MainStatusBar"));
  bar->setSizeGripEnabled(false);
  for (int panel = 0; panel < 6; ++panel) {
    if (panel == 3) {
      ProgressBar = new QProgressBar(bar);
      ProgressBar->setObjectName(QStringLiteral("StatusPanel3"));
      ProgressBar->setRange(0, 100);
      ProgressBar->setValue(0);
      ProgressBar->setMaximumHeight(16);
      bar->addPermanentWidget(ProgressBar, 1);
    } else if (panel == 4) {
      StopButton = new QToolButton(bar);
      StopButton->setObjectName(QStringLiteral("StopButton"));
      StopButton->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
      StopButton->setToolTip(DesignText(33));
      StopButton->setAutoRaise(true);
      StopButton->setFixedSize(kStatusPanelWidths[4], 18);
      StopButton->setEnabled(false);
      connect(StopButton, &QToolButton::clicked, this, &T_mainForm::StopButtonClick);
      bar->addPermanentWidget(StopButton);
    } else {
      auto* label = new QLabel(bar);
      label->setObjectName(QStringLiteral("StatusPanel") + QString::number(panel));
      label->setFixedWidth(kStatusPanelWidths[panel]);
      label->setContentsMargins(4, 0, 4, 0);
      StatusPanels[panel] = label;
      bar->addPermanentWidget(label);
    }
  }
  StatusPanels[1]->setText(DesignText(8));
}

// ---- Host ---------------------------------------------------------------------------------

void T_mainForm::ShowBox(const QString& text, int kind) {
  if (show_message_box) {
    show_message_box(text, kind);
    return;
  }
  static constexpr QMessageBox::Icon kIcons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                                  QMessageBox::Information, QMessageBox::Question,
                                                  QMessageBox::NoIcon};
  const QMessageBox::Icon icon = kind >= 0 && kind <= 4 ? kIcons[kind] : QMessageBox::NoIcon;
  QMessageBox box(icon, QApplication::applicationName(), text, QMessageBox::Ok, this);
  box.exec();
}

void T_mainForm::out_text(const std::string& text, int kind, bool show) {
  const QString line = QString::fromStdString(text);
  if (show) ShowBox(line, kind);
  AdvMemo->appendPlainText(line);
}

bool T_mainForm::confirm(const std::string& text) {
  const QString question = QString::fromStdString(text);
  if (ask_yes_no) return ask_yes_no(question);
  return QMessageBox::question(this, QApplication::applicationName(), question,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void T_mainForm::set_file_count_panel(const std::string& text) {
  StatusPanels[2]->setText(QString::fromStdString(text));
}

void T_mainForm::set_progress(int position, int maximum) {
  ProgressBar->setRange(0, maximum);
  ProgressBar->setValue(position);
}

void T_mainForm::pump() {
  if (pump_throttle_.Due()) QCoreApplication::processEvents();
}

// ---- Start-up, settings and links -----------------------------------------------------------

QString T_mainForm::DocumentsFolder() const {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void T_mainForm::FormActivate() {
  if (activated_) return;
  activated_ = true;
  const QString documents = DocumentsFolder();
  if (SettingsKeyExists()) {
    LanguageBase = ReadSettingInt(QStringLiteral("language"), kEnglishBase);
    SaveAdvDirectoryEdit->setText(ReadSettingStr(QStringLiteral("path"), documents));
    if (ReadSettingInt(QStringLiteral("kfs"), 0) == 1) KeepFolderHTMLCheckBox->setChecked(true);
    ApplyLanguage(LanguageBase);
    if (ReadSettingInt(QStringLiteral("admin_mode"), 0) == 1) toggle_admin_mode();
  } else {
    ApplyLanguage(kEnglishBase);
    SaveAdvDirectoryEdit->setText(documents);
  }
  out_text(LangText(42) + StartLineTime(QDateTime::currentDateTime()).toStdString(), kPlain,
           false);
  for (const std::string& error : pending_drive_errors_) out_text(" " + error, kError, false);
  pending_drive_errors_.clear();
}

void T_mainForm::SaveAdvDirectoryEditChange() {
  const QString folder = SaveAdvDirectoryEdit->text();
  SaveFolder = folder.toStdString();
  if (folder != DocumentsFolder()) WriteSettingStr(QStringLiteral("path"), folder);
}

void T_mainForm::SaveAdvDirectoryEditBrowse() {
  const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Directory"),
                                                           SaveAdvDirectoryEdit->text());
  if (!folder.isEmpty()) SaveAdvDirectoryEdit->setText(folder);
}

void T_mainForm::KeepFolderHTMLCheckBoxClick() {
  WriteSettingInt(QStringLiteral("kfs"), KeepFolderHTMLCheckBox->isChecked() ? 1 : 0);
}

void T_mainForm::HelpAdvToolButtonClick() {
  const QString help = QDir(QCoreApplication::applicationDirPath()).filePath(kHelpFileName);
  QDesktopServices::openUrl(QFileInfo::exists(help) ? QUrl::fromLocalFile(help)
                                                    : QUrl(QString::fromLatin1(kOnlineHelpUrl)));
}

void T_mainForm::UpdateAdvToolButtonClick() {
  QDesktopServices::openUrl(QUrl(QString::fromLatin1(kDownloadUrl)));
}

void T_mainForm::SiteLabelClick() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kSiteUrl))); }

void T_mainForm::Label3Click() {
  QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kSupportMail)));
}

void T_mainForm::OpenLabelClick() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(SaveAdvDirectoryEdit->text()));
}

// ---- Administrator mode and layout ----------------------------------------------------------

void T_mainForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_A && (modifiers & Qt::ControlModifier)) toggle_admin_mode();
}

void T_mainForm::SetAdminItemsVisible(bool visible) {
  for (QAction* item : {AdminSeparator, ReadMFT, AdminSeparator2, Read1stSector, WipeSelected1, N2})
    item->setVisible(visible);
  WipeAdvToolButton->setVisible(visible);
}

void T_mainForm::toggle_admin_mode() {
  const bool switching_on = !saved_caption_.has_value();
  if (switching_on) {
    saved_caption_ = windowTitle();
    setWindowTitle(windowTitle() + Text(61));
  } else {
    setWindowTitle(*saved_caption_);
    saved_caption_.reset();
  }
  SetAdminItemsVisible(switching_on);
  WriteSettingInt(QStringLiteral("admin_mode"), switching_on ? 1 : 0);
  const int left = WipeAdvToolButton->x() + (switching_on ? WipeAdvToolButton->width() + 2 : 0);
  AdRotator->setGeometry(left, 0, PanelTop->width() - left, kToolbarHeight);
  // The arrows stay usable above a stretched banner.
  SpeedButton1->raise();
  SpeedButton2->raise();
}

void T_mainForm::FormResize() {
  const int client = width();
  const int arrows = client < kNarrowWindow ? kNarrowArrowLeft : client - kArrowWidth - 1;
  const int banner = client < kNarrowWindow ? kNarrowBannerLeft : arrows - kBannerWidth;
  AdRotator->setGeometry(banner, 0, kBannerWidth, kToolbarHeight);
  SpeedButton1->move(arrows, 0);
  SpeedButton2->move(arrows, kToolbarHeight / 2);
  SpeedButton1->raise();
  SpeedButton2->raise();
}

void T_mainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void T_mainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void T_mainForm::closeEvent(QCloseEvent* event) {
  // A command still running inside its click ends at its next step.
  StopRequested = true;
  QMainWindow::closeEvent(event);
}

bool T_mainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == AdvListView->viewport() && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex cell = AdvListView->indexAt(mouse->position().toPoint());
    if (mouse->button() == Qt::LeftButton && cell.isValid())
      AdvListViewLeftClickCell(cell.row(), cell.column(),
                               mouse->modifiers().testFlag(Qt::ShiftModifier));
  } else if (watched == AdvListView && event->type() == QEvent::KeyPress) {
    AdvListViewKeyDown(static_cast<QKeyEvent*>(event)->key());
  } else if (watched == AdvListView && event->type() == QEvent::FocusOut) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) AdvListViewExit();
  } else if (watched == DriveHTMLTreeview->viewport() &&
             event->type() == QEvent::MouseButtonRelease) {
    DriveHTMLTreeviewClick();
  } else if (event->type() == QEvent::FocusIn) {
    if (watched == FolderHTMLTreeView) FolderHTMLTreeViewEnter();
    if (watched == TypesTreeView) TypesTreeViewEnter();
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- Drive list -----------------------------------------------------------------------------

void T_mainForm::get_drives() {
  std::vector<std::string> errors;
  BuildDrives(sources_, include_system_drives_, errors);
  if (activated_) {
    for (const std::string& error : errors) out_text(" " + error, kError, false);
  } else {
    pending_drive_errors_ = std::move(errors);
  }
}

void T_mainForm::SetDriveState(QTreeWidgetItem* node, bool checked) {
  const int state = checked ? kStateSelected : kStateUnselected;
  node->setData(0, kStateImageRole, state);
  node->setIcon(0, WithStateImage(check_images_[static_cast<std::size_t>(state)], folder_images_[1]));
}

void T_mainForm::draw_drives() {
  DriveHTMLTreeview->clear();
  auto* root = new QTreeWidgetItem(DriveHTMLTreeview, QStringList{Text(10)});
  root->setIcon(0, folder_images_[0]);
  get_drives();
  for (const DriveInfo& drive : Drives) {
    auto* node = new QTreeWidgetItem(root, QStringList{DriveRootText(drive.Letter) + ' ' +
                                                       DriveSizeText(drive.SizeMB)});
    SetDriveState(node, drive.Checked);
  }
  root->setExpanded(true);
  FastSearchSection->setText(Text(4) + QStringLiteral(" (") + QString::number(Drives.size()) + ')');
}

bool T_mainForm::add_image(const QString& path) {
  const ProbeResult probe = ProbeSource(path.toStdString());
  if (!probe.error.empty()) {
    out_text(" " + probe.error, kError, false);
    return false;
  }
  bool added = false;
  for (const ProbedVolume& volume : probe.volumes) {
    const char letter = AddLetter(volume.where, volume.file_system_name, volume.removable);
    if (letter == 0) {
      out_text(" " + path.toStdString() + ": no drive letter left", kError, false);
      break;
    }
    auto drive = DescribeDrive(*FindLetter(letter));
    if (!drive) {
      LetterTable().pop_back();
      continue;
    }
    drive->Checked = true;
    Drives.push_back(std::move(*drive));
    auto* node = new QTreeWidgetItem(DriveHTMLTreeview->topLevelItem(0),
                                     QStringList{DriveRootText(letter) + ' ' +
                                                 DriveSizeText(Drives.back().SizeMB)});
    SetDriveState(node, true);
    added = true;
  }
  if (added) sources_.push_back(path.toStdString());
  FastSearchSection->setText(Text(4) + QStringLiteral(" (") + QString::number(Drives.size()) + ')');
  return added;
}

void T_mainForm::AddImageClick() {
  const QString path = QFileDialog::getOpenFileName(
      this, AddImage1->text().remove(QStringLiteral("...")), QDir::homePath(),
      QStringLiteral("Disk images (*.img *.ima *.dd *.raw *.bin *.vfd);;All files (*)"));
  if (!path.isEmpty()) add_image(path);
}

void T_mainForm::RefreshAdvRepeatButtonClick() { draw_drives(); }

void T_mainForm::DriveHTMLTreeviewClick() {
  QTreeWidgetItem* node = DriveHTMLTreeview->currentItem();
  if (node == nullptr || node->parent() == nullptr) return;
  const auto index = static_cast<std::size_t>(node->parent()->indexOfChild(node));
  if (index >= Drives.size()) return;
  const bool select = node->data(0, kStateImageRole).toInt() == kStateUnselected;
  Drives[index].Checked = select;
  SetDriveState(node, select);
}

void T_mainForm::MenuItem3Click() {
  QTreeWidgetItem* root = DriveHTMLTreeview->topLevelItem(0);
  for (std::size_t i = 0; i < Drives.size(); ++i) {
    Drives[i].Checked = true;
    SetDriveState(root->child(static_cast<int>(i)), true);
  }
}

void T_mainForm::MenuItem4Click() {
  QTreeWidgetItem* root = DriveHTMLTreeview->topLevelItem(0);
  for (std::size_t i = 0; i < Drives.size(); ++i) {
    Drives[i].Checked = false;
    SetDriveState(root->child(static_cast<int>(i)), false);
  }
}

void T_mainForm::MenuItem5Click() {
  QTreeWidgetItem* root = DriveHTMLTreeview->topLevelItem(0);
  for (std::size_t i = 0; i < Drives.size(); ++i) {
    Drives[i].Checked = !Drives[i].Checked;
    SetDriveState(root->child(static_cast<int>(i)), Drives[i].Checked);
  }
}

// ---- Scan command ---------------------------------------------------------------------------

void T_mainForm::StopButtonClick() { StopRequested = true; }

void T_mainForm::StartAdvToolButtonClick() {
  if (StartAdvToolButton->text() != Text(12)) {
    StopRequested = true;
    return;
  }
  disable_all();
  ClearCatalogue();
  AnchorRow = -1;
  ViewRows.clear();
  ListModel->ViewRebuilt();
  bool any_drive_scanned = false;
  for (std::size_t i = 0; i < Drives.size(); ++i) {
    ScanDrive = static_cast<std::int32_t>(i);
    Drives[i].Folders.Clear();
    if (!Drives[i].Checked || StopRequested) continue;
    folder_root_->setIcon(0, folder_images_[0]);
    auto* node = new SortedItem(folder_root_, QStringList{DriveRootText(Drives[i].Letter)});
    node->setIcon(0, folder_images_[1]);
    node->setData(0, kNodeKindRole, kDriveNode);
    node->setData(0, kDriveIndexRole, static_cast<int>(i));
    node->setData(0, kDriveLetterRole, static_cast<int>(Drives[i].Letter));
    if (scan()) {
      any_drive_scanned = true;
      if (Drives[i].FolderCount() > 0) {
        SortFoldersByParent(Drives[i]);
        AddFolderBranch(node, i);
      }
    }
  }
  enable_all();
  if (any_drive_scanned) {
    if (FoundFiles.Count() > 0) {
      AssignTypeGroups();
      draw_types();
    }
    folder_root_->setExpanded(true);
    FolderHTMLTreeView->sortItems(0, Qt::AscendingOrder);
  } else {
    out_text(LangText(51), kError, false);
  }
}

void T_mainForm::AddFolderBranch(QTreeWidgetItem* drive_node, std::size_t drive_index) {
  std::vector<QTreeWidgetItem*> nodes{drive_node};
  BuildFolderTree(Drives[drive_index], [&](int parent, const FolderEntry& folder) {
    auto* node = new SortedItem(nodes[static_cast<std::size_t>(parent)],
                                QStringList{QString::fromStdString(folder.Name)});
    node->setIcon(0, folder_images_[folder.Deleted ? 3 : 2]);
    node->setData(0, kNodeKindRole, kFolderNode);
    node->setData(0, kFolderIdRole, folder.Id);
    node->setData(0, kDriveLetterRole, static_cast<int>(folder.DriveLetter));
    nodes.push_back(node);
    return static_cast<int>(nodes.size()) - 1;
  });
}

bool T_mainForm::scan() {
  const std::string root = DriveRootText(CurrentDrive().Letter).toStdString();
  out_text(LangText(38) + root + " ...", kInformation, false);
  QThread::msleep(50);
  const std::int32_t result = ScanVolume();
  if (result <= 0) {
    out_text(LangText(41), kError, false);
    return false;
  }
  out_text(StopRequested ? LangText(39) : LangText(40) + root, kInformation, false);
  return true;
}

void T_mainForm::disable_all() {
  PanelCenterLang->setEnabled(false);
  AdvNavBarPanelDrives->setEnabled(false);
  AdvListView->setEnabled(false);
  StatusSide();
  HTMLabelStatus->setEnabled(false);
  AdvNavBarLeft->SetTabVisible(kTypesPanel, false);
  AdvNavBarLeft->SetTabVisible(kFoldersPanel, false);
  StopRequested = false;
  set_progress(0, 100);
  set_file_count_panel(LangText(9) + "0");
  ViewRows.clear();
  ListModel->ViewRebuilt();
  StopButton->setEnabled(true);
  for (QWidget* control : std::initializer_list<QWidget*>{
           UndeleteAdvToolButton, CleanAdvToolButton, WipeAdvToolButton, SortByALComboBox,
           SaveAdvDirectoryEdit, SaveAdvDirectoryEditButton})
    control->setEnabled(false);
  UndeleteSelected1->setEnabled(false);
  WipeSelected1->setEnabled(false);
  {
    const QSignalBlocker quiet(FolderHTMLTreeView);
    FolderHTMLTreeView->clear();
    folder_root_ = AddRoot(FolderHTMLTreeView, folder_images_[0]);
  }
  StartAdvToolButton->setText(Text(13));
  LayoutToolbarButtons();
}

void T_mainForm::enable_all() {
  PanelCenterLang->setEnabled(true);
  StopButton->setEnabled(false);
  AdvListView->setEnabled(true);
  HTMLabelStatus->setEnabled(true);
  const std::size_t count = FoundFiles.Count();
  if (count > 0) {
    out_text(LangText(34), kInformation, false);
    set_folder_filter(0, 'c', 0);
  }
  set_file_count_panel(LangText(9) + std::to_string(count));
  AdvNavBarPanelDrives->setEnabled(true);
  if (!Drives.empty()) out_text(LangText(35) + std::to_string(count), kInformation, false);
  StartAdvToolButton->setText(Text(12));
  CleanAdvToolButton->setEnabled(true);
  WipeAdvToolButton->setEnabled(true);
  if (count > 0) {
    UndeleteAdvToolButton->setEnabled(true);
    UndeleteSelected1->setEnabled(true);
    WipeSelected1->setEnabled(true);
    SortByALComboBox->setEnabled(true);
    AdvNavBarLeft->SetTabVisible(kFoldersPanel, true);
    AdvNavBarLeft->SetTabVisible(kTypesPanel, true);
  }
  SaveAdvDirectoryEdit->setEnabled(true);
  SaveAdvDirectoryEditButton->setEnabled(true);
  {
    const QSignalBlocker quiet(SortByALComboBox);
    SortByALComboBox->setCurrentIndex(0);
  }
  LayoutToolbarButtons();
}

// ---- Result list ----------------------------------------------------------------------------

void T_mainForm::RepaintList() { ListModel->Repaint(); }

void T_mainForm::update_total_label() {
  const std::string text = TotalLabelText();
  if (text.empty()) {
    TotalFilesizeHTMLStaticText->hide();
    return;
  }
  TotalFilesizeHTMLStaticText->setHtml(QString::fromStdString(text));
  TotalFilesizeHTMLStaticText->show();
}

void T_mainForm::AdvListViewLeftClickCell(int row, int column, bool shift) {
  ApplyCheckClick(row, column, shift);
  update_total_label();
  RepaintList();
}

void T_mainForm::AdvListViewKeyDown(int key) {
  if (key == Qt::Key_Space) {
    const QModelIndexList selected = AdvListView->selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
      ApplySpaceKey(selected.front().row());
      update_total_label();
    }
  }
  RepaintList();
}

void T_mainForm::AdvListViewSelectItem() {
  if (AdvListView->selectionModel()->hasSelection()) PreviewSide();
}

void T_mainForm::AdvListViewExit() {
  StatusSide();
  PreviewStatusHTMLabel->setHtml(QString());
  PreviewStatusHTMLabel->hide();
  AdvListView->clearSelection();
}

void T_mainForm::SetStatusHeader(bool status_bold) {
  HTMLabelStatus->setHtml(HtmlSpaces(4) + HeaderHtml(Text(21), status_bold) + HtmlSpaces(19) +
                          HeaderHtml(Text(22), !status_bold));
}

void T_mainForm::StatusSide() {
  SetStatusHeader(true);
  PreviewStatusHTMLabel->hide();
  AdvMemo->show();
}

void T_mainForm::PreviewSide() {
  SetStatusHeader(false);
  AdvMemo->hide();
  PreviewStatusHTMLabel->show();
}

void T_mainForm::SelectAll1Click() {
  MarkViewRows(MarkAction::kSelect);
  update_total_label();
  RepaintList();
}

void T_mainForm::UnselectAll1Click() {
  MarkViewRows(MarkAction::kUnselect);
  update_total_label();
  RepaintList();
}

void T_mainForm::ReverseSelection1Click() {
  MarkViewRows(MarkAction::kReverse);
  update_total_label();
  RepaintList();
}

// ---- View, folders and types ----------------------------------------------------------------

void T_mainForm::set_folder_filter(std::int32_t folder_id, char drive_letter,
                                   std::uint16_t type_group) {
  BuildViewRows(folder_id, drive_letter, type_group);
  ListModel->ViewRebuilt();
  set_file_count_panel(LangText(9) + std::to_string(NamedFileCount()));
}

void T_mainForm::ApplyFolderNode(QTreeWidgetItem* node) {
  const int kind = node != nullptr ? node->data(0, kNodeKindRole).toInt() : kRootNode;
  if (kind == kDriveNode)
    set_folder_filter(kRootFolderId, static_cast<char>(node->data(0, kDriveLetterRole).toInt()), 0);
  else if (kind == kFolderNode)
    set_folder_filter(node->data(0, kFolderIdRole).toInt(),
                      static_cast<char>(node->data(0, kDriveLetterRole).toInt()), 0);
  else
    set_folder_filter(0, 'c', 0);
}

void T_mainForm::FolderHTMLTreeviewChange(QTreeWidgetItem* node) { ApplyFolderNode(node); }

void T_mainForm::FolderHTMLTreeViewEnter() { ApplyFolderNode(FolderHTMLTreeView->currentItem()); }

void T_mainForm::ApplyTypeNode(QTreeWidgetItem* node) {
  const bool group = node != nullptr && node->data(0, kNodeKindRole).toInt() == kTypeNode;
  set_folder_filter(0, 'c', group ? static_cast<std::uint16_t>(node->data(0, kTypeGroupRole).toInt()) : 0);
}

void T_mainForm::TypesTreeViewChange(QTreeWidgetItem* node) { ApplyTypeNode(node); }

void T_mainForm::TypesTreeViewEnter() { ApplyTypeNode(TypesTreeView->currentItem()); }

void T_mainForm::AdvNavBarLeftPanelActivate() {
  set_folder_filter(0, 'c', 0);
  const QSignalBlocker quiet(FolderHTMLTreeView);
  FolderHTMLTreeView->setCurrentItem(folder_root_);
}

void T_mainForm::draw_types() {
  const QSignalBlocker quiet(TypesTreeView);
  TypesTreeView->clear();
  QTreeWidgetItem* root = AddRoot(TypesTreeView, type_images_[0]);
  for (const T_app& group : TypeGroups) {
    if (group.FileCount <= 0) continue;
    auto* node = new SortedItem(root, QStringList{QString::fromStdString(group.Description) +
                                                  QStringLiteral(" (") +
                                                  QString::number(group.FileCount) + ')'});
    node->setIcon(0, type_images_[group.GroupId + 1u]);
    node->setData(0, kNodeKindRole, kTypeNode);
    node->setData(0, kTypeGroupRole, group.GroupId);
  }
  root->setExpanded(true);
  TypesTreeView->sortItems(0, Qt::AscendingOrder);
}

}  // namespace vantrel
