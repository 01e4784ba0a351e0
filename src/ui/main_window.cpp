/*
 * Runs the player's main window. It builds the video panel, the skinned control bar and the
 * context menu, creates the player on the panel's native window, restores stored settings, and
 * then reacts to player messages, a 100 ms timer, keys, the mouse, the wheel and drops. Commands
 * that belong elsewhere go to the playlist, preview and dialog hooks; the constructor fills in
 * defaults for missing hooks and for missing tick, screen and terminate callbacks. failed_ mutes
 * most handlers once the player could not start. FOut switches between the normal layout and full
 * screen, where the bar floats as its own tool window. Menu items carry integer tags in their
 * data, and FindMenuItem looks them up by tag.
 */
#include "ui/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/common/time_format.h"
#include "playlist/file_sources.h"
#include "system/command_line.h"
#include "system/resume_positions.h"
#include "system/settings.h"
#include "ui/error_window.h"
#include "ui/skin/skin.h"
#include "ui/skin/skinned_widgets.h"

namespace tessaro {
namespace {

constexpr int kPanelHeight = 55;
constexpr int kB2Height = 12;
constexpr int kPlaylistWidth = 260;
constexpr int kCenterWidth = 264;
constexpr int kGaugeWidth = 60;
constexpr int kBarMargin = 8;
constexpr int kButtonGap = 4;
// How long the full-screen bar and cursor stay visible after the pointer last moved.
constexpr uint64_t kBarShowMs = 3000;
// One wheel notch, in the units of Qt's angleDelta.
constexpr int kWheelStep = 120;
// As long as the splitter waits for a network read.
constexpr int kProbeTimeoutMs = 15'000;

// Rounding to the nearest integer with halves to even, the rule of the size and volume figures.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// One decimal, halves to even, kept in single precision.
float RoundTenth(float v) { return std::nearbyint(v * 10.0f) / 10.0f; }

// Converts a TDateTime through kMsPerDay, rounded to the nearest millisecond.
int64_t MsOf(TDateTime days) { return std::llround(days * kMsPerDay); }

// xcb allocates its replies with malloc and leaves freeing them to the caller, so this deleter
// lets unique_ptr release them.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc): xcb replies
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// only_if_exists is 0, so the server creates the atom if it does not exist. A failed request gives
// XCB_ATOM_NONE, which SetAboveHint treats as failure.
xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Asks for `w` to be kept above the other windows, or no longer, through the window manager's
// _NET_WM_STATE_ABOVE state: on a mapped window by a message to the manager, on one about to be
// mapped by its _NET_WM_STATE property (the other states in it are kept). False off X11.
bool SetAboveHint(QWindow& w, bool above, bool mapped) {
  // When the application does not run on X11 there is no X11 native interface, so the function
  // returns false and the caller falls back to Qt's flag.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  const xcb_atom_t state = InternAtom(c, "_NET_WM_STATE");
  const xcb_atom_t aboveAtom = InternAtom(c, "_NET_WM_STATE_ABOVE");
  if (state == XCB_ATOM_NONE || aboveAtom == XCB_ATOM_NONE) return false;
  const auto win = static_cast<xcb_window_t>(w.winId());
  if (mapped) {
    // The query gives the root window, which is where a client message to the window manager has
    // to be sent with the substructure masks.
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, win), nullptr));
    if (!tree) return false;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = state;
    ev.data.data32[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    ev.data.data32[1] = aboveAtom;
    ev.data.data32[3] = 1;  // from an application
    xcb_send_event(c, 0, tree->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  } else {
    std::vector<xcb_atom_t> atoms;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, win, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
      // The value length is counted in bytes, so dividing by 4 gives the number of 32-bit atoms.
      atoms.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }
    // The atom is erased first, so it appears at most once when turning the state on and is gone
    // when turning it off.
    std::erase(atoms, aboveAtom);
    if (above) atoms.push_back(aboveAtom);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
  }
  // No reply is waited for, so the requests are flushed to go out now.
  xcb_flush(c);
  return true;
}

// Milliseconds on the steady clock. This is the default tickCount, which TVMouseMove and
// TimerTimer compare with lastmousemove.
uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

TfrmMain::TfrmMain(TMainWindowOptions options, TWindowHooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)) {
  // Each missing callback or hook gets a default here, so the rest of the class calls them without
  // checking for null.
  if (!options_.tickCount) options_.tickCount = SteadyMs;
  if (!options_.primaryScreen)
    options_.primaryScreen = [] {
      const QScreen* s = QGuiApplication::primaryScreen();
      // Falls back to 1920 x 1080 at the origin when there is no primary screen.
      return s ? s->geometry() : QRect(0, 0, 1920, 1080);
    };
  if (!options_.terminate)
    options_.terminate = [] {
      // Queued, so it also ends a loop that has not started yet.
      QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    };
  if (!hooks_.playlist) hooks_.playlist = std::make_unique<TPlaylistHooks>();
  if (!hooks_.preview) hooks_.preview = std::make_unique<TPreviewHooks>();
  if (!hooks_.dialogs) hooks_.dialogs = std::make_unique<TDialogHooks>();
  standIn_ = std::make_unique<QAction>();
  // The order matters: Startup needs the buttons from BuildControls and the tagged items and track
  // menus from BuildMenu.
  BuildControls();
  BuildMenu();
  setAcceptDrops(true);
  Startup();
}

TfrmMain::~TfrmMain() {
  // The timer is stopped first, so TimerTimer does not run against a player that is being closed.
  if (Timer) Timer->stop();
  if (player_) {
    player_->CloseFile();
    // A player that never worked has nothing worth keeping (its volume would be 0).
    if (!failed_) {
      // Settings are written only when the player started; see the failed_ check above.
      WriteSetting("Fill", player_->Fill(), false);
      WriteSetting("HQ", fHQ, false);
      WriteSetting("AMP", fAMPs, true);
      WriteSetting("LastX", x(), false);
      WriteSetting("LastY", y(), false);
      WriteSetting("Volume", player_->Volume(), true);
    }
    player_.reset();  // before the video panel's window goes away
  }
}

// ---------------------------------------------------------------- building

