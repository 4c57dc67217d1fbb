// Building the main window's controls.
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "banner/uAdRotator.h"
#include "engine/file_types.h"
#include "engine/host.h"
#include "engine/records.h"
#include "i18n/message_ids.h"
#include "ui/html_label.h"
#include "ui/main_internal.h"
#include "ui/main_unit.h"
#include "ui/nav_bar.h"
#include "ui/result_model.h"
#include "ui/window_images.h"

namespace vantrel {

using namespace main_window;

namespace {

// Makes a flat toolbar button with its icon beside the text. It gets no position here:
// LayoutToolbarButtons places the buttons by hand. The parent owns the button.
QToolButton *MakeToolButton(QWidget *parent, const QString &name, const QString &text,
                            QStyle::StandardPixmap icon) {
  auto *button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setIconSize(QSize(16, 16));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  // Neither a click nor the Tab key moves the focus to the button, so the tree or list in use
  // keeps the keyboard.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// The menu creates and owns the action. Callers keep the pointer to connect it, to hide it or to
// give it a new text.
QAction *MakeAction(QMenu *menu, const QString &name, const QString &text) {
  auto *action = menu->addAction(text);
  action->setObjectName(name);
  return action;
}

// A separator is an action as well, so a caller can keep the pointer and hide the line together
// with the entries it sets apart.
QAction *MakeSeparator(QMenu *menu, const QString &name) {
  auto *action = menu->addSeparator();
  action->setObjectName(name);
  return action;
}

// The "#" target serves to make the text a link that emits linkActivated. What happens then is up
// to the slot connected to the label. The shown text is escaped because the label reads its
// content as rich text.
QLabel *MakeLink(QWidget *parent, const QString &name, const QString &shown) {
  auto *label = new QLabel(parent);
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
  // The form is the parent, so the filter is deleted with it, and Qt drops a deleted filter from
  // the application.
  explicit KeyPreview(T_mainForm *form) : QObject(form), form_(form) {}

protected:
  // Each path returns false, so the filter looks at keys but never swallows one.
  bool eventFilter(QObject *watched, QEvent *event) override {
    // Installed on the application, the filter meets the events of all its objects, so the cheap
    // test of the type comes first.
    if (event->type() != QEvent::KeyPress)
      return false;
    // Key events also pass through objects that are not widgets, such as the native window object,
    // and these drop out at the cast. The window() test leaves out dialogs and menus, which are
    // windows of their own.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (widget == nullptr || widget->window() != form_)
      return false;
    // A key travels from the focused control to its parents: look at it once, at the start.
    QWidget *focus = QApplication::focusWidget();
    // The expected receiver is the focused control if it belongs to this form, else the form
    // itself. With the result list focused, the key counts when it arrives at the list. If the
    // list ignores it and it moves on to the list's parent, that widget is not the expected one
    // and the key is not reported again.
    if (widget != (focus != nullptr && focus->window() == form_ ? focus : form_))
      return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    form_->FormKeyDown(key->key(), key->modifiers());
    return false;
  }

private:
  // Not owned: the form is this object's parent.
  T_mainForm *form_;
};

} // namespace

// Builds the controls first, then connects and places them, then makes the window the engine's
// host, and fills in the contents last. The steps depend on each other through member pointers
// that the Build methods set, so a method that uses a control has to come after the one that
// creates it.
T_mainForm::T_mainForm(std::vector<std::string> sources, bool include_system_drives,
                       QWidget *parent)
    : QMainWindow(parent), sources_(std::move(sources)),
      include_system_drives_(include_system_drives) {
  setObjectName(QStringLiteral("_mainForm"));
  resize(kClientWidth, kClientHeight);
  // The images are loaded before any control is built, because BuildLeftColumn takes icons out of
  // folder_images_ and type_images_ by index.
  check_images_ = CheckMarkImages();
  folder_images_ = FolderImages(*style());
  // The bound is inclusive, which gives one picture more than there are type groups. Picture 0
  // goes to the root of the types tree, and picture 1 also marks the types panel.
  for (int image = 0; image <= static_cast<int>(kTypeGroupCount); ++image)
    type_images_.push_back(TypeImage(*style(), image));

  auto *central = new QWidget(this);
  auto *layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // BuildToolbar returns nothing but sets PanelTop, so it has to run before the next line adds
  // that widget.
  BuildToolbar();
  layout->addWidget(PanelTop);
  auto *body = new QSplitter(Qt::Horizontal, central);
  body->setObjectName(QStringLiteral("BodySplitter"));
  // A column can be dragged down to its minimum width but not closed altogether.
  body->setChildrenCollapsible(false);
  body->addWidget(BuildLeftColumn());
  auto *right = new QWidget(body);
  auto *right_layout = new QHBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->setSpacing(0);
  right_layout->addWidget(BuildLanguageColumn());
  right_layout->addWidget(BuildCentre(), 1);
  body->addWidget(right);
  // Width gained by enlarging the window goes to the right part, and the left column keeps its
  // own.
  body->setStretchFactor(1, 1);
  // At the design size this is 244 px on the left and 943 - 244 = 699 on the right.
  body->setSizes({kLeftColumnWidth, kClientWidth - kLeftColumnWidth});
  layout->addWidget(body, 1);
  setCentralWidget(central);
  BuildStatusBar();
  // The rules find their widgets by object name, so renaming one of these objects loses its
  // colours without any error.
  setStyleSheet(QStringLiteral(
      "#PanelTop { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbfcfe,"
      " stop:1 #e3e9f2); border-bottom: 1px solid #b7c3d4; }"
      "#PanelFilesHeader, #HTMLabelStatus, #HTMLabelLangs { background: qlineargradient(x1:0,"
      " y1:0, x2:0, y2:1, stop:0 #5b7fb5, stop:1 #3d5f94); }"
      "#FastSearchSection { background: #e3e9f2; color: #1c3d6e; font-weight: bold;"
      " padding: 3px 6px; border-bottom: 1px solid #b7c3d4; }"
      "#SelectFolderPanel { background: #f3f5f9; border-top: 1px solid #c8d0dc; }"));

  // WatchControls uses the result list and the trees directly, so it needs the whole centre and
  // left column in place.
  WatchControls();
  ConnectCommands();
  CentreOnScreen();
  DriveHTMLTreeview->setFocus();
  // The former host is kept so that the destructor can put it back. FormCreate follows, so the
  // drives are drawn with this window already acting as host.
  previous_host_ = SetHost(this);
  FormCreate();
}

// Restores the host found at construction. With several windows this works out if they are
// destroyed in the reverse order of their creation. The global pointer is cleared only if it still
// names this window, so a newer one stays registered.
T_mainForm::~T_mainForm() {
  SetHost(previous_host_);
  if (_mainForm == this)
    _mainForm = nullptr;
}

// Moves the window to the middle of the primary screen. Without a screen it stays where it is.
void T_mainForm::CentreOnScreen() {
  const QScreen *screen = QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return;
  // The available area leaves out space taken by task bars and docks, and it need not start at 0,
  // 0.
  const QRect area = screen->availableGeometry();
  // Once shown, the window's frame is known and is what is centred.
  QRect place(QPoint(0, 0), frameGeometry().size());
  // On a free area of 1920 x 1040 at 0, 0 a frame of 943 x 587 lands at 488, 226. A frame 1200
  // high would get a top of -80, which the limit below turns into 0.
  place.moveCenter(area.center());
  // A window larger than the screen keeps its title bar and left edge on it.
  move(std::max(place.left(), area.left()), std::max(place.top(), area.top()));
}

// Sets the starting state once all controls exist: the drives panel is the one offered, and the
// drive list is filled.
void T_mainForm::FormCreate() {
  TableBufferSectors = 2;
  ReaderBufferSectors = 64;
  // The folder and type panels were added by BuildLeftColumn and stay in the bar. Just their tabs
  // are hidden here.
  AdvNavBarLeft->SetTabVisible(kTypesPanel, false);
  AdvNavBarLeft->SetTabVisible(kFoldersPanel, false);
  // The pictures go to the model before drives are drawn, and this needs the ListModel that
  // BuildResultList creates.
  ListModel->SetCheckImages(check_images_[0], check_images_[1]);
  setAcceptDrops(true);
  draw_drives();
  // Clearing comes after draw_drives, so any text that step put into the memo does not stay.
  AdvMemo->clear();
}

// Routes events of these controls through the window's own eventFilter. In a scrolling view, mouse
// and drop events arrive at the viewport and keys at the view itself, which is why the result list
// is named twice.
void T_mainForm::WatchControls() {
  for (QObject *control : std::initializer_list<QObject *>{AdvListView, AdvListView->viewport(),
                                                           DriveHTMLTreeview->viewport(),
                                                           FolderHTMLTreeView, TypesTreeView})
    control->installEventFilter(this);
  // The key preview sits on the application rather than on single controls, so controls added
  // later are covered too.
  qApp->installEventFilter(new KeyPreview(this));
}

// ---- Layout -------------------------------------------------------------------------------

void T_mainForm::BuildToolbar() {
  // The toolbar has no layout: its children get fixed positions from LayoutToolbarButtons,
  // CreateBanner and FormResize. Captions start with the design language and are replaced by
  // ApplyLanguage.
  PanelTop = new QWidget(this);
  PanelTop->setObjectName(QStringLiteral("PanelTop"));
  PanelTop->setAttribute(Qt::WA_StyledBackground, true);
  PanelTop->setFixedHeight(kToolbarHeight);
  StartAdvToolButton =
      MakeToolButton(PanelTop, QStringLiteral("StartAdvToolButton"), DesignText(msg::kStartScan),
                     QStyle::SP_FileDialogContentsView);
  UndeleteAdvToolButton =
      MakeToolButton(PanelTop, QStringLiteral("UndeleteAdvToolButton"),
                     DesignText(msg::kStartUndelete), QStyle::SP_DialogSaveButton);
  // Undelete starts disabled, as there are no results yet.
  UndeleteAdvToolButton->setEnabled(false);
  FilterAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("FilterAdvToolButton"),
                                       DesignText(msg::kFilter), QStyle::SP_FileDialogDetailedView);
  UpdateAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("UpdateAdvToolButton"),
                                       DesignText(msg::kUpdate), QStyle::SP_BrowserReload);
  HelpAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("HelpAdvToolButton"),
                                     DesignText(msg::kHelp), QStyle::SP_DialogHelpButton);
  CleanAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("CleanAdvToolButton"),
                                      DesignText(msg::kCleanDrive), QStyle::SP_TrashIcon);
  // Clean and Wipe begin hidden. LayoutToolbarButtons gives both the same place, so at most one of
  // them can usefully show at a time.
  CleanAdvToolButton->hide();
  WipeAdvToolButton = MakeToolButton(PanelTop, QStringLiteral("WipeAdvToolButton"),
                                     DesignText(msg::kStartWipe), QStyle::SP_DialogDiscardButton);
  WipeAdvToolButton->hide();
  connect(UpdateAdvToolButton, &QToolButton::clicked, this, &T_mainForm::UpdateAdvToolButtonClick);
  connect(HelpAdvToolButton, &QToolButton::clicked, this, &T_mainForm::HelpAdvToolButtonClick);
  connect(CleanAdvToolButton, &QToolButton::clicked, this, &T_mainForm::CleanAdvToolButtonClick);

  AdRotator = CreateBanner(PanelTop);
  SpeedButton1 = new QToolButton(PanelTop);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setArrowType(Qt::UpArrow);
  SpeedButton2 = new QToolButton(PanelTop);
  SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
  SpeedButton2->setArrowType(Qt::DownArrow);
  // The two arrows are 26 / 2 = 13 px high each, so that one above the other they fill the height
  // of the toolbar.
  for (QToolButton *arrow : {SpeedButton1, SpeedButton2}) {
    arrow->setAutoRaise(true);
    arrow->setFixedSize(kArrowWidth, kToolbarHeight / 2);
  }
  // Both calls come at the end because they position children of the bar, which have to exist by
  // then.
  LayoutToolbarButtons();
  FormResize();
}