void TfrmMain::BuildControls() {
  setObjectName("frmMain");
  setWindowTitle("Tessaro");
  resize(885, 546);
  setMinimumSize(440, 240);
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet(skin::StyleSheet());
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);

  // The root is a vertical stack: a content row (video panel plus the playlist, hidden at first)
  // that takes the spare height, and the fixed-height control panel under it.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* content = new QWidget(this);
  content->setObjectName("content");
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // The video panel: a native window of its own, drawn into by the player's renderer. It is
  // made inside the panel before the renderer takes it, so the renderer draws into the panel
  // rather than into a window of its own.
  fWND = new QWindow();
  fWND->setSurfaceType(QSurface::OpenGLSurface);
  // The container places the QWindow inside the widget tree and takes ownership of it.
  TV = QWidget::createWindowContainer(fWND, content);
  TV->setObjectName("TV");
  TV->setFocusPolicy(Qt::NoFocus);
  TV->setMinimumSize(1, 1);
  // Mouse, wheel and key events delivered to the native render window reach this window only
  // through eventFilter.
  fWND->installEventFilter(this);
  row->addWidget(TV, 1);

  playlistArea_ = new QWidget(content);
  playlistArea_->setObjectName("Playlist");
  playlistArea_->setFixedWidth(kPlaylistWidth);
  playlistArea_->hide();
  row->addWidget(playlistArea_);
  root->addWidget(content, 1);

  panel = new TSkinPanel("panel", this);
  panel->setObjectName("panel");
  panel->setFixedHeight(kPanelHeight);
  auto* bar = new QVBoxLayout(panel);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(0);
  b2 = new TSkinPanel("trackbarpanel", panel);
  b2->setObjectName("b2");
  b2->setFixedHeight(kB2Height);
  bar->addWidget(b2);
  Bottom = new TSkinPanel("Bottom", panel);
  Bottom->setObjectName("Bottom");
  bar->addWidget(Bottom, 1);
  root->addWidget(panel);

  // Each time label starts as "0:00:00" in 10-pixel text centred in its cell of b2.
  auto label = [this](const char* name) {
    auto* l = new QLabel("0:00:00", b2);
    l->setObjectName(name);
    QFont f = l->font();
    f.setPixelSize(10);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet("color: #c8ccd4; background: transparent;");
    return l;
  };
  TimePos = label("TimePos");
  // TimePos keeps this fixed place at the left. LayoutBar moves progress and TimeAll whenever b2
  // is resized.
  TimePos->setGeometry(2, 0, 50, kB2Height);
  TimePos->setCursor(Qt::PointingHandCursor);
  // A click on TimePos switches between elapsed and remaining time; see eventFilter.
  TimePos->installEventFilter(this);
  progress = new TSkinTrackBar("htrackbar", b2);
  progress->setObjectName("progress");
  progress->setGeometry(50, 0, 100, kB2Height);
  progress->SetMax(100);
  progress->setContextMenuPolicy(Qt::NoContextMenu);
  TimeAll = label("TimeAll");
  // The resize events of b2 and Bottom trigger LayoutBar and LayoutBottom.
  b2->installEventFilter(this);

  auto button = [this](const char* name, const char* element, QWidget* parent,
                       void (TfrmMain::*action)()) {
    auto* b = new TSkinButton(element, parent);
    b->setObjectName(name);
    b->setToolTip(Text(QString("frmMain.%1.Hint").arg(name)));
    b->resize(b->sizeHint());
    // Buttons made with a null action are connected to their hooks further down instead.
    if (action) connect(b, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
    return b;
  };
  using M = TfrmMain;
  load_button = button("load_button", "openFile", Bottom, nullptr);
  hq_button = button("hq_button", "hq", Bottom, nullptr);
  AMP_button = button("AMP_button", "highVol", Bottom, nullptr);
  tv_button = button("tv_button", "toTv", Bottom, nullptr);
  // Enabled by the second-screen output while a second monitor is there.
  tv_button->setEnabled(false);

  Bottom_center = new TSkinPanel("Bottom", Bottom);
  Bottom_center->setObjectName("Bottom_center");
  // LayoutBottom later gives this panel Bottom's full height and centres it.
  Bottom_center->resize(kCenterWidth, Bottom->height());
  auto* center = new QHBoxLayout(Bottom_center);
  center->setContentsMargins(0, 0, 0, 0);
  center->setSpacing(kButtonGap);
  center->setAlignment(Qt::AlignCenter);
  video_settings_button = button("video_settings_button", "brightness", Bottom_center, nullptr);
  equalizer_button = button("equalizer_button", "equalizer", Bottom_center, nullptr);
  backward_button = button("backward_button", "prev", Bottom_center, nullptr);
  play_button = button("play_button", "play", Bottom_center, &M::PlayButtonClick);
  forward_button = button("forward_button", "next", Bottom_center, nullptr);
  repeat_button = button("repeat_button", "repeat", Bottom_center, &M::RepeatButtonClick);
  shuffle_button = button("shuffle_button", "shuffle", Bottom_center, &M::ShuffleButtonClick);
  for (QWidget* w : {static_cast<QWidget*>(video_settings_button), static_cast<QWidget*>(equalizer_button),
                     static_cast<QWidget*>(backward_button), static_cast<QWidget*>(play_button),
                     static_cast<QWidget*>(forward_button), static_cast<QWidget*>(repeat_button),
                     static_cast<QWidget*>(shuffle_button)}) {
    // Fixed at the size hint so the centred layout never stretches the buttons.
    w->setFixedSize(w->sizeHint());
    center->addWidget(w);
  }

  volume_gauge = new TSkinTrackBar("voltrackbar", Bottom);
  volume_gauge->setObjectName("volume_gauge");
  volume_gauge->SetMax(100);
  volume_gauge->resize(kGaugeWidth, 14);
  volume_button = button("volume_button", "volume", Bottom, &M::VolumeButtonClick);
  FullScr_button = button("FullScr_button", "fullScrn", Bottom, &M::ToFullScreen);
  Bottom->installEventFilter(this);

  // Actions that reach other parts of the program.
  connect(load_button, &QAbstractButton::clicked, this, [this] { hooks_.playlist->OpenDialog(); });
  // Toggles between 0 and 1. A stored 2 counts as off (SetHQ needs exactly 1), and a click turns
  // it into 0, so it takes two clicks to switch on.
  connect(hq_button, &QAbstractButton::clicked, this, [this] { SetHQ(fHQ == 0 ? 1 : 0); });
  connect(AMP_button, &QAbstractButton::clicked, this, [this] { SetAMP(fAMPs == 0 ? 1 : 0); });
  connect(video_settings_button, &QAbstractButton::clicked, this,
          [this] { hooks_.dialogs->ToggleVideoSettings(); });
  connect(equalizer_button, &QAbstractButton::clicked, this,
          [this] { hooks_.dialogs->ToggleEqualizer(); });
  connect(backward_button, &QAbstractButton::clicked, this, [this] { hooks_.playlist->Prev(); });
  connect(forward_button, &QAbstractButton::clicked, this, [this] { hooks_.playlist->Next(); });

  // While fDragScroll is set, the timer leaves the thumb alone and pointer moves show the hint.
  // ProgressRelease clears it.
  progress->OnDragStart = [this] { fDragScroll = true; };
  progress->OnPointerMove = [this](int px, Qt::MouseButtons) { ProgressPointerMove(px); };
  progress->OnRelease = [this](int px, Qt::MouseButton b) { ProgressRelease(px, b); };
  volume_gauge->OnPointerMove = [this](int px, Qt::MouseButtons b) { VolumePointerMove(px, b); };

  // Made hidden at start-up, so the first failure only has to show it.
  EForm_ = new TEForm(this, [this](const QString& id) { return Text(id); });

  // Every 100 ms TimerTimer updates the position and times and hides the idle full-screen bar.
  Timer = new QTimer(this);
  Timer->setInterval(100);
  connect(Timer, &QTimer::timeout, this, &TfrmMain::TimerTimer);
}

void TfrmMain::BuildMenu() {
  PopMenu_ = new QMenu(this);
  PopMenu_->setObjectName("PopMenu");
  // Captions come from the text table by the item's name.
  auto caption = [this](const char* name) { return Text(QString("frmMain.%1.Caption").arg(name)); };
  // The tag is kept in the action's data. FindMenuItem never matches tag 0, so untagged items
  // cannot be found.
  auto item = [&caption](QMenu* menu, const char* name, int tag = 0) {
    QAction* a = menu->addAction(caption(name));
    a->setObjectName(name);
    a->setData(tag);
    return a;
  };
  auto submenu = [&caption](QMenu* parent, const char* name, int tag = 0) {
    QMenu* m = parent->addMenu(caption(name));
    m->setObjectName(QString(name) + "_menu");
    m->menuAction()->setObjectName(name);
    m->menuAction()->setData(tag);
    return m;
  };
  auto separator = [](QMenu* menu, const char* name) {
    menu->addSeparator()->setObjectName(name);
  };

  connect(item(PopMenu_, "N18"), &QAction::triggered, this,
          [this] { hooks_.playlist->OpenDialog(); });
  connect(item(PopMenu_, "N20"), &QAction::triggered, this, &TfrmMain::OpenWebLinkDialog);
  separator(PopMenu_, "N19");

  QMenu* lang = submenu(PopMenu_, "Z1");
  auto* langs = new QActionGroup(this);
  // Tag minus 770 is the language number: 771 is 1 and 772 is 2. Startup and LanguageItemClick use
  // the same offset.
  for (QAction* a : {item(lang, "mnLang1", 771), item(lang, "N22", 772)}) {
    a->setCheckable(true);
    langs->addAction(a);
  }
  // The first language is checked by default; Startup changes the check when a language is stored.
  lang->actions().front()->setChecked(true);
  connect(langs, &QActionGroup::triggered, this, &TfrmMain::LanguageItemClick);

  QMenu* settings = submenu(PopMenu_, "N3");
  connect(item(settings, "N7"), &QAction::triggered, this,
          [this] { hooks_.dialogs->ChangeFileRegs(true); });
  mnOnTOP = item(settings, "mnOnTOP");
  mnOnTOP->setCheckable(true);
  connect(mnOnTOP, &QAction::triggered, this, &TfrmMain::OnTopItemClick);

  // Tag 999 lets Startup disable the whole aspect submenu. The items' tags minus 70 are display
  // modes, so 71 is mode 1 and 73 is mode 3.
  QMenu* aspect = submenu(PopMenu_, "N8", 999);
  auto* aspects = new QActionGroup(this);
  for (QAction* a : {item(aspect, "N10", 71), item(aspect, "N1691", 73)}) {
    a->setCheckable(true);
    aspects->addAction(a);
  }
  aspect->actions().front()->setChecked(true);
  connect(aspects, &QActionGroup::triggered, this, &TfrmMain::AspectItemClick);
  separator(aspect, "N15");
  connect(item(aspect, "mnSet100prc"), &QAction::triggered, this, &TfrmMain::SetOptimalSize);

  connect(item(PopMenu_, "N14"), &QAction::triggered, this,
          [this] { SetPlaylistShown(!PlaylistShown()); });
  separator(PopMenu_, "N12");
  mnFileInfo = item(PopMenu_, "mnFileInfo");
  // Disabled until OnFileOpened has a file to report on.
  mnFileInfo->setEnabled(false);
  connect(mnFileInfo, &QAction::triggered, this, [this] { hooks_.dialogs->ShowFileInfo(); });
  // Tags 41 to 43. The dialog hooks fill these three submenus in Startup and after each open.
  trackMenus_[0] = submenu(PopMenu_, "N21", 41);
  trackMenus_[1] = submenu(PopMenu_, "N1", 42);
  trackMenus_[2] = submenu(PopMenu_, "N2", 43);
  separator(PopMenu_, "N11");

  QMenu* help = submenu(PopMenu_, "N9");
  connect(item(help, "N17"), &QAction::triggered, this, [this] { hooks_.dialogs->CheckUpdates(); });
  connect(item(help, "N6"), &QAction::triggered, this, [this] { hooks_.dialogs->OpenHelpPage(); });
  connect(item(help, "mnSupport"), &QAction::triggered, this,
          [this] { hooks_.dialogs->OpenSupportPage(); });
  connect(item(help, "N5"), &QAction::triggered, this, [this] { hooks_.dialogs->ShowAbout(); });
  connect(item(PopMenu_, "N4"), &QAction::triggered, this, &TfrmMain::Terminate);
}

void TfrmMain::Startup() {
  hooks_.playlist->Attach(*this, *playlistArea_);
  hooks_.dialogs->Attach(*this);

  int32_t language = 0;
  // With no stored language nothing changes and the first item stays checked. A stored 2 checks
  // the item tagged 772.
  if (ReadSetting("Language", language, false)) {
    hooks_.dialogs->SetLanguage(language);
    FindMenuItem(language + 770).setChecked(true);
  }

  // The render window must exist before the renderer takes it.
  winId();
  player_ = std::make_unique<TDSPlayer>(this, fWND, options_.filtersPath, fWND);
  // A non-empty error means the player could not start. failed_ then blocks the handlers and the
  // settings written in the destructor. The default Terminate is queued, so the constructor still
  // returns.
  if (!player_->ErrorMessage.empty()) {
    failed_ = true;
    QMessageBox::critical(nullptr, "Tessaro", QString::fromStdString(player_->ErrorMessage));
    Terminate();
    return;
  }
  // Without Direct3D the HQ and video-settings buttons are hidden and the aspect submenu (tag 999)
  // is disabled. The warning comes at the end of Startup.
  if (player_->NO_Direct3D) {
    hq_button->hide();
    video_settings_button->hide();
    FindMenuItem(999).setEnabled(false);
  }
  // Set before anything below that checks FOut, since set100percent acts only in doNormal.
  FOut = doNormal;
  PlaceWindow();
  ApplyStoredSettings();
  hooks_.dialogs->RebuildTrackMenus(*trackMenus_[0], *trackMenus_[1], *trackMenus_[2]);
  int32_t hq = 0;
  ReadSetting("HQ", hq, false);
  SetHQ(hq);
  LayoutBar();
  LayoutBottom();
  // The timer starts only after a player exists.
  Timer->start();
  // A command line that parses returns here, so the Direct3D warning below is shown only when
  // there is no usable command line.
  if (!options_.commandLine.empty() && ProcessCommandLine(options_.commandLine)) return;
  if (player_->NO_Direct3D) ShowWarning(Text("IDS_5"));
}

// StartupWindowPosition picks the spot from the stored position (if any), the window's size, the
// whole virtual desktop and the primary screen.
void TfrmMain::PlaceWindow() {
  int32_t x = 0, y = 0;
  std::optional<ScreenPoint> stored;
  if (ReadLastPosition(x, y)) stored = ScreenPoint{x, y};
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desk = screen ? screen->virtualGeometry() : options_.primaryScreen();
  const QRect primary = options_.primaryScreen();
  // Right and bottom are left + width and top + height, one past the last pixel. QRect(0, 0, 1920,
  // 1080) becomes {0, 0, 1920, 1080}.
  const auto toRect = [](const QRect& r) {
    return ScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  };
  const ScreenPoint p =
      StartupWindowPosition(stored, width(), height(), toRect(desk), toRect(primary));
  move(p.x, p.y);
}