// Creates the banner at its narrow-window place. It runs from 604 to 604 + 322 = 926, which is
// where kNarrowArrowLeft puts the arrows.
TAdRotator *T_mainForm::CreateBanner(QWidget *toolbar) {
  auto *banner = new TAdRotator(toolbar);
  banner->setObjectName(QStringLiteral("AdRotator"));
  banner->setGeometry(kNarrowBannerLeft, 0, kBannerWidth, kToolbarHeight);
  return banner;
}

// Sets the buttons in a row, each as wide as its caption and icon ask for. It has to run again
// whenever a caption changes, as ApplyLanguage does.
void T_mainForm::LayoutToolbarButtons() {
  int left = 2;
  for (QToolButton *button : {StartAdvToolButton, UndeleteAdvToolButton, FilterAdvToolButton,
                              UpdateAdvToolButton, HelpAdvToolButton}) {
    // The first button stands at 2. If it is 80 px wide, the next starts at 2 + 80 + 1 = 83. One
    // pixel stays free above and below, so a button is 26 - 2 = 24 high.
    button->setGeometry(left, 1, button->sizeHint().width(), kToolbarHeight - 2);
    left += button->width() + 1;
  }
  // The Clean Disk and Wipe buttons share one place.
  for (QToolButton *button : {CleanAdvToolButton, WipeAdvToolButton})
    button->setGeometry(left, 1, button->sizeHint().width(), kToolbarHeight - 2);
}