void TfrmMain::ApplyStoredSettings() {
  // Ten equaliser bands, each 100 unless stored.
  for (uint16_t band = 0; band < 10; ++band) {
    int32_t v = 100;
    ReadSetting("EQ" + std::to_string(band), v, true);
    player_->SetEQBand(band, v);
  }
  int32_t eq = 0;
  ReadSetting("EQON", eq, true);
  // Only a stored 1 turns the equaliser on.
  player_->SetEQEnable(eq == 1);
  int32_t volume = 100;
  ReadSetting("Volume", volume, true);
  player_->SetVolume(volume);
  int32_t amp = 0;
  ReadSetting("AMP", amp, true);
  SetAMP(amp);
  int32_t fill = player_->Fill();
  ReadSetting("Fill", fill, false);
  // The renderer knows four modes; another stored number must not reach it.
  if (fill < dmFIll || fill > dm16x9forced) fill = player_->Fill();
  FindMenuItem(fill + 70).setChecked(true);
  player_->SetFill(static_cast<TDisplayMode>(fill));
  int32_t onTop = 0;
  ReadSetting("StayOnTop", onTop, false);
  // Any positive stored value turns stay-on-top on.
  if (onTop > 0) {
    mnOnTOP->setChecked(true);
    SetStayOnTop(true);
  }
}

// ---------------------------------------------------------------- properties and commands

void TfrmMain::SetHQ(int32_t v) {
  // fHQ is kept even before there is a player, so the destructor writes it. Any value other than
  // exactly 1 sets sharpness and vibrance to 0.
  fHQ = v;
  if (!player_) return;
  const bool on = v == 1;
  player_->SetSharpness(on ? 77 : 0);
  player_->SetVibrance(on ? 42 : 0);
  hq_button->SetSkinElement(on ? "hqOn" : "hq");
}

void TfrmMain::SetAMP(int32_t v) {
  fAMPs = v;
  AMP_button->SetSkinElement(v == 1 ? "highVolOn" : "highVol");
  // The skin is updated even without a player; the player is told only once it exists.
  if (player_) player_->SetAMPEnable(v == 1);
}

void TfrmMain::PlayButtonClick() {
  // With no file opened it asks for one; while played it toggles pause; otherwise it moves to the
  // next playlist entry.
  const TPlayerState s = player_->State();
  if (!s.Has(psOpened))
    hooks_.playlist->OpenDialog();
  else if (s.Has(psPlayed))
    player_->PlayPause();
  else
    hooks_.playlist->Next();
}

void TfrmMain::VolumeButtonClick() {
  player_->SetMute(!player_->Mute());
  volume_button->SetSkinElement(player_->Mute() ? "volumeOff" : "volume");
}

void TfrmMain::RepeatButtonClick() {
  TPlaylistHooks& p = *hooks_.playlist;
  // The skin is chosen from the hook's state read back after the change, not from the value
  // requested.
  p.SetLoop(!p.loop());
  repeat_button->SetSkinElement(p.loop() ? "repeatOn" : "repeat");
}

void TfrmMain::ShuffleButtonClick() {
  TPlaylistHooks& p = *hooks_.playlist;
  p.SetShuffle(!p.shuffle());
  shuffle_button->SetSkinElement(p.shuffle() ? "shuffleOn" : "shuffle");
}

bool TfrmMain::OpenFile(const std::string& fileToOpen) {
  std::error_code ec;
  // exists is given an error_code so it reports false instead of throwing. A web address fails
  // here and has to go through OpenWebLink.
  if (failed_ || !std::filesystem::exists(fileToOpen, ec)) return false;
  PlayedFile = fileToOpen;
  // The earlier file's grabber would keep its graph open on a file no longer shown.
  if (hooks_.preview->HasGrabber()) hooks_.preview->StopGrabber();
  bool ok = false;
  // An exception from the player counts as a failed open, and the error window is shown.
  try {
    ok = player_->OpenFile(fileToOpen);
  } catch (...) {
    ok = false;
  }
  if (!ok) ShowError();
  return ok;
}

void TfrmMain::ShowError() {
  // EForm_ is normally made in BuildControls; if it is gone, it is made again here.
  if (!EForm_) EForm_ = new TEForm(this, [this](const QString& id) { return Text(id); });
  EForm_->ShowOver();
}

void TfrmMain::OpenWebLinkDialog() {
  bool ok = false;
  const QString address = QInputDialog::getText(this, Text("IDS_13"), Text("IDS_14"),
                                                QLineEdit::Normal, QString(), &ok);
  // Cancelling the dialog leaves ok false, and nothing is opened.
  if (ok) OpenWebLink(address.toStdString());
}

void TfrmMain::OpenWebLink(const std::string& address) {
  if (failed_) return;
  // A new address cancels a pending probe. Disconnecting before abort keeps the finished signal
  // that abort emits from reaching this window.
  if (probe_) {
    probe_->disconnect(this);
    probe_->abort();
    probe_->deleteLater();
    probe_ = nullptr;
  }
  // The wait cursor is set on both the window and the render window. OpenAddress clears it, or the
  // probe's error path does.
  setCursor(Qt::WaitCursor);
  fWND->setCursor(Qt::WaitCursor);
  // The player opens an address on the UI thread and waits for the server there. An HTTP server
  // is first asked without waiting, so one that does not answer never freezes the window.
  const QUrl url(QString::fromStdString(address));
  const QString scheme = url.scheme().toLower();
  // Any other scheme, or none, goes straight to the player without a probe.
  if (scheme != "http" && scheme != "https") return OpenAddress(address);
  if (!network_) network_ = new QNetworkAccessManager(this);
  QNetworkRequest request(url);
  request.setTransferTimeout(kProbeTimeoutMs);
  // Redirects are followed, except from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  probe_ = network_->get(request);
  QNetworkReply* reply = probe_;
  // This runs for whichever comes first, headers or a finished reply. The probe_ check ignores
  // signals from a reply that has since been replaced. The probe only shows that the server
  // answers; the player then opens the address itself.
  const auto answered = [this, reply, address] {
    if (probe_ != reply) return;
    probe_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    OpenAddress(address);
  };
  // Headers arriving are enough, so a long body is never waited for.
  connect(reply, &QNetworkReply::metaDataChanged, this, answered);
  connect(reply, &QNetworkReply::finished, this, [this, reply, answered] {
    if (probe_ != reply) return;
    // A reply that finished without error but sent no header signal still opens the address.
    if (reply->error() == QNetworkReply::NoError) return answered();
    // On a network error the address is not opened: the error window is shown and the cursors are
    // restored.
    probe_ = nullptr;
    reply->deleteLater();
    ShowError();
    unsetCursor();
    fWND->unsetCursor();
  });
}

void TfrmMain::OpenAddress(const std::string& address) {
  PlayedFile = address;
  try {
    // A false return shows the error window. An exception instead shows a stay-on-top message box
    // with the text's CR-LF pairs turned into line feeds.
    if (!player_->OpenFile(address)) ShowError();
  } catch (...) {
    QMessageBox box(QMessageBox::Critical, Text("frmMain.ErrorBox.Caption"),
                    Text("frmMain.ErrorBox.Text").replace("\r\n", "\n"), QMessageBox::Ok, this);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
  }
  // Both outcomes end here, so the wait cursors set in OpenWebLink are always cleared.
  unsetCursor();
  fWND->unsetCursor();
}

bool TfrmMain::ProcessCommandLine(const std::vector<std::string>& args) {
  const ParsedCommandLine cmd = ParseCommandLine(args);
  // When parsing fails, nothing is done and Startup goes on as without a command line.
  if (!cmd.result) return false;
  // Actions run in the order parsed. Install calls ChangeFileRegs with false, while the menu item
  // passes true.
  for (const CommandLineAction& a : cmd.actions) {
    switch (a.kind) {
      case CommandLineAction::Kind::ToggleFullScreen:
        ToFullScreen();
        break;
      case CommandLineAction::Kind::Install:
        hooks_.dialogs->ChangeFileRegs(false);
        break;
      case CommandLineAction::Kind::SetTop:
        move(x(), a.value);
        break;
      case CommandLineAction::Kind::SetLeft:
        move(a.value, y());
        break;
    }
  }
  // Paths are handed to the playlist last, after the window has been moved or switched to full
  // screen.
  hooks_.playlist->ParseList(cmd.paths, true);
  return true;
}

void TfrmMain::ShowWarning(const QString& text) {
  // The label is made once; later calls only replace its text and place it again.
  if (!warning_) {
    warning_ = new QLabel(this);
    warning_->setObjectName("TVText");
    warning_->setWordWrap(true);
    warning_->setAlignment(Qt::AlignCenter);
    warning_->setStyleSheet("color: #e8ecf2; background: #000000; padding: 8px;");
    // Its own native window, so it shows above the render window.
    warning_->setAttribute(Qt::WA_NativeWindow);
  }
  warning_->setText(text);
  PlaceWarning();
  warning_->show();
  warning_->raise();
}

void TfrmMain::PlaceWarning() {
  if (!warning_) return;
  const QPoint tl = TV->mapTo(this, QPoint(0, 0));
  // An 80-pixel strip across the video panel, centred vertically. With a panel 400 high at y 0, it
  // spans 160 to 240.
  warning_->setGeometry(tl.x(), tl.y() + TV->height() / 2 - 40, TV->width(), 80);
}

void TfrmMain::Terminate() { options_.terminate(); }

// isHidden reflects the widget's own flag, so the answer holds even while the main window itself
// is not shown.
bool TfrmMain::PlaylistShown() const { return !playlistArea_->isHidden(); }

void TfrmMain::SetPlaylistShown(bool shown) { playlistArea_->setVisible(shown); }

// Returns the first item in depth-first order whose tag matches. Tag 0 never matches.
QAction& TfrmMain::FindMenuItem(int tag) {
  // Depth first: an item before its sub-items, siblings in order.
  std::function<QAction*(const QMenu*)> find = [&](const QMenu* menu) -> QAction* {
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator() && a->data().toInt() == tag && tag != 0) return a;
      if (a->menu())
        if (QAction* inner = find(a->menu())) return inner;
    }
    return nullptr;
  };
  if (QAction* a = find(PopMenu_)) return *a;
  // A fresh detached item: a check mark or a state set on it changes nothing visible.
  standIn_ = std::make_unique<QAction>();
  return *standIn_;
}

void TfrmMain::LanguageItemClick(QAction* item) {
  // Tag 772 gives language 2, which is stored and handed to the dialog hooks.
  const int32_t language = item->data().toInt() - 770;
  WriteSetting("Language", language, false);
  hooks_.dialogs->SetLanguage(language);
}

void TfrmMain::AspectItemClick(QAction* item) {
  // Tag 73 gives mode 3. The window is then refitted to the video's real size under the new mode.
  player_->SetFill(static_cast<TDisplayMode>(item->data().toInt() - 70));
  item->setChecked(true);
  set100percent(player_->RealVideoSize.cx, player_->RealVideoSize.cy);
}

void TfrmMain::SetOptimalSize() {
  // Does nothing until a file has been opened.
  if (player_->State().Has(psOpened))
    set100percent(player_->RealVideoSize.cx, player_->RealVideoSize.cy);
}

void TfrmMain::OnTopItemClick(bool checked) {
  SetStayOnTop(checked);
  WriteSetting("StayOnTop", checked ? 1 : 0, false);
}

// ---------------------------------------------------------------- player messages

bool TfrmMain::event(QEvent* e) {
  // The player's messages arrive as TMessageEvent and are consumed here.
  if (e->type() == TMessageEvent::EventType()) {
    auto* m = static_cast<TMessageEvent*>(e);
    OnPlayerMessage(m->Msg, m->WParam, m->LParam);
    return true;
  }
  // The base class handles the event first. After that the floating bar follows the window in full
  // screen, and the warning is re-centred on the video panel.
  if (e->type() == QEvent::Resize || e->type() == QEvent::Move ||
      e->type() == QEvent::LayoutRequest) {
    const bool handled = QWidget::event(e);
    if (FOut == doFullScreen) PlaceFloatingBar();
    PlaceWarning();
    return handled;
  }
  return QWidget::event(e);
}

void TfrmMain::OnPlayerMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // Messages are ignored when there is no working player.
  if (!player_ || failed_) return;
  switch (msg) {
    case WM_PLAYER_VOLUME:
      // wParam is a percentage scaled to the gauge's range. With wParam 50 and Max 100 the thumb
      // goes to 50.
      volume_gauge->SetPosition(
          static_cast<int64_t>(static_cast<double>(wParam) / 100.0 *
                               static_cast<double>(volume_gauge->Max())));
      break;
    case WM_PLAYER_STATE:
      // Only the low byte of wParam carries the state code.
      OnStateEvent(static_cast<int32_t>(wParam & 0xFF));
      break;
    case WM_PLAYER_OPENED:
      OnFileOpened(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
      break;
    case WM_PREVIEW_READY:
      // A finished preview is forwarded only while the hint is on screen.
      if (hooks_.preview->HintVisible()) hooks_.preview->PreviewReady();
      break;
    default:
      break;
  }
}

void TfrmMain::OnStateEvent(int32_t code) {
  switch (code) {
    case kStateEnded:
      // At the end of a file, the next entry plays if the playlist still has one to play;
      // otherwise playback stops and the flag is cleared.
      if (hooks_.playlist->haveToPlay()) {
        hooks_.playlist->Next();
      } else {
        player_->Stop();
        hooks_.playlist->ClearHaveToPlay();
      }
      break;
    case kStateStopped:
      if (hooks_.preview->HasGrabber()) hooks_.preview->StopGrabber();
      play_button->SetSkinElement("play");
      play_button->repaint();
      break;
    case kStatePlaying:
      if (player_->NOVIDEO) TV->update();
      play_button->SetSkinElement("pause");
      play_button->repaint();
      break;
    case kStatePaused:
      play_button->SetSkinElement("play");
      play_button->repaint();
      break;
    case kStatePositionSet:
      // The position is scaled to the bar's range. With Max 100, position 250 and length 1000 the
      // thumb goes to 25. After an open, Max equals the length, so the thumb follows the position
      // directly.
      if (player_->Lengths > 0)
        progress->SetPosition(progress->Max() * player_->GetPosition() / player_->Lengths);
      break;
    default:
      break;
  }
}