// Builds the navigation bar with its three panels: folders, types and drives. The images must be
// loaded before, since the panels and roots take their icons from them.
QWidget *T_mainForm::BuildLeftColumn() {
  PanelLeft = new QWidget(this);
  PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
  // The body splitter does not let its parts collapse, so 160 px is the narrowest the user can
  // drag this column.
  PanelLeft->setMinimumWidth(160);
  auto *layout = new QVBoxLayout(PanelLeft);
  layout->setContentsMargins(2, 2, 0, 2);
  AdvNavBarLeft = new NavBar(PanelLeft);
  AdvNavBarLeft->setObjectName(QStringLiteral("AdvNavBarLeft"));
  layout->addWidget(AdvNavBarLeft);

  FolderHTMLTreeView = BuildTree(QStringLiteral("FolderHTMLTreeView"));
  // The folder tree is itself the panel: both members point to one widget, as do the two for the
  // types tree. Only the drives panel is a container with several controls.
  AdvNavBarPanelFilesTree = FolderHTMLTreeView;
  TypesTreeView = BuildTree(QStringLiteral("TypesTreeView"));
  AdvNavBarPanelFilesExt = TypesTreeView;
  AdvNavBarPanelDrives = BuildDrivesPanel();
  // The order of the AddPanel calls matters, because other code addresses the panels through
  // kFoldersPanel, kTypesPanel and kDrivesPanel. Check those constants before moving a call.
  AdvNavBarLeft->AddPanel(AdvNavBarPanelFilesTree, DesignText(msg::kFolders),
                          style()->standardIcon(QStyle::SP_DirIcon),
                          QStringLiteral("AdvNavBarPanelFilesTreeTab"));
  AdvNavBarLeft->AddPanel(AdvNavBarPanelFilesExt, DesignText(msg::kTypes), type_images_[1],
                          QStringLiteral("AdvNavBarPanelFilesExtTab"));
  AdvNavBarLeft->AddPanel(AdvNavBarPanelDrives, DesignText(msg::kDrives), folder_images_[1],
                          QStringLiteral("AdvNavBarPanelDrivesTab"));
  // The first panel is chosen before panelActivated is connected, so the slot does not run in a
  // half-built window.
  AdvNavBarLeft->SetActivePanel(kDrivesPanel);
  connect(AdvNavBarLeft, &NavBar::panelActivated, this, &T_mainForm::AdvNavBarLeftPanelActivate);

  // The roots are added ahead of the connections below, so their arrival calls no change handler.
  // The folder root is remembered in a member, while the types root is reached as top-level item
  // 0.
  folder_root_ = AddRoot(FolderHTMLTreeView, folder_images_[0]);
  AddRoot(TypesTreeView, type_images_[0]);
  // The signal also passes the previous node, which the lambda leaves out. The node is null when
  // the tree loses its current item, for example when it is cleared.
  connect(FolderHTMLTreeView, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem *node) { FolderHTMLTreeviewChange(node); });
  connect(TypesTreeView, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem *node) { TypesTreeViewChange(node); });
  return PanelLeft;
}