void TfrmMain::OnFileOpened(int32_t width, int32_t height) {
  const int32_t length = player_->Lengths;
  if (length > 0) {
    try {
      const int64_t resume = TakeResumePosition(PlayedFile);
      // Resumes only below 92% of the length. For a length of 1000 the limit is 920, so a stored
      // 950 starts from the beginning. Errors from the resume store are ignored.
      if (resume > 0 && static_cast<double>(resume) < 0.92 * length)
        player_->SetPosition(static_cast<int32_t>(resume));
    } catch (...) {
    }
  }
  player_->Play();
  if (warning_) warning_->hide();  // the picture takes the panel
  // Audio-only files leave the window size as it is.
  if (!player_->NOVIDEO) set100percent(width, height);
  mnFileInfo->setEnabled(true);
  try {
    hooks_.dialogs->RebuildTrackMenus(*trackMenus_[0], *trackMenus_[1], *trackMenus_[2]);
  } catch (...) {
  }
  // The current HQ choice is applied again to the newly opened file.
  SetHQ(fHQ);
  // The bar's range is the length, in the player's position units.
  progress->SetMax(length);
  progress->SetPosition(player_->GetPosition());
  setWindowTitle(QString::fromStdString(std::filesystem::path(PlayedFile).filename().string()));
  // A frame grabber is made only for files with a length.
  if (length > 0) hooks_.preview->CreateGrabber(player_->PlayedFile(), this);
}

void TfrmMain::TimerTimer() {
  if (!player_ || failed_) return;
  // In full screen, once the tick passes lastmousemove (last move plus 3000 ms), the cursor is
  // blanked and the bar hidden. The shape check makes this happen once; it is skipped while
  // dragging.
  if (FOut == doFullScreen && options_.tickCount() > lastmousemove &&
      fWND->cursor().shape() != Qt::BlankCursor && !fDragScroll) {
    fWND->setCursor(Qt::BlankCursor);
    panel->hide();
  }
  // Positions and times are updated only while a file is played.
  if (!player_->State().Has(psPlayed)) return;
  const int32_t pos = player_->GetPosition();
  if (!fDragScroll) progress->SetPosition(pos);
  // Negative positions are clamped to 0 before the unsigned conversion.
  const int64_t posMs = MsOf(player_->PosToTime(static_cast<uint64_t>(std::max(pos, 0))));
  const int64_t lenMs = MsOf(player_->PosToTime(static_cast<uint64_t>(std::max(player_->Lengths, 0))));
  // The remaining time is the length minus the position, both in milliseconds.
  TimePos->setText(QString::fromStdString(showRemaining_ ? FormatRemainingTime(lenMs - posMs)
                                                         : FormatTime(posMs)));
  TimeAll->setText(QString::fromStdString(FormatTime(lenMs)));
}

// ---------------------------------------------------------------- closing

void TfrmMain::closeEvent(QCloseEvent* e) {
  if (player_ && !failed_) {
    try {
      // A resume position is saved only for video that is playing and has a length. Exceptions are
      // swallowed so closing always goes on.
      if (player_->State().Has(psPlayed) && !player_->NOVIDEO && player_->Lengths > 0)
        SaveResumePosition(player_->PlayedFile(), player_->GetPosition());
      player_->Kill();
    } catch (...) {
    }
  }
  Terminate();
  e->accept();
}

// ---------------------------------------------------------------- display modes

void TfrmMain::ToFullScreen() {
  // Does nothing in TV output mode.
  if (FOut == doTV) return;
  auto* root = static_cast<QVBoxLayout*>(layout());
  if (FOut == doNormal) {
    FullScr_button->SetSkinElement("minimize");
    // For a maximised window the normal geometry is kept, so leaving full screen returns to the
    // size it had before it was maximised.
    fOldSize = isMaximized() ? normalGeometry() : geometry();
    fOldPlaylistShow = PlaylistShown();
    FOut = doFullScreen;
    SetPlaylistShown(false);
    // A full-screen window is kept above the others by the window manager, so stay-on-top is
    // left as it is. Before the window is first shown (the full-screen switch) only its state
    // is set.
    if (isVisible())
      showFullScreen();
    else
      setWindowState(windowState() | Qt::WindowFullScreen);
    if (player_) player_->SetFullScreen(true);
    // The bar floats over the picture as a small frameless window of its own: the render
    // window would cover a child widget, and making a child native costs the picture.
    root->removeWidget(panel);
    // setParent hides the widget, so show is called after placing it.
    panel->setParent(this, Qt::Tool | Qt::FramelessWindowHint);
    PlaceFloatingBar();
    panel->show();
  } else {
    FullScr_button->SetSkinElement("fullScrn");
    // Turned back into a child and put at the bottom of the root layout again.
    panel->setParent(this, Qt::Widget);
    root->addWidget(panel);
    FOut = doNormal;
    SetPlaylistShown(fOldPlaylistShow);
    panel->show();
    if (player_) player_->SetFullScreen(false);
    // A normal window again, whatever the stay-on-top item says.
    if (stayOnTop_) SetStayOnTop(false);
    if (isVisible())
      showNormal();
    else
      setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
    // The saved geometry is restored after the window leaves full screen.
    setGeometry(fOldSize);
    // The timer may have blanked the cursor during full screen.
    fWND->unsetCursor();
  }
}

bool TfrmMain::StaysOnTop() const { return stayOnTop_; }

void TfrmMain::SetStayOnTop(bool on) {
  // A repeated request changes nothing and sends nothing to the window manager.
  if (stayOnTop_ == on) return;
  stayOnTop_ = on;
  // A shown window asks the window manager; a hidden one gets the hint when it is next shown.
  if (isVisible()) ApplyStayOnTop(true);
}

void TfrmMain::ApplyStayOnTop(bool mapped) {
  // With no native window yet, showEvent applies the state when the window is shown.
  if (!windowHandle()) return;
  // Under X11 Qt's stay-on-top flag would make Qt destroy and remake the top-level native
  // window at its next showing, and the X server takes the render window inside it along: the
  // picture would go. The window manager's state hint does the same without that.
  if (SetAboveHint(*windowHandle(), stayOnTop_, mapped)) return;
  // Off X11, Qt's flag is used, and it is set only when it differs from the wanted state.
  if (bool(windowHandle()->flags() & Qt::WindowStaysOnTopHint) != stayOnTop_)
    windowHandle()->setFlag(Qt::WindowStaysOnTopHint, stayOnTop_);
}

void TfrmMain::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Shown by the program, the native window is mapped right after this event; one the window
  // system shows again (restored from the task bar) is mapped already and keeps its state.
  if (!e->spontaneous()) ApplyStayOnTop(false);
}

void TfrmMain::PlaceFloatingBar() {
  const int w = width(), h = height();
  // The bar is three quarters of the window's width, starts at one eighth, and sits 50 pixels
  // above the bottom. A 1920 x 1080 window gives x 240, width 1440 and y 975.
  const QPoint at = mapToGlobal(QPoint(w / 8, h - kPanelHeight - 50));
  panel->setGeometry(at.x(), at.y(), (w / 4) * 3, kPanelHeight);
}

void TfrmMain::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange) return;
  // Maximising means full screen.
  if ((windowState() & Qt::WindowMaximized) && !(windowState() & Qt::WindowFullScreen) &&
      FOut == doNormal) {
    // Deferred until the current state change is done, then checked again, since the state may
    // have changed meanwhile. Restoring the normal geometry first makes ToFullScreen save that
    // geometry rather than the maximised one.
    QTimer::singleShot(0, this, [this] {
      if (FOut != doNormal || !(windowState() & Qt::WindowMaximized)) return;
      fOldSize = normalGeometry();
      showNormal();
      setGeometry(fOldSize);
      ToFullScreen();
    });
  }
}

void TfrmMain::set100percent(int32_t frameWidth, int32_t frameHeight) {
  if (FOut != doNormal || !player_) return;
  // The picture's own aspect comes with its display size: the renderer's current aspect is
  // 16:9 again after the stop that ends every open's cue, which would size 4:3 video as 16:9.
  const float a = player_->Fill() == dm16x9forced ? 16.0f / 9.0f
                  : frameWidth > 0 && frameHeight > 0
                      ? static_cast<float>(frameWidth) / static_cast<float>(frameHeight)
                      : static_cast<float>(player_->GetAspectRatio());
  const int32_t H = frameHeight;
  // W is the height times the aspect, so a 1280 x 720 frame at 16:9 gives W 1280.
  const int32_t W = RoundEven(static_cast<float>(H) * a);
  // A picture without a known size or aspect gives nothing to fit.
  if (W <= 0 || H <= 0) return;
  const QRect screen = options_.primaryScreen();
  const int32_t SW = screen.width(), SH = screen.height();
  if (SW <= 0 || SH <= 0) return;
  const float rw = RoundTenth(static_cast<float>(SW) / static_cast<float>(W));
  const float rh = RoundTenth(static_cast<float>(SH) / static_cast<float>(H));
  // With 1280 x 720 on 1920 x 1080, rw and rh are both 1.5, so s = trunc(1280 * 1.2 / 1920) + 1 =
  // 1. A 1920 x 1080 frame gives s = trunc(1.2) + 1 = 2, which halves it to 960 x 540.
  double s = rh >= rw ? std::trunc(W * 1.2 / SW) + 1 : std::trunc(H * 1.2 / SH) + 1;
  // Frames under 400 high are enlarged. For 640 x 360, s = 0.75 gives 853 x 480.
  if (H < 400) s = 0.75;
  // With the playlist shown the window widens by its width, so the picture keeps its size.
  const int extra = PlaylistShown() ? playlistArea_->width() : 0;
  // The panel's height is added, so the picture area itself gets the computed size.
  resize(RoundEven(W / s) + extra, RoundEven(H / s) + panel->height());
  // Pending events, including the resize, are handled before returning.
  QCoreApplication::processEvents();
}

// ---------------------------------------------------------------- keyboard and mouse

void TfrmMain::keyPressEvent(QKeyEvent* e) {
  // Without a working player, keys go to the base handler.
  if (!player_ || failed_) return QWidget::keyPressEvent(e);
  const TPlayerState s = player_->State();
  const bool keypad = e->modifiers() & Qt::KeypadModifier;
  switch (e->key()) {
    case Qt::Key_Space:
      // Space does nothing until a file or address has been set.
      if (!PlayedFile.empty()) player_->PlayPause();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ToFullScreen();
      break;
    case Qt::Key_Escape:
      // Escape leaves full screen, or quits when the window is not in full screen.
      if (FOut == doFullScreen)
        ToFullScreen();
      else
        Terminate();
      break;
    case Qt::Key_Right:
    case Qt::Key_Left:
      if (s.Has(psPlayed)) {
        // The step is 50 position units while paused and 1000 while playing. Right adds it and
        // Left subtracts it.
        const int32_t step = s.Has(psPaused) ? 50 : 1000;
        player_->SetPosition(player_->GetPosition() + (e->key() == Qt::Key_Right ? step : -step));
      }
      break;
    case Qt::Key_Up:
      hooks_.playlist->Next();
      break;
    case Qt::Key_Down:
      // Down restarts a file that is past position 1000, and otherwise goes to the previous entry.
      if (player_->GetPosition() > 1000)
        player_->SetPosition(0);
      else
        hooks_.playlist->Prev();
      break;
    case Qt::Key_Plus:
      // Only the keypad's plus and minus change the volume, by 5 each press.
      if (keypad) ChangeVolume(5);
      break;
    case Qt::Key_Minus:
      if (keypad) ChangeVolume(-5);
      break;
    case Qt::Key_P:
      SetPlaylistShown(!PlaylistShown());
      break;
    default:
      QWidget::keyPressEvent(e);
  }
}

// The change is relative to the volume the player reports now.
void TfrmMain::ChangeVolume(int32_t delta) { player_->SetVolume(player_->Volume() + delta); }

void TfrmMain::wheelEvent(QWheelEvent* e) {
  WheelStep(e->angleDelta().y(), e->globalPosition());
  e->accept();
}

void TfrmMain::WheelStep(int angleDelta, const QPointF& globalPos) {
  if (!player_ || failed_) return;
  // Fine-grained wheels send fractions of a step; they add up to whole ones.
  wheelRest_ += angleDelta;
  // Deltas of 40, 40 and 40 add up to one step with nothing left. Since the division truncates
  // toward zero, -150 gives -1 step and keeps -30.
  const int steps = wheelRest_ / kWheelStep;
  wheelRest_ -= steps * kWheelStep;
  if (steps == 0) return;
  const QPoint p = mapFromGlobal(globalPos.toPoint());
  const auto inside = [&](const QWidget* w) {
    if (!w->isVisible()) return false;
    const QPoint tl = w->mapTo(this, QPoint(0, 0));
    return p.x() >= tl.x() && p.x() <= tl.x() + w->width() && p.y() >= tl.y() &&
           p.y() <= tl.y() + w->height();
  };
  // Only a wheel over the video panel or the bar changes the volume, by 5 per step.
  if (!inside(TV) && !inside(panel)) return;
  ChangeVolume(5 * steps);
}

// Double clicks on the render window itself reach TVDoubleClick through eventFilter instead.
void TfrmMain::mouseDoubleClickEvent(QMouseEvent* e) {
  // Only on the window itself, not on a control that let the event through.
  if (e->button() == Qt::LeftButton && !childAt(e->position().toPoint())) TVDoubleClick();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
  if (watched == fWND) {
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton) {
          // A plain press starts a possible single click; the double-click press below marks it as
          // not single.
          tvPressed_ = true;
          tvPressDouble_ = false;
        }
        break;
      }
      case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton) {
          tvPressed_ = true;
          tvPressDouble_ = true;
          // The release of a double click is not counted as a click, since tvPressDouble_ is set.
          TVDoubleClick();
        }
        break;
      }
      case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPointF pos = m->position();
        // A click is reported before the release of the same press.
        if (m->button() == Qt::LeftButton && tvPressed_ && !tvPressDouble_ && pos.x() >= 0 &&
            pos.y() >= 0 && pos.x() < fWND->width() && pos.y() < fWND->height())
          TVClick();
        // TVClick above reads the flag that TVRelease left on the previous release, before
        // TVRelease rewrites it for this one.
        if (m->button() == Qt::LeftButton) tvPressed_ = false;
        TVRelease(m->button(), m->modifiers(), m->buttons(), pos);
        // A right-button release opens the context menu at the pointer.
        if (m->button() == Qt::RightButton) PopMenu_->popup(m->globalPosition().toPoint());
        break;
      }
      case QEvent::MouseMove:
        TVMouseMove(static_cast<QMouseEvent*>(e)->position());
        break;
      case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(e);
        WheelStep(w->angleDelta().y(), w->globalPosition());
        // The wheel event is consumed so it is not handled a second time.
        return true;
      }
      case QEvent::KeyPress:
        // Keys typed on the render window go through the main window's key handling.
        keyPressEvent(static_cast<QKeyEvent*>(e));
        return true;
      default:
        break;
    }
    return false;
  }
  if (watched == TimePos && e->type() == QEvent::MouseButtonRelease) {
    showRemaining_ = !showRemaining_;
    // The text is redrawn at once. TimerTimer only changes it while a file is played.
    TimerTimer();
    return true;
  }
  // Each bar lays out its children again when it is resized.
  if (watched == b2 && e->type() == QEvent::Resize) LayoutBar();
  if (watched == Bottom && e->type() == QEvent::Resize) LayoutBottom();
  return QWidget::eventFilter(watched, e);
}