// Common setup of the folder and types trees: one column without a header, small icons, one
// selected node and no editing. The drive tree is set up separately in BuildDrivesPanel.
QTreeWidget *T_mainForm::BuildTree(const QString &name) {
  auto *tree = new QTreeWidget(this);
  tree->setObjectName(name);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  tree->setIconSize(QSize(16, 16));
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return tree;
}

// Passing the tree to the constructor adds the node as a top-level item, so it becomes the item 0
// that ApplyLanguage later gives a new text. The kind role lets handlers tell the root from drive,
// folder and type nodes without looking at the text.
QTreeWidgetItem *T_mainForm::AddRoot(QTreeWidget *tree, const QIcon &icon) {
  auto *root = new SortedItem(tree, QStringList{Text(msg::kMyComputer)});
  root->setIcon(0, icon);
  root->setData(0, kNodeKindRole, kRootNode);
  return root;
}

// Stacks the drives panel from top to bottom: heading, tree with its Refresh button, deep scan
// box, administrator button and two links. It also builds the tree's context menu. The tree's row
// has the stretch, so the other rows keep their height.
QWidget *T_mainForm::BuildDrivesPanel() {
  auto *panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("AdvNavBarPanelDrives"));
  auto *layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 4);
  layout->setSpacing(4);
  // No text is set here, because the caption contains the number of drives. ApplyLanguage composes
  // it.
  FastSearchSection = new QLabel(panel);
  FastSearchSection->setObjectName(QStringLiteral("FastSearchSection"));
  layout->addWidget(FastSearchSection);

  // The tree stretches up to the Refresh button, which stands 5 px from the right edge.
  auto *row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 5, 0);
  row->setSpacing(0);
  DriveHTMLTreeview = new QTreeWidget(panel);
  DriveHTMLTreeview->setObjectName(QStringLiteral("DriveHTMLTreeview"));
  DriveHTMLTreeview->setHeaderHidden(true);
  // The pictures of drive nodes are 32 px wide, twice the width used in the other trees.
  DriveHTMLTreeview->setIconSize(QSize(32, 16));
  DriveHTMLTreeview->setRootIsDecorated(false);
  // With this policy Qt emits customContextMenuRequested instead of handling the click itself. The
  // lambda at the end of this method answers it.
  DriveHTMLTreeview->setContextMenuPolicy(Qt::CustomContextMenu);
  row->addWidget(DriveHTMLTreeview, 1);
  auto *buttons = new QVBoxLayout;
  RefreshAdvRepeatButton = new QToolButton(panel);
  RefreshAdvRepeatButton->setObjectName(QStringLiteral("RefreshAdvRepeatButton"));
  RefreshAdvRepeatButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  RefreshAdvRepeatButton->setToolTip(DesignText(msg::kRefreshList));
  RefreshAdvRepeatButton->setAutoRaise(true);
  buttons->addWidget(RefreshAdvRepeatButton);
  // The stretch below the button holds it at the top, level with the first line of the tree.
  buttons->addStretch(1);
  row->addLayout(buttons);
  layout->addLayout(row, 1);
  // A deep scan reads each checked drive whole after its normal scan.
  DeepScanCheckBox = new QCheckBox(DesignText(msg::kDeepScan), panel);
  DeepScanCheckBox->setObjectName(QStringLiteral("DeepScanCheckBox"));
  DeepScanCheckBox->setContentsMargins(6, 0, 0, 0);
  layout->addWidget(DeepScanCheckBox);

  // Shown while the list holds devices this window may not read.
  RunAsAdministratorButton = new QPushButton(panel);
  RunAsAdministratorButton->setObjectName(QStringLiteral("RunAsAdministratorButton"));
  RunAsAdministratorButton->setText(DesignText(msg::kRunAsAdministrator));
  RunAsAdministratorButton->setToolTip(DesignText(msg::kLockedDevicesHint));
  RunAsAdministratorButton->setVisible(false);
  layout->addWidget(RunAsAdministratorButton);

  // The two links carry the same bare target, so each is connected to a slot of its own below.
  SiteLabel = MakeLink(panel, QStringLiteral("SiteLabel"), QString::fromLatin1(kSiteUrl));
  Label3 = MakeLink(panel, QStringLiteral("Label3"),
                    QStringLiteral("mailto:") + QString::fromLatin1(kSupportMail));
  for (QLabel *link : {SiteLabel, Label3}) {
    link->setContentsMargins(6, 0, 0, 0);
    layout->addWidget(link);
  }

  DrivesAdvPopupMenu = new QMenu(this);
  DrivesAdvPopupMenu->setObjectName(QStringLiteral("DrivesAdvPopupMenu"));
  MenuItem3 = MakeAction(DrivesAdvPopupMenu, QStringLiteral("MenuItem3"),
                         DesignText(msg::kSelectAllDrives));
  MenuItem4 = MakeAction(DrivesAdvPopupMenu, QStringLiteral("MenuItem4"),
                         DesignText(msg::kUnselectAllDrives));
  MenuItem5 =
      MakeAction(DrivesAdvPopupMenu, QStringLiteral("MenuItem5"), DesignText(msg::kReverseDrives));
  // This separator stays visible and needs no member, unlike AdminSeparator2, which is kept so
  // that it can be hidden.
  MakeSeparator(DrivesAdvPopupMenu, QStringLiteral("AddImageSeparator"));
  AddImage1 =
      MakeAction(DrivesAdvPopupMenu, QStringLiteral("AddImage1"), DesignText(msg::kAddImage));
  CreateImage1 =
      MakeAction(DrivesAdvPopupMenu, QStringLiteral("CreateImage1"), DesignText(msg::kCreateImage));
  AdminSeparator2 = MakeSeparator(DrivesAdvPopupMenu, QStringLiteral("AdminSeparator2"));
  // The caption is a literal rather than a message, so ApplyLanguage leaves it as it is.
  Read1stSector = MakeAction(DrivesAdvPopupMenu, QStringLiteral("Read1stSector"),
                             QStringLiteral("Read 1st Sector"));
  AdminSeparator2->setVisible(false);
  Read1stSector->setVisible(false);
  CleanDisk1 =
      MakeAction(DrivesAdvPopupMenu, QStringLiteral("CleanDisk1"), DesignText(msg::kCleanDrive));
  CleanDisk1->setVisible(false);

  connect(RefreshAdvRepeatButton, &QToolButton::clicked, this,
          &T_mainForm::RefreshAdvRepeatButtonClick);
  connect(RunAsAdministratorButton, &QPushButton::clicked, this,
          &T_mainForm::RunAsAdministratorClick);
  // The clicked signal reports the user's action alone. A setChecked call from code does not reach
  // the slot.
  connect(DeepScanCheckBox, &QCheckBox::clicked, this, &T_mainForm::DeepScanCheckBoxClick);
  connect(SiteLabel, &QLabel::linkActivated, this, &T_mainForm::SiteLabelClick);
  connect(Label3, &QLabel::linkActivated, this, &T_mainForm::Label3Click);
  connect(MenuItem3, &QAction::triggered, this, &T_mainForm::MenuItem3Click);
  connect(MenuItem4, &QAction::triggered, this, &T_mainForm::MenuItem4Click);
  connect(MenuItem5, &QAction::triggered, this, &T_mainForm::MenuItem5Click);
  connect(AddImage1, &QAction::triggered, this, &T_mainForm::AddImageClick);
  connect(CreateImage1, &QAction::triggered, this, &T_mainForm::CreateImageClick);
  // The menu entry and the toolbar's Clean button lead to the same slot, so a change there affects
  // both.
  connect(CleanDisk1, &QAction::triggered, this, &T_mainForm::CleanAdvToolButtonClick);
  // The position arrives in viewport coordinates, so it is mapped through the viewport and not
  // through the tree. popup() returns at once, without waiting for a choice.
  connect(DriveHTMLTreeview, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
    DrivesAdvPopupMenu->popup(DriveHTMLTreeview->viewport()->mapToGlobal(at));
  });
  return panel;
}

// Puts the flags in a scroll area without visible bars. A long list of languages can then be
// taller than the window without forcing the window to grow.
QWidget *T_mainForm::BuildLanguageColumn() {
  PanelCenterLang = new QScrollArea(this);
  PanelCenterLang->setObjectName(QStringLiteral("PanelCenterLang"));
  PanelCenterLang->setFixedWidth(kLanguageColumnWidth);
  PanelCenterLang->setFrameShape(QFrame::NoFrame);
  PanelCenterLang->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  PanelCenterLang->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The inner column follows the size of the scroll area, so its header fills the full 35 px.
  PanelCenterLang->setWidgetResizable(true);
  auto *column = new QWidget(PanelCenterLang);
  auto *layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  HTMLabelLangs = new HtmlLabel(column);
  HTMLabelLangs->setObjectName(QStringLiteral("HTMLabelLangs"));
  // The English caption at the standard size is a start value. ApplyLanguage replaces it with one
  // shrunk to fit.
  HTMLabelLangs->setHtml(HtmlSpaces(1) + HeaderHtml(DesignText(msg::kLanguages), true));
  HTMLabelLangs->setFixedHeight(22);
  layout->addWidget(HTMLabelLangs);
  // Buttons are appended to LanguageButtons in table order. ApplyLanguage and
  // ConnectLanguageButtons match them to the languages by index, so no row may be skipped here.
  for (const LanguageInfo &language : Languages()) {
    auto *button = new QToolButton(column);
    // The name is passed with its length, so it need not end in a null character.
    button->setObjectName(
        QString::fromUtf8(language.button.data(), static_cast<qsizetype>(language.button.size())));
    const QPixmap flag = FlagImage(language.flag);
    // A language without a flag picture shows the first two letters of its code in capitals: "de"
    // would become "DE". The code must therefore have at least two bytes.
    if (flag.isNull()) {
      button->setText(QString::fromUtf8(language.code.data(), 2).toUpper());
    } else {
      button->setIcon(QIcon(flag));
      button->setIconSize(flag.size());
    }
    button->setToolTip(QString::fromStdString(LangTextFrom(language.base, msg::kLanguageName)));
    button->setAutoRaise(true);
    button->setFixedSize(kLanguageColumnWidth - 2, 19);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    LanguageButtons.push_back(button);
  }
  layout->addStretch(1);
  // The scroll area takes ownership of the column, and with it of the buttons.
  PanelCenterLang->setWidget(column);
  return PanelCenterLang;
}