void TfrmMain::TVRelease(Qt::MouseButton button, Qt::KeyboardModifiers mods,
                         Qt::MouseButtons held, const QPointF& pos) {
  // Only a plain left release with no modifiers, no other buttons held and a point above the
  // panel's bottom fifteenth arms a click. On a 600-pixel-high panel, releases at y 560 or below
  // do not arm it.
  const bool arm = button == Qt::LeftButton && mods == Qt::NoModifier && held == Qt::NoButton &&
                   pos.y() < fWND->height() * 14.0 / 15.0;
  // 7 marks an armed click; TVClick consumes it by resetting the flag to 0.
  tvClickFlag_ = arm ? 7 : 0;
}

void TfrmMain::TVClick() {
  if (tvClickFlag_ != 7) return;
  tvClickFlag_ = 0;
  if (player_ && !failed_) player_->PlayPause();
}

void TfrmMain::TVDoubleClick() {
  ToFullScreen();
  // The pause toggle happens only if a click was armed.
  TVClick();
}

void TfrmMain::TVMouseMove(const QPointF& pos) {
  // The pointer is quantised to 4-pixel cells, so small jitter is ignored. Moving from (5, 5) to
  // (7, 6) stays in cell (1, 1).
  const auto cx = static_cast<int32_t>(pos.x()) / 4;
  const auto cy = static_cast<int32_t>(pos.y()) / 4;
  if (cx == lastX && cy == lastY) return;
  lastX = cx;
  lastY = cy;
  // The bar is shown only in full screen, but every real move pushes the hide deadline 3000 ms
  // ahead.
  if (player_ && player_->FullScreen()) ShowBar(true);
  lastmousemove = options_.tickCount() + kBarShowMs;
}

void TfrmMain::ShowBar(bool shown) {
  panel->setVisible(shown);
  // The cursor the timer blanked comes back together with the bar.
  if (shown) fWND->unsetCursor();
}

void TfrmMain::ProgressPointerMove(int px) {
  if (!fDragScroll || !player_ || !player_->State().Has(psPlayed)) return;
  const int width = std::max(1, progress->width());
  // Maps the pixel to a position through 64-bit arithmetic. With a length of 10000, a width of 500
  // and px 125, the result is 2500.
  const auto pos = static_cast<int32_t>(static_cast<int64_t>(player_->Lengths) * px / width);
  const QString caption = QString::fromStdString(
      FormatTime(MsOf(player_->PosToTime(static_cast<uint64_t>(std::max(pos, 0))))));
  // The x is under the pointer on the bar and the y is the top of the panel, so the hint's bottom
  // edge rests on the panel.
  const QPoint anchor(progress->mapToGlobal(QPoint(px, 0)).x(), panel->mapToGlobal(QPoint(0, 0)).y());
  hooks_.preview->ShowHint(anchor.x(), anchor.y(), caption, player_->NOVIDEO);
  // A frame is asked for only for video with a length.
  if (!player_->NOVIDEO && player_->Lengths > 0) hooks_.preview->Make(pos);
}

void TfrmMain::ProgressRelease(int px, Qt::MouseButton button) {
  if (fDragScroll) {
    fDragScroll = false;
    hooks_.preview->HideHint();
  }
  // Every release seeks to the pointer, including a click without a drag.
  if (player_ && !failed_ && player_->Lengths > 0) {
    const int width = std::max(1, progress->width());
    player_->SetPosition(static_cast<int32_t>(static_cast<int64_t>(player_->Lengths) * px / width));
  }
  // A right-button release on the bar opens the context menu at the cursor.
  if (button == Qt::RightButton) PopMenu_->popup(QCursor::pos());
}

void TfrmMain::VolumePointerMove(int px, Qt::MouseButtons buttons) {
  if (!(buttons & Qt::LeftButton) || !player_ || failed_) return;
  // Only with the left button held. px 30 on a 60-wide gauge gives a share of 0.5, so the volume
  // becomes 50.
  const float share = static_cast<float>(px) / static_cast<float>(std::max(1, volume_gauge->width()));
  player_->SetVolume(static_cast<int32_t>(std::nearbyint(share * 100.0f)));
}

// ---------------------------------------------------------------- layout

void TfrmMain::LayoutBar() {
  const int w = b2->width();
  // The bar runs from 50 to w - 52, and TimeAll takes the last 50 pixels. For w 600 the bar is 498
  // wide and TimeAll starts at 550.
  progress->setGeometry(50, 0, std::max(0, w - 102), kB2Height);
  TimeAll->setGeometry(w - 50, 0, 50, kB2Height);
}

void TfrmMain::LayoutBottom() {
  const int w = Bottom->width(), h = Bottom->height();
  const auto centreY = [h](const QWidget* c) { return (h - c->height()) / 2; };
  int left = kBarMargin;
  for (QWidget* b : {static_cast<QWidget*>(load_button), static_cast<QWidget*>(hq_button),
                     static_cast<QWidget*>(AMP_button), static_cast<QWidget*>(tv_button)}) {
    // Hidden buttons are skipped, so the buttons after them close the gap.
    if (b->isHidden()) continue;
    b->move(left, centreY(b));
    left += b->width() + kButtonGap;
  }
  // From the right edge come, in order: the full-screen button, the volume gauge and the volume
  // button.
  int right = w - kBarMargin;
  FullScr_button->move(right - FullScr_button->width(), centreY(FullScr_button));
  right = FullScr_button->x() - kBarMargin;
  volume_gauge->move(right - volume_gauge->width(), centreY(volume_gauge));
  right = volume_gauge->x() - kButtonGap;
  volume_button->move(right - volume_button->width(), centreY(volume_button));
  // The centre panel is kCenterWidth wide and centred in Bottom, whatever the side buttons take.
  Bottom_center->setGeometry(w / 2 - kCenterWidth / 2, 0, kCenterWidth, h);
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* e) {
  // Any drag carrying URLs is accepted.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* e) {
  const std::vector<std::string> paths = DroppedPaths(e->mimeData()->urls());
  // A drop that yields no paths is ignored and not accepted.
  if (paths.empty()) return;
  e->acceptProposedAction();
  hooks_.playlist->ParseList(paths, true);
}

}  // namespace tessaro