// Splits the centre into an upper part, with header, list and destination bar, and a lower part
// with the preview. The user can move the border between them.
QWidget *T_mainForm::BuildCentre() {
  auto *centre = new QSplitter(Qt::Vertical, this);
  centre->setObjectName(QStringLiteral("CentreSplitter"));
  centre->setChildrenCollapsible(false);
  auto *upper = new QWidget(centre);
  auto *layout = new QVBoxLayout(upper);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(BuildFilesHeader());
  // BuildResultList sets AdvListView instead of returning it, so it has to run before the next
  // line.
  BuildResultList();
  layout->addWidget(AdvListView, 1);
  layout->addWidget(BuildDestinationBar());
  centre->addWidget(upper);
  centre->addWidget(BuildBottom());
  // Extra height goes to the file list, while the preview keeps the height it has.
  centre->setStretchFactor(0, 1);
  centre->setStretchFactor(1, 0);
  // The lower part asks for 80 px of panel plus the 22 px status header, 102 in all. Together with
  // 587 that is more than the window offers, so the splitter scales the values to the real height.
  centre->setSizes({kClientHeight, kBottomPanelHeight + 22});
  return centre;
}

QWidget *T_mainForm::BuildFilesHeader() {
  PanelFilesHeader = new QWidget(this);
  PanelFilesHeader->setObjectName(QStringLiteral("PanelFilesHeader"));
  // A plain widget needs this attribute to paint the background that the style sheet gives it.
  PanelFilesHeader->setAttribute(Qt::WA_StyledBackground, true);
  // The sort combo is right-aligned 5 px from the edge, its label 5 px left of it.
  auto *layout = new QHBoxLayout(PanelFilesHeader);
  layout->setContentsMargins(0, 2, 5, 2);
  layout->setSpacing(5);
  HTMLabelFiles = new HtmlLabel(PanelFilesHeader);
  HTMLabelFiles->setObjectName(QStringLiteral("HTMLabelFiles"));
  HTMLabelFiles->setHtml(HtmlSpaces(4) + HeaderHtml(DesignText(msg::kFilesHeader), true));
  layout->addWidget(HTMLabelFiles);
  layout->addStretch(1);
  SortByHTMLabel = new QLabel(DesignText(msg::kSortBy), PanelFilesHeader);
  SortByHTMLabel->setObjectName(QStringLiteral("SortByHTMLabel"));
  SortByHTMLabel->setStyleSheet(QStringLiteral("color: white;"));
  layout->addWidget(SortByHTMLabel);
  SortByALComboBox = new QComboBox(PanelFilesHeader);
  SortByALComboBox->setObjectName(QStringLiteral("SortByALComboBox"));
  // The ids from kSortNone to kColumnModified have to be consecutive. ApplyLanguage later rewrites
  // entries 0 to 6, so adding an entry means changing the count there too.
  for (int index = msg::kSortNone; index <= msg::kColumnModified; ++index)
    SortByALComboBox->addItem(DesignText(index));
  SortByALComboBox->setEnabled(false);
  SortByALComboBox->setMinimumWidth(120);
  layout->addWidget(SortByALComboBox);
  return PanelFilesHeader;
}

// Creates the list, its model and its context menu, leaving them in members. The model must be set
// before the selection signal is connected, and the column widths set here are first values that
// FitTexts raises for other languages.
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
  QHeaderView *rows = AdvListView->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // All rows share one fixed height taken from the font: 16 px of text gives rows of 21. With
  // fixed heights the view need not measure rows, which counts in a long list.
  rows->setDefaultSectionSize(AdvListView->fontMetrics().height() + 5);
  QHeaderView *columns = AdvListView->horizontalHeader();
  columns->setHighlightSections(false);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  columns->setStretchLastSection(true);
  // Columns keep their design widths unless the theme's font needs more for their texts.
  const QFontMetrics metrics = AdvListView->fontMetrics();
  // "Overwritten" serves as the sample for the design language. FitTexts measures the whole range
  // of status texts instead.
  const int status_width = metrics.horizontalAdvance(QStringLiteral("Overwritten")) + 14;
  const int date_width = metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + 14;
  // The column number indexes kColumnWidths, so kColumnCount must not exceed its seven entries.
  for (int column = 0; column < ResultModel::kColumnCount; ++column) {
    int width = kColumnWidths[column];
    // Column 2 holds the status and is 70 px by design. If the sample measures 66, then 66 + 14 =
    // 80 wins. Columns 4 and 5 hold dates and are treated the same way.
    if (column == 2)
      width = std::max(width, status_width);
    if (column == 4 || column == 5)
      width = std::max(width, date_width);
    columns->resizeSection(column, width);
  }

  AdvPopupMenu = new QMenu(this);
  AdvPopupMenu->setObjectName(QStringLiteral("AdvPopupMenu"));
  UndeleteSelected1 =
      MakeAction(AdvPopupMenu, QStringLiteral("UndeleteSelected1"), DesignText(msg::kMenuUndelete));
  // Undelete and Wipe start disabled, as the list is still empty.
  UndeleteSelected1->setEnabled(false);
  N1 = MakeSeparator(AdvPopupMenu, QStringLiteral("N1"));
  WipeSelected1 =
      MakeAction(AdvPopupMenu, QStringLiteral("WipeSelected1"), DesignText(msg::kMenuWipe));
  WipeSelected1->setEnabled(false);
  N2 = MakeSeparator(AdvPopupMenu, QStringLiteral("N2"));
  SelectAll1 =
      MakeAction(AdvPopupMenu, QStringLiteral("SelectAll1"), DesignText(msg::kSelectAllFiles));
  UnselectAll1 =
      MakeAction(AdvPopupMenu, QStringLiteral("UnselectAll1"), DesignText(msg::kUnselectAllFiles));
  ReverseSelection1 =
      MakeAction(AdvPopupMenu, QStringLiteral("ReverseSelection1"), DesignText(msg::kReverseFiles));
  AdminSeparator = MakeSeparator(AdvPopupMenu, QStringLiteral("AdminSeparator"));
  ReadMFT =
      MakeAction(AdvPopupMenu, QStringLiteral("ReadMFT"), QStringLiteral("Read selected MFT"));
  // Each separator is hidden along with its entry: N2 follows Wipe, and AdminSeparator precedes
  // ReadMFT. Showing an entry later does not bring back its separator, which needs its own
  // setVisible.
  for (QAction *hidden : {WipeSelected1, N2, AdminSeparator, ReadMFT})
    hidden->setVisible(false);

  connect(SelectAll1, &QAction::triggered, this, &T_mainForm::SelectAll1Click);
  connect(UnselectAll1, &QAction::triggered, this, &T_mainForm::UnselectAll1Click);
  connect(ReverseSelection1, &QAction::triggered, this, &T_mainForm::ReverseSelection1Click);
  connect(AdvListView, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
    AdvPopupMenu->popup(AdvListView->viewport()->mapToGlobal(at));
  });
  // The selection model came into being with setModel above. Another setModel call would create a
  // new one, and this connection would not carry over.
  connect(AdvListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &T_mainForm::AdvListViewSelectItem);
}

QWidget *T_mainForm::BuildDestinationBar() {
  SelectFolderPanel = new QWidget(this);
  SelectFolderPanel->setObjectName(QStringLiteral("SelectFolderPanel"));
  SelectFolderPanel->setAttribute(Qt::WA_StyledBackground, true);
  SelectFolderPanel->setFixedHeight(kDestinationBarHeight);
  // Two groups: the box with the total, and the destination with its field. They stand side by
  // side; a language whose texts do not fit in one row puts them one above the other
  // (FitDestinationBar). The folder field stretches; the "Open ..." link stands 15 px from the
  // right edge, 5 px right of the field.
  auto *layout = new QBoxLayout(QBoxLayout::LeftToRight, SelectFolderPanel);
  // FitDestinationBar works with the same distances: it reads the margins from the layout but has
  // the gaps of 10 and 5 px written out. Change both places together.
  layout->setContentsMargins(6, 0, 15, 0);
  layout->setSpacing(10);
  auto *marks = new QHBoxLayout;
  marks->setSpacing(5);
  KeepFolderHTMLCheckBox = new QCheckBox(DesignText(msg::kKeepFolders), SelectFolderPanel);
  KeepFolderHTMLCheckBox->setObjectName(QStringLiteral("KeepFolderHTMLCheckBox"));
  marks->addWidget(KeepFolderHTMLCheckBox);
  TotalFilesizeHTMLStaticText = new HtmlLabel(SelectFolderPanel);
  TotalFilesizeHTMLStaticText->setObjectName(QStringLiteral("TotalFilesizeHTMLStaticText"));
  // The total starts hidden, and while it is, FitDestinationBar leaves its width out of the sum.
  TotalFilesizeHTMLStaticText->hide();
  marks->addWidget(TotalFilesizeHTMLStaticText);
  // The stretch holds the box and the total at the left when the group has a whole row to itself.
  marks->addStretch(1);
  layout->addLayout(marks);
  auto *destination = new QHBoxLayout;
  destination->setSpacing(5);
  UndelHTMLStaticText = new QLabel(DesignText(msg::kUndeleteTo), SelectFolderPanel);
  UndelHTMLStaticText->setObjectName(QStringLiteral("UndelHTMLStaticText"));
  destination->addWidget(UndelHTMLStaticText);
  auto *field = new QHBoxLayout;
  field->setSpacing(0);
  SaveAdvDirectoryEdit = new QLineEdit(SelectFolderPanel);
  SaveAdvDirectoryEdit->setObjectName(QStringLiteral("SaveAdvDirectoryEdit"));
  // The user cannot type a path, so the folder is chosen with the button beside the field.
  SaveAdvDirectoryEdit->setReadOnly(true);
  // These 120 px are also what FitDestinationBar counts for the field when it tests whether one
  // row is enough.
  SaveAdvDirectoryEdit->setMinimumWidth(120);
  field->addWidget(SaveAdvDirectoryEdit, 1);
  SaveAdvDirectoryEditButton = new QToolButton(SelectFolderPanel);
  SaveAdvDirectoryEditButton->setObjectName(QStringLiteral("SaveAdvDirectoryEditButton"));
  SaveAdvDirectoryEditButton->setText(QStringLiteral("..."));
  field->addWidget(SaveAdvDirectoryEditButton);
  destination->addLayout(field, 1);
  OpenLabel =
      MakeLink(SelectFolderPanel, QStringLiteral("OpenLabel"), DesignText(msg::kOpenFolder));
  destination->addWidget(OpenLabel);
  // The destination group has the stretch, so in one row it takes the spare width and passes it on
  // to the folder field.
  layout->addLayout(destination, 1);
  // Captions keep their full width; only the folder field gives way.
  for (QWidget *caption : std::initializer_list<QWidget *>{
           KeepFolderHTMLCheckBox, TotalFilesizeHTMLStaticText, UndelHTMLStaticText, OpenLabel})
    caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

  connect(KeepFolderHTMLCheckBox, &QCheckBox::clicked, this,
          &T_mainForm::KeepFolderHTMLCheckBoxClick);
  // Unlike textEdited, textChanged also fires when code sets the text, so the slot learns of
  // folders put in by the browse button.
  connect(SaveAdvDirectoryEdit, &QLineEdit::textChanged, this,
          &T_mainForm::SaveAdvDirectoryEditChange);
  connect(SaveAdvDirectoryEditButton, &QToolButton::clicked, this,
          &T_mainForm::SaveAdvDirectoryEditBrowse);
  connect(OpenLabel, &QLabel::linkActivated, this, &T_mainForm::OpenLabelClick);
  return SelectFolderPanel;
}

// Builds the preview area: a status header of fixed height above a panel holding a message label
// and the text memo. The header's 22 px are counted again in BuildCentre's sizes.
QWidget *T_mainForm::BuildBottom() {
  auto *bottom = new QWidget(this);
  auto *layout = new QVBoxLayout(bottom);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  HTMLabelStatus = new HtmlLabel(bottom);
  HTMLabelStatus->setObjectName(QStringLiteral("HTMLabelStatus"));
  HTMLabelStatus->setFixedHeight(22);
  layout->addWidget(HTMLabelStatus);
  PanelBottom = new QWidget(bottom);
  PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
  PanelBottom->setMinimumHeight(kBottomPanelHeight);
  auto *panel = new QVBoxLayout(PanelBottom);
  panel->setContentsMargins(0, 0, 0, 0);
  PreviewStatusHTMLabel = new HtmlLabel(PanelBottom);
  PreviewStatusHTMLabel->setObjectName(QStringLiteral("PreviewStatusHTMLabel"));
  PreviewStatusHTMLabel->setAlignment(Qt::AlignCenter);
  PreviewStatusHTMLabel->setHtml(QStringLiteral(" "));
  // The message label shares the panel with the memo and starts hidden, so the memo has all the
  // room.
  PreviewStatusHTMLabel->hide();
  panel->addWidget(PreviewStatusHTMLabel);
  AdvMemo = new QPlainTextEdit(PanelBottom);
  AdvMemo->setObjectName(QStringLiteral("AdvMemo"));
  AdvMemo->setReadOnly(true);
  AdvMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Lines are not wrapped, so each line of the preview stays one line and a long one is reached by
  // scrolling sideways.
  AdvMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  panel->addWidget(AdvMemo);
  layout->addWidget(PanelBottom, 1);
  SetStatusHeader(true);
  return bottom;
}

// Lays out six places from left to right: labels at 0, 1, 2 and 5, the progress bar at 3 and the
// Stop button at 4. Permanent widgets are used because a temporary status message does not cover
// them.
void T_mainForm::BuildStatusBar() {
  QStatusBar *bar = statusBar();
  bar->setObjectName(QStringLiteral("MainStatusBar"));
  bar->setSizeGripEnabled(false);
  // StatusPanels gets no label for places 3 and 4, so code that walks through the panels has to
  // leave those two out.
  for (int panel = 0; panel < 6; ++panel) {
    if (panel == 3) {
      // The progress bar counts in percent. It alone has a stretch, so it takes up the width the
      // fixed panels leave.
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
      StopButton->setToolTip(DesignText(msg::kStop));
      StopButton->setAutoRaise(true);
      StopButton->setFixedSize(kStatusPanelWidths[4], 18);
      // Stop is disabled until there is something to stop.
      StopButton->setEnabled(false);
      connect(StopButton, &QToolButton::clicked, this, &T_mainForm::StopButtonClick);
      bar->addPermanentWidget(StopButton);
    } else {
      auto *label = new QLabel(bar);
      label->setObjectName(QStringLiteral("StatusPanel") + QString::number(panel));
      // Design widths to begin with. FitTexts widens panels 0 to 2 where a language needs it, and
      // panel 5 keeps its 30 px.
      label->setFixedWidth(kStatusPanelWidths[panel]);
      label->setContentsMargins(4, 0, 4, 0);
      StatusPanels[panel] = label;
      bar->addPermanentWidget(label);
    }
  }
  // Set after the loop, when the label exists. The text matches the starting state, in which no
  // filter is on.
  StatusPanels[1]->setText(DesignText(msg::kFilterOff));
}

} // namespace vantrel
