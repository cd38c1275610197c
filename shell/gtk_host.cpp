// The desktop window on GTK 3 with WebKitGTK 4.1.
//
// One GtkApplication, one window "main" whose only content is the web view:
// the window has client-side decorations with an empty title bar, so the page
// draws to the top edge and its top bar is the title bar; the shell paints its
// close, minimise and maximise buttons over the page's top-left inset. The page
// comes from the custom scheme bivera://app, which answers from the embedded
// assets and hands `api/...` requests, bodies included, to the router on worker
// threads; the answer goes back on the UI thread. Nothing else may load: every
// navigation off the page's origin is refused.
//
// Window state: the last size and position the window had while neither
// maximised nor in full screen are tracked from its configure events; the
// saved state is applied before the window is first shown and written when the
// window goes away (close, quit, SIGINT/SIGTERM).
//
// Threads: everything GTK or WebKit runs on the UI thread; workers only call
// the router and then go through dispatch().
#include <epoxy/gl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"
#include "texts/texts.h"

namespace shell {

namespace {

// Placed on the window at document start, before any script of the page: it
// names the host, and the page's host script (page/host.ts) adapts to it, its
// requests' bodies included.
constexpr const char* HOST_SCRIPT = R"JS(window.biveraHost = {platform: "gtk", overlayButtons: true};)JS";

// The look of the window buttons: small discs as the page's inset expects,
// grey while the window is in the background, their signs shown on hover.
constexpr const char* BUTTONS_CSS =
    ".bivera-buttons button { min-width: 14px; min-height: 14px; padding: 0; margin: 0; border: none;"
    " border-radius: 50%; box-shadow: inset 0 0 0 1px rgba(0,0,0,0.12); background-image: none;"
    " outline: none; -gtk-outline-radius: 50%; color: transparent; text-shadow: none;"
    " font-size: 9px; font-weight: bold; }"
    ".bivera-buttons button label { padding: 0; margin: 0; min-height: 0; color: inherit; }"
    ".bivera-buttons button:hover { color: rgba(0,0,0,0.55); }"
    ".bivera-buttons button.close { background-color: #ff5f57; }"
    ".bivera-buttons button.minimize { background-color: #febc2e; }"
    ".bivera-buttons button.maximize { background-color: #28c840; }"
    ".bivera-buttons button:active { opacity: 0.8; }"
    ".bivera-buttons button:backdrop { background-color: #c8ccd2; }";

// A geometry change this close before a change to maximised or full screen
// belongs to that change.
constexpr gint64 STATE_CHANGE_US = 150 * 1000;

// A page whose process keeps ending is loaded again this often, then left.
constexpr int MAX_PAGE_RESTARTS = 3;
// The sheet margins of the page's print copy (its page rule says 10 mm).
constexpr double PRINT_MARGIN_MM = 10.0;

std::string utf8(const char* s) { return s ? std::string(s) : std::string(); }

// The OpenGL renderer the window's display offers (GL_RENDERER), empty when it
// has none. The window must be realised.
std::string glRenderer(GtkWidget* window) {
  GdkWindow* w = gtk_widget_get_window(window);
  GError* err = nullptr;
  GdkGLContext* ctx = w ? gdk_window_create_gl_context(w, &err) : nullptr;
  std::string name;
  if (ctx && gdk_gl_context_realize(ctx, &err)) {
    gdk_gl_context_make_current(ctx);
    name = utf8(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    gdk_gl_context_clear_current();
  }
  if (err) g_error_free(err);
  if (ctx) g_object_unref(ctx);
  return name;
}

// G_CALLBACK for a lambda: a function, so commas in the lambda's body are not
// taken for macro arguments.
template <typename R, typename... A>
GCallback callback(R (*f)(A...)) {
  return reinterpret_cast<GCallback>(f);
}

class GtkHost final : public Host {
 public:
  GtkHost(const AppConfig& config, api::Router& router) : config_(config), router_(router) {}
  ~GtkHost() override;

  int run() override;
  void dispatch(std::function<void()> fn) override;
  void runAction(std::string_view name);

 private:
  // set-up
  static void onStartup(GApplication* app, gpointer self);
  static void onActivate(GApplication* app, gpointer self);
  void addActions();
  void addMenu();
  void buildWindow();
  GtkWidget* makeButtons();
  void setIcon();
  WebKitWebView* makeWebView();
  WebKitWebContext* makeWebContext();
  WebKitUserContentManager* makeContentManager();
  void configureSettings(WebKitWebView* view);
  void connectView(WebKitWebView* view);
  void restoreState();

  // window
  void closeWindow();
  void toggleMaximize();
  void toggleFullscreen();
  void trackGeometry();
  WindowState currentState();
  void saveState();
  int scale() const;

  // page
  void answerScheme(WebKitURISchemeRequest* req);
  void finishScheme(WebKitURISchemeRequest* req, api::Response resp);
  bool onHostMessage(JSCValue* value, WebKitScriptMessageReply* reply);
  bool decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void decideDownload(WebKitDownload* dl, const char* suggested);
  void print(WebKitPrintOperation* op);
  bool runPrintDialog(WebKitPrintOperation* op);
  // Tells the page where a saved file went (file: URI), for it to say.
  void saved(const char* uri);
  void runTestScript();
  void onDownloadStarted(WebKitDownload* d);
  void runFileChooser(WebKitFileChooserRequest* req);
  void onPageEnded(WebKitWebView* v, WebKitWebProcessTerminationReason reason);

  const AppConfig config_;
  api::Router& router_;
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The orientation the page asked for its next print.
  bool printLandscape_ = false;
  GtkWidget* buttons_ = nullptr;
  bool started_ = false;
  int exitStatus_ = 0;

  // geometry while neither maximised nor in full screen, logical pixels
  int normalW_ = INITIAL_WIDTH, normalH_ = INITIAL_HEIGHT, normalX_ = 0, normalY_ = 0;
  int prevX_ = 0, prevY_ = 0;
  // the plain geometry before the latest change, and when that change came
  struct {
    int w = INITIAL_WIDTH, h = INITIAL_HEIGHT, x = 0, y = 0;
  } earlier_;
  gint64 changedAt_ = 0;  // monotonic microseconds
  GdkWindowState gdkState_ = GdkWindowState(0);
  bool saved_ = false;
  bool testStarted_ = false;
  int pageRestarts_ = 0;

  // the last press of a mouse button on the web view, for window moves
  struct Press {
    guint button = 0;
    double xRoot = 0, yRoot = 0;
    guint32 time = 0;
    bool down = false;
  } press_;

  // worker threads answering api requests, joined once their answer is back
  std::mutex workersMu_;
  std::map<std::thread::id, std::thread> workers_;
};

// ---------------------------------------------------------------- set-up

GtkHost::~GtkHost() {
  std::map<std::thread::id, std::thread> left;
  {
    std::lock_guard<std::mutex> lock(workersMu_);
    left.swap(workers_);
  }
  for (auto& [id, t] : left)
    if (t.joinable()) t.join();
  if (app_) g_object_unref(app_);
}

int GtkHost::run() {
  // The program name first: the toolkit takes the window class from it, and
  // WebKit its data folders (local storage) under XDG_DATA_HOME.
  g_set_prgname(APP_ID);
  g_set_application_name(PRODUCT_NAME);
  if (!gtk_init_check(nullptr, nullptr))
    throw texts::Error(texts::tx("cannot open the display: without one, bivera serve opens the page in a browser"));
  // The toolkit took the user's locale for its own texts. Numbers stay in the
  // C locale: the core reads and writes them as the page does ("1.5"), whatever
  // the desktop's language. Set here, before any request thread exists.
  std::setlocale(LC_NUMERIC, "C");
  // Not unique: a second `bivera A B` opens its own window with its own files.
  app_ = gtk_application_new(APP_ID, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app_, "startup", G_CALLBACK(onStartup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(onActivate), this);
  auto quitOnSignal = +[](gpointer self) -> gboolean {
    auto* h = static_cast<GtkHost*>(self);
    h->closeWindow();  // writes the window state
    g_application_quit(G_APPLICATION(h->app_));
    return G_SOURCE_CONTINUE;
  };
  const guint sigint = g_unix_signal_add(SIGINT, quitOnSignal, this);
  const guint sigterm = g_unix_signal_add(SIGTERM, quitOnSignal, this);

  const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  g_source_remove(sigint);
  g_source_remove(sigterm);
  if (!started_)
    throw texts::Error(
        texts::tx("the event loop did not start (status {status})", {{"status", std::to_string(status)}}));
  if (window_) saveState();
  {
    // Let running requests end before the router goes away.
    std::map<std::thread::id, std::thread> left;
    {
      std::lock_guard<std::mutex> lock(workersMu_);
      left.swap(workers_);
    }
    for (auto& [id, t] : left)
      if (t.joinable()) t.join();
  }
  return status != 0 ? status : exitStatus_;
}

void GtkHost::dispatch(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkHost::onStartup(GApplication*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  h->started_ = true;
  h->addActions();
  h->addMenu();
}

void GtkHost::onActivate(GApplication*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (h->window_) {
    gtk_window_present(h->window_);
    return;
  }
  h->buildWindow();
}

// Every action of the menu and the shortcuts, by name.
void onAction(GSimpleAction* a, GVariant*, gpointer self);

void GtkHost::addActions() {
  static const char* const names[] = {"quit", "close", "about",      "undo",       "redo",     "cut",
                                      "copy", "paste", "select-all", "fullscreen", "minimize", "maximize"};
  for (const char* name : names) {
    GSimpleAction* a = g_simple_action_new(name, nullptr);
    g_signal_connect(a, "activate", G_CALLBACK(onAction), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(a));
    g_object_unref(a);
  }
  // Only the window's own shortcuts are bound here. The editing shortcuts
  // (Ctrl+Z, Ctrl+C, ...) stay with the web view, which already handles them
  // where the focus is and lets the page see the keys; the menu shows them.
  const struct {
    const char* action;
    const char* accels[3];
  } accels[] = {
      {"app.quit", {"<Primary>q", nullptr, nullptr}},
      {"app.close", {"<Primary>w", nullptr, nullptr}},
      {"app.fullscreen", {"F11", nullptr, nullptr}},
  };
  for (const auto& a : accels) gtk_application_set_accels_for_action(app_, a.action, a.accels);
}

void GtkHost::runAction(std::string_view name) {
  if (name == "quit") {
    closeWindow();
    g_application_quit(G_APPLICATION(app_));
  } else if (name == "close") {
    closeWindow();
  } else if (name == "about") {
    gtk_show_about_dialog(window_, "program-name", PRODUCT_NAME, "version", VERSION, nullptr);
  } else if (name == "fullscreen") {
    toggleFullscreen();
  } else if (name == "minimize") {
    if (window_) gtk_window_iconify(window_);
  } else if (name == "maximize") {
    toggleMaximize();
  } else if (view_) {
    static const std::pair<std::string_view, const char*> editing[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const auto& [n, cmd] : editing)
      if (name == n) webkit_web_view_execute_editing_command(view_, cmd);
  }
}

void GtkHost::addMenu() {
  auto item = [](GMenu* menu, const char* label, const char* action, const char* accel) {
    GMenuItem* it = g_menu_item_new(texts::tx(label).c_str(), action);
    if (accel) g_menu_item_set_attribute(it, "accel", "s", accel);
    g_menu_append_item(menu, it);
    g_object_unref(it);
  };
  auto submenu = [](GMenu* bar, const char* label, GMenu* menu) {
    g_menu_append_submenu(bar, texts::tx(label).c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  };
  GMenu* bar = g_menu_new();

  GMenu* appMenu = g_menu_new();
  item(appMenu, "About Bivera", "app.about", nullptr);
  item(appMenu, "Quit", "app.quit", "<Primary>q");
  submenu(bar, PRODUCT_NAME, appMenu);

  GMenu* file = g_menu_new();
  item(file, "Close window", "app.close", "<Primary>w");
  submenu(bar, "File", file);

  GMenu* edit = g_menu_new();
  GMenu* history = g_menu_new();
  item(history, "Undo", "app.undo", "<Primary>z");
  item(history, "Redo", "app.redo", "<Primary><Shift>z");
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(history));
  g_object_unref(history);
  GMenu* clip = g_menu_new();
  item(clip, "Cut", "app.cut", "<Primary>x");
  item(clip, "Copy", "app.copy", "<Primary>c");
  item(clip, "Paste", "app.paste", "<Primary>v");
  item(clip, "Select all", "app.select-all", "<Primary>a");
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(clip));
  g_object_unref(clip);
  submenu(bar, "Edit", edit);

  GMenu* view = g_menu_new();
  item(view, "Full screen", "app.fullscreen", "F11");
  submenu(bar, "View", view);

  GMenu* win = g_menu_new();
  item(win, "Minimize", "app.minimize", nullptr);
  item(win, "Maximize", "app.maximize", nullptr);
  item(win, "Close window", "app.close", "<Primary>w");
  submenu(bar, "Window", win);

  submenu(bar, "Help", g_menu_new());

  // Exported for desktops that show an application's menu bar themselves; the
  // window is a plain GtkWindow, so it never draws one over the page.
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

void GtkHost::buildWindow() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_application_add_window(app_, window_);
  gtk_window_set_title(window_, PRODUCT_NAME);
  gtk_window_set_default_size(window_, INITIAL_WIDTH, INITIAL_HEIGHT);
  gtk_window_set_resizable(window_, TRUE);
  // An empty, hidden title bar: the window keeps client-side decorations (its
  // resize borders and shadow) but has no title bar of the platform's own.
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_window_set_titlebar(window_, bar);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_widget_set_size_request(overlay, MIN_WIDTH, MIN_HEIGHT);
  view_ = makeWebView();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  buttons_ = makeButtons();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons_);
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  g_signal_connect(window_, "configure-event", callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkHost*>(self)->trackGeometry();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(
      window_, "window-state-event", callback(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
        auto* h = static_cast<GtkHost*>(self);
        const GdkWindowState wide = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
        // Entering maximised or full screen from a plain window:
        // remember where the plain window was.
        if (!(h->gdkState_ & wide) && (e->new_window_state & wide)) {
          // A window manager may send the new, larger geometry just before
          // the new state; that geometry is not the plain window's.
          if (g_get_monotonic_time() - h->changedAt_ < STATE_CHANGE_US) {
            h->normalW_ = h->earlier_.w;
            h->normalH_ = h->earlier_.h;
            h->normalX_ = h->earlier_.x;
            h->normalY_ = h->earlier_.y;
          }
          h->prevX_ = h->normalX_;
          h->prevY_ = h->normalY_;
        }
        h->gdkState_ = e->new_window_state;
        // In full screen the window buttons are gone, as the
        // page's smaller inset expects.
        if (h->buttons_) gtk_widget_set_visible(h->buttons_, !(e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN));
        return FALSE;
      }),
      this);
  g_signal_connect(window_, "delete-event", callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkHost*>(self)->saveState();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", callback(+[](GtkWidget*, gpointer self) {
                     auto* h = static_cast<GtkHost*>(self);
                     h->window_ = nullptr;
                     h->view_ = nullptr;
                     h->buttons_ = nullptr;
                   }),
                   this);

  setIcon();
  restoreState();
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_set_visible(buttons_, !(config_.saved && config_.saved->fullscreen));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  // On a renderer that draws on the CPU (a virtual display, a machine without
  // graphics drivers) compositing costs more than it saves: the busy veil's
  // blur and spinner alone took most of the cores while PDFs were read.
  const std::string renderer = glRenderer(GTK_WIDGET(window_));
  if (isSoftwareRenderer(renderer))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_load_uri(view_, START_URL);
}

void GtkHost::setIcon() {
  // The page's own icon names the window in task bars and switchers. Without
  // it (no page built, a loader missing) the window simply has the default.
  for (const char* path : {"icons/apple-touch-icon.png", "icons/icon.svg"}) {
    std::optional<api::Asset> icon;
    try {
      icon = findAsset(config_.assets, path);
    } catch (const std::exception&) {
      continue;
    }
    if (!icon || icon->contentType.find("image/") != 0) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->body.data()),
                                            icon->body.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) gtk_window_set_icon(window_, pixbuf);
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (pixbuf) return;
  }
}

GtkWidget* GtkHost::makeButtons() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, BUTTONS_CSS, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "bivera-buttons");
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  gtk_widget_set_margin_start(box, BUTTONS_X);
  gtk_widget_set_margin_top(box, BUTTONS_TOP);
  const struct {
    const char* cls;
    const char* sign;
    const char* name;
    const char* action;
  } kinds[] = {
      {"close", "\u00d7", "Close", "app.close"},
      {"minimize", "\u2212", "Minimize", "app.minimize"},
      {"maximize", "+", "Maximize", "app.maximize"},
  };
  for (const auto& k : kinds) {
    GtkWidget* b = gtk_button_new_with_label(k.sign);
    gtk_widget_set_size_request(b, BUTTON_SIZE, BUTTON_SIZE);
    gtk_widget_set_can_focus(b, FALSE);
    gtk_widget_set_valign(b, GTK_ALIGN_START);
    gtk_style_context_add_class(gtk_widget_get_style_context(b), k.cls);
    atk_object_set_name(gtk_widget_get_accessible(b), texts::tx(k.name).c_str());
    gtk_actionable_set_action_name(GTK_ACTIONABLE(b), k.action);
    gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
  }
  return box;
}

// The page's own origin: the custom scheme, secure and CORS-enabled, and the
// downloads it starts.
WebKitWebContext* GtkHost::makeWebContext() {
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      ctx, SCHEME, +[](WebKitURISchemeRequest* req, gpointer self) { static_cast<GtkHost*>(self)->answerScheme(req); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // A secure origin of its own, so the page has what a secure context gives
  // (module workers, crypto) without any network origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
  g_signal_connect(ctx, "download-started", callback(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
                     static_cast<GtkHost*>(self)->onDownloadStarted(d);
                   }),
                   this);
  return ctx;
}

void GtkHost::onDownloadStarted(WebKitDownload* d) {
  g_signal_connect(d, "decide-destination",
                   callback(+[](WebKitDownload* dl, gchar* suggested, gpointer self) -> gboolean {
                     static_cast<GtkHost*>(self)->decideDownload(dl, suggested);
                     return TRUE;
                   }),
                   this);
  // "finished" comes after "failed" too: only a download that got its file is said.
  g_signal_connect(d, "failed", callback(+[](WebKitDownload* dl, GError*, gpointer) {
                     g_object_set_data(G_OBJECT(dl), "bivera-failed", GINT_TO_POINTER(1));
                   }),
                   nullptr);
  g_signal_connect(d, "finished", callback(+[](WebKitDownload* dl, gpointer self) {
                     if (!g_object_get_data(G_OBJECT(dl), "bivera-failed"))
                       static_cast<GtkHost*>(self)->saved(webkit_download_get_destination(dl));
                   }),
                   this);
}

// Where saved files go unless the user says otherwise: the downloads folder,
// else the documents folder, else the home folder (never the working folder,
// which for an application started from the menu is nobody's choice).
std::string saveFolder() {
  for (GUserDirectory d : {G_USER_DIRECTORY_DOWNLOAD, G_USER_DIRECTORY_DOCUMENTS}) {
    const char* dir = g_get_user_special_dir(d);
    if (dir && *dir && g_file_test(dir, G_FILE_TEST_IS_DIR)) return dir;
  }
  return g_get_home_dir();
}

void GtkHost::saved(const char* uri) {
  gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
  if (!path || !view_) {
    g_free(path);
    return;
  }
  // The path as a JSON string, so no character of it reaches the script as code.
  gchar* shown = g_filename_display_name(path);  // valid UTF-8 whatever the file system's names
  g_free(path);
  const std::string text = shown ? shown : "";
  g_free(shown);
  std::string js = "document.dispatchEvent(new CustomEvent(\"bivera:saved\", {detail: \"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      js += '\\';
      js += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      js += esc;
    } else {
      js += static_cast<char>(c);
    }
  }
  js += "\"}));";
  webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// The host script at document start and the page's message handler.
WebKitUserContentManager* GtkHost::makeContentManager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(HOST_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(
      content, "script-message-with-reply-received::bivera",
      callback(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer self) -> gboolean { return static_cast<GtkHost*>(self)->onHostMessage(value, reply); }),
      this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bivera", nullptr);
  return content;
}

void GtkHost::configureSettings(WebKitWebView* view) {
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(s, g_getenv("BIVERA_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, !config_.testScript.empty());
  // Accelerated 2D canvases print as solid black; unaccelerated ones print as
  // the picture they show.
  webkit_settings_set_enable_2d_canvas_acceleration(s, FALSE);
}

// The page's file picker, titled in the application's language (WebKit's own
// says "Select File").
void GtkHost::runFileChooser(WebKitFileChooserRequest* req) {
  const bool many = webkit_file_chooser_request_get_select_multiple(req);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(texts::tx(many ? "Choose the files" : "Choose a file").c_str(), window_,
                                  GTK_FILE_CHOOSER_ACTION_OPEN, texts::tx("Open").c_str(), texts::tx("Cancel").c_str());
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), many);
  // The page's accept list (.docx, .pdf), as WebKit's own picker offers it.
  if (GtkFileFilter* f = webkit_file_chooser_request_get_mime_types_filter(req))
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), f);
  g_object_ref(req);
  g_signal_connect(chooser, "response", callback(+[](GtkNativeDialog* d, gint response, gpointer r) {
                     auto* request = static_cast<WebKitFileChooserRequest*>(r);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       std::vector<const gchar*> files;
                       for (GSList* n = names; n; n = n->next) files.push_back(static_cast<const gchar*>(n->data));
                       files.push_back(nullptr);
                       webkit_file_chooser_request_select_files(request, files.data());
                       g_slist_free_full(names, g_free);
                     } else {
                       webkit_file_chooser_request_cancel(request);
                     }
                     g_object_unref(request);
                     g_object_unref(d);
                   }),
                   req);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkHost::onPageEnded(WebKitWebView* v, WebKitWebProcessTerminationReason reason) {
  const bool again = ++pageRestarts_ <= MAX_PAGE_RESTARTS;
  const std::string why = texts::tx(reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  std::cerr << "bivera: "
            << texts::tx(again ? "the page’s process ended ({why}): loading the page again"
                               : "the page’s process ended ({why}): giving up",
                         {{"why", why}})
            << "\n";
  if (again) webkit_web_view_load_uri(v, START_URL);
}

// What the view asks of the window: navigation, new windows, permissions, the
// file picker, the title, printing, presses for window moves, the test script
// and a page process that ended.
void GtkHost::connectView(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy",
                   callback(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                gpointer self) -> gboolean { return static_cast<GtkHost*>(self)->decidePolicy(d, t); }),
                   this);
  g_signal_connect(view, "create", callback(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // the application has one window
                   }),
                   nullptr);
  g_signal_connect(view, "permission-request",
                   callback(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
                     webkit_permission_request_deny(r);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "run-file-chooser",
                   callback(+[](WebKitWebView*, WebKitFileChooserRequest* req, gpointer self) -> gboolean {
                     static_cast<GtkHost*>(self)->runFileChooser(req);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "notify::title", callback(+[](GObject* v, GParamSpec*, gpointer self) {
                     auto* h = static_cast<GtkHost*>(self);
                     const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(v));
                     if (h->window_) gtk_window_set_title(h->window_, t && *t ? t : PRODUCT_NAME);
                   }),
                   this);
  g_signal_connect(view, "print", callback(+[](WebKitWebView*, WebKitPrintOperation* op, gpointer self) -> gboolean {
                     static_cast<GtkHost*>(self)->print(op);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "button-press-event", callback(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     auto* h = static_cast<GtkHost*>(self);
                     h->press_ = {e->button, e->x_root, e->y_root, e->time, true};
                     return FALSE;  // the page still gets the press
                   }),
                   this);
  g_signal_connect(view, "button-release-event", callback(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
                     static_cast<GtkHost*>(self)->press_.down = false;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "load-changed", callback(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     auto* h = static_cast<GtkHost*>(self);
                     if (e == WEBKIT_LOAD_FINISHED && !h->config_.testScript.empty() && !h->testStarted_) {
                       h->testStarted_ = true;
                       h->runTestScript();
                     }
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   callback(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<GtkHost*>(self)->onPageEnded(v, reason);
                   }),
                   this);
}

WebKitWebView* GtkHost::makeWebView() {
  WebKitWebContext* ctx = makeWebContext();
  WebKitUserContentManager* content = makeContentManager();
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content, nullptr));
  g_object_unref(ctx);
  g_object_unref(content);
  configureSettings(view);
  connectView(view);
  return view;
}

int GtkHost::scale() const {
  if (window_ && gtk_widget_get_realized(GTK_WIDGET(window_)))
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  GdkScreen* screen = gdk_screen_get_default();
  return screen ? std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen))) : 1;
}

void GtkHost::restoreState() {
  const int sc = scale();
  gtk_window_get_position(window_, &normalX_, &normalY_);
  prevX_ = normalX_;
  prevY_ = normalY_;
  if (!config_.saved) return;
  const WindowState& s = *config_.saved;
  std::vector<ScreenRect> monitors;
  GdkDisplay* display = gdk_display_get_default();
  for (int k = 0, n = display ? gdk_display_get_n_monitors(display) : 0; k < n; ++k) {
    GdkRectangle m;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, k), &m);
    monitors.push_back({m.x, m.y, m.width, m.height});
  }
  const Placement p = placeWindow(s, sc, monitors);
  normalW_ = p.width;
  normalH_ = p.height;
  gtk_window_set_default_size(window_, normalW_, normalH_);
  if (p.move) {
    gtk_window_move(window_, p.x, p.y);
    normalX_ = p.x;
    normalY_ = p.y;
    prevX_ = p.prevX;
    prevY_ = p.prevY;
  }
  earlier_ = {normalW_, normalH_, normalX_, normalY_};
  // Before the window is shown, so it opens in that state at once.
  if (s.maximized) gtk_window_maximize(window_);
  if (s.fullscreen) gtk_window_fullscreen(window_);
}

// ---------------------------------------------------------------- window

void GtkHost::trackGeometry() {
  if (!window_) return;
  const GdkWindowState wide = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                             GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  const GdkWindowState st = gw ? gdk_window_get_state(gw) : gdkState_;
  if (st & wide) return;
  int w, h, x, y;
  gtk_window_get_size(window_, &w, &h);
  gtk_window_get_position(window_, &x, &y);
  if (w == normalW_ && h == normalH_ && x == normalX_ && y == normalY_) return;
  earlier_ = {normalW_, normalH_, normalX_, normalY_};
  normalW_ = w;
  normalH_ = h;
  normalX_ = x;
  normalY_ = y;
  changedAt_ = g_get_monotonic_time();
}

WindowState GtkHost::currentState() {
  trackGeometry();
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  const GdkWindowState st = gw ? gdk_window_get_state(gw) : gdkState_;
  const int sc = scale();
  WindowState s;
  s.width = normalW_ * sc;
  s.height = normalH_ * sc;
  s.x = normalX_ * sc;
  s.y = normalY_ * sc;
  s.prevX = prevX_ * sc;
  s.prevY = prevY_ * sc;
  s.maximized = (st & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.fullscreen = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  s.decorated = gtk_window_get_decorated(window_);
  return s;
}

void GtkHost::saveState() {
  if (saved_ || !window_ || config_.configDir.empty()) return;
  saved_ = true;
  saveWindowState(config_.configDir + "/" + STATE_FILE, currentState(), WINDOW_LABEL);
}

void GtkHost::closeWindow() {
  if (!window_) return;
  saveState();
  gtk_widget_destroy(GTK_WIDGET(window_));  // the application ends with its last window
}

void GtkHost::toggleMaximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
}

void GtkHost::toggleFullscreen() {
  if (!window_) return;
  if (gdkState_ & GDK_WINDOW_STATE_FULLSCREEN)
    gtk_window_unfullscreen(window_);
  else
    gtk_window_fullscreen(window_);
}

// ---------------------------------------------------------------- page

void GtkHost::answerScheme(WebKitURISchemeRequest* req) {
  const std::optional<PageAddress> addr = parsePageAddress(utf8(webkit_uri_scheme_request_get_uri(req)));
  if (!addr) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the application");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  api::Request r;
  r.method = utf8(webkit_uri_scheme_request_get_http_method(req));
  if (r.method.empty()) r.method = "GET";
  r.path = addr->path;
  r.query = addr->query;
  if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(req)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, hs);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) r.headers[name] = value;
  }
  if (!isApiPath(r.path)) {
    finishScheme(req, answerPageRequest(r, router_, config_.assets));
    return;
  }
  // The router may take a while (a comparison): it runs on a worker, the
  // answer comes back through dispatch.
  g_object_ref(req);
  // Asked only of requests that carry one: WebKit 2.50 crashes when asked
  // for the body of a GET.
  const bool hasBody = r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
  GInputStream* body = hasBody ? webkit_uri_scheme_request_get_http_body(req) : nullptr;  // transfer full
  std::lock_guard<std::mutex> lock(workersMu_);
  std::thread t([this, req, body, r = std::move(r)]() mutable {
    if (body) {
      char buf[64 * 1024];
      GError* err = nullptr;
      for (;;) {
        const gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, &err);
        if (n <= 0) break;
        r.body.append(buf, static_cast<std::size_t>(n));
        // One byte past the router's limit is enough for it to refuse.
        if (r.body.size() > api::MAX_BODY_BYTES) break;
      }
      if (err) {
        std::cerr << "bivera: " << texts::tx("cannot read a request body ({cause})", {{"cause", err->message}}) << "\n";
        g_error_free(err);
      }
      g_object_unref(body);
    }
    api::Response resp = answerPageRequest(r, router_, config_.assets);
    const std::thread::id me = std::this_thread::get_id();
    dispatch([this, req, me, resp = std::move(resp)]() mutable {
      finishScheme(req, std::move(resp));
      g_object_unref(req);
      std::thread done;
      {
        std::lock_guard<std::mutex> l(workersMu_);
        auto it = workers_.find(me);
        if (it != workers_.end()) {
          done = std::move(it->second);
          workers_.erase(it);
        }
      }
      if (done.joinable()) done.join();
    });
  });
  const std::thread::id id = t.get_id();
  workers_.emplace(id, std::move(t));
}

void GtkHost::finishScheme(WebKitURISchemeRequest* req, api::Response resp) {
  auto* held = new std::string(std::move(resp.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp.status), nullptr);
  webkit_uri_scheme_response_set_content_type(r, resp.contentType.c_str());
  SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(hs, "Content-Type", resp.contentType.c_str());
  for (const auto& [name, value] : resp.headers) soup_message_headers_replace(hs, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(r, hs);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
}

bool GtkHost::onHostMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* json = jsc_value_to_json(value, 0);
  const HostMessage m = parseHostMessage(json ? json : "");
  g_free(json);
  JSCContext* ctx = jsc_value_get_context(value);
  switch (m.cmd) {
    case HostCommand::fullscreen: {
      if (m.window != WINDOW_LABEL || !window_) {
        webkit_script_message_reply_return_error_message(reply, "no such window");
        return true;
      }
      JSCValue* answer = jsc_value_new_boolean(ctx, (gdkState_ & GDK_WINDOW_STATE_FULLSCREEN) != 0);
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      return true;
    }
    case HostCommand::drag:
      // Only while the press that asked for it is still down: a move started
      // after the release would follow the pointer with no button held.
      if (window_ && press_.down && press_.button == GDK_BUTTON_PRIMARY)
        gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button),
                                   static_cast<gint>(std::lround(press_.xRoot)),
                                   static_cast<gint>(std::lround(press_.yRoot)), press_.time);
      break;
    case HostCommand::maximize:
      toggleMaximize();
      break;
    case HostCommand::pageSetup:
      printLandscape_ = m.landscape;
      break;
    case HostCommand::unknown:
      webkit_script_message_reply_return_error_message(reply, "unknown command");
      return true;
  }
  JSCValue* undef = jsc_value_new_undefined(ctx);
  webkit_script_message_reply_return_value(reply, undef);
  g_object_unref(undef);
  return true;
}

bool pageOwnAddress(std::string_view uri) {
  // The page, its own blob: addresses (downloads, pictures) and data: ones.
  return uri == "about:blank" || parsePageAddress(uri).has_value() || uri.substr(0, 18) == "blob:bivera://app/" ||
         uri.substr(0, 5) == "data:";
}

bool GtkHost::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* a =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = utf8(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
      if (pageOwnAddress(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        // A dropped file the page did not take, a link off the page: nothing
        // leaves the application and the page stays.
        std::cerr << "bivera: " << texts::tx("refused to open {address}", {{"address", uri.substr(0, 200)}}) << "\n";
        webkit_policy_decision_ignore(decision);
      }
      return true;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return true;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const std::string uri = utf8(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r)));
      // Bytes the page hands over (blob:, data:) and kinds the view cannot
      // show are saved, never shown in place of the page.
      const bool handOver = uri.substr(0, 5) == "blob:" || uri.substr(0, 5) == "data:";
      if ((handOver && webkit_response_policy_decision_is_main_frame_main_resource(r)) ||
          !webkit_response_policy_decision_is_mime_type_supported(r))
        webkit_policy_decision_download(decision);
      else
        webkit_policy_decision_use(decision);
      return true;
    }
    default:
      return false;
  }
}

// A download reaches the user through the save dialog, opened in the downloads
// folder with the name the page suggests; cancelling it cancels the download.
void GtkHost::decideDownload(WebKitDownload* dl, const char* suggested) {
  std::string name = suggested && *suggested ? suggested : "download";
  std::replace(name.begin(), name.end(), '/', '-');  // a file name, not a path
  if (!config_.testDownloadDir.empty()) {
    gchar* path = g_build_filename(config_.testDownloadDir.c_str(), name.c_str(), nullptr);
    gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
    webkit_download_set_allow_overwrite(dl, TRUE);
    webkit_download_set_destination(dl, uri ? uri : path);
    g_free(uri);
    g_free(path);
    return;
  }
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(texts::tx("Save as").c_str(), window_, GTK_FILE_CHOOSER_ACTION_SAVE,
                                  texts::tx("Save").c_str(), texts::tx("Cancel").c_str());
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), saveFolder().c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser));
    webkit_download_set_allow_overwrite(dl, TRUE);  // the dialog asked already
    webkit_download_set_destination(dl, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(dl);
  }
  g_object_unref(chooser);
}

// The platform's print dialog, its "save as PDF" suggesting the window title as
// the file name, on A4 sheets in the orientation the page asked for, with the
// margins of the page's own page rule.
void GtkHost::print(WebKitPrintOperation* op) {
  const char* t = webkit_web_view_get_title(view_);
  std::string name = t && *t ? t : PRODUCT_NAME;
  std::replace(name.begin(), name.end(), '/', '-');  // a file name, not a path
  GtkPrintSettings* ps = webkit_print_operation_get_print_settings(op);
  ps = ps ? gtk_print_settings_copy(ps) : gtk_print_settings_new();
  gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, name.c_str());
  const GtkPageOrientation orient = printLandscape_ ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
  gtk_print_settings_set_orientation(ps, orient);
  GtkPageSetup* setup = webkit_print_operation_get_page_setup(op);
  setup = setup ? gtk_page_setup_copy(setup) : gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, a4);
  gtk_paper_size_free(a4);
  gtk_page_setup_set_orientation(setup, orient);
  gtk_page_setup_set_top_margin(setup, PRINT_MARGIN_MM, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, PRINT_MARGIN_MM, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, PRINT_MARGIN_MM, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, PRINT_MARGIN_MM, GTK_UNIT_MM);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(setup);
  if (config_.testPrintFile.empty()) {
    // The dialog opens on a PDF file in the save folder, named after the window.
    gtk_print_settings_set_printer(ps, g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* file = g_build_filename(saveFolder().c_str(), (name + ".pdf").c_str(), nullptr);
    gchar* out = g_filename_to_uri(file, nullptr, nullptr);
    if (out) gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_URI, out);
    g_free(out);
    g_free(file);
    webkit_print_operation_set_print_settings(op, ps);
    g_object_unref(ps);
    if (!runPrintDialog(op)) return;
    // Printed to a file (not to a printer): once written, the page says where.
    GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(op);
    const char* printer = chosen ? gtk_print_settings_get_printer(chosen) : nullptr;
    const char* uri = chosen ? gtk_print_settings_get(chosen, GTK_PRINT_SETTINGS_OUTPUT_URI) : nullptr;
    if (printer && uri && std::string(printer) == g_dgettext("gtk30", "Print to File")) {
      g_object_set_data_full(G_OBJECT(op), "bivera-uri", g_strdup(uri), g_free);
      g_signal_connect(
          op, "finished", callback(+[](WebKitPrintOperation* o, gpointer self) {
            static_cast<GtkHost*>(self)->saved(static_cast<const char*>(g_object_get_data(G_OBJECT(o), "bivera-uri")));
          }),
          this);
    }
    webkit_print_operation_print(op);
    return;
  }
  // What "save as PDF" in the dialog does, without the dialog.
  gtk_print_settings_set_printer(ps, "Print to File");
  gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(config_.testPrintFile.c_str(), nullptr, nullptr);
  gtk_print_settings_set(ps, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
  g_free(uri);
  webkit_print_operation_set_print_settings(op, ps);
  g_object_unref(ps);
  g_signal_connect(op, "failed", callback(+[](WebKitPrintOperation*, GError* err, gpointer) {
                     std::printf("BIVERA_TEST_PRINTED %s\n", err ? err->message : "failed");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(op, "finished", callback(+[](WebKitPrintOperation*, gpointer self) {
                     std::printf("BIVERA_TEST_PRINTED -\n");
                     std::fflush(stdout);
                     auto* h = static_cast<GtkHost*>(self);
                     gchar* done = g_filename_to_uri(h->config_.testPrintFile.c_str(), nullptr, nullptr);
                     h->saved(done);
                     g_free(done);
                   }),
                   this);
  webkit_print_operation_print(op);
}

// The platform's print dialog, set up as WebKit's own is. WebKit's hands the printer's
// settings on without the output file's format, and a landscape print to a PDF file then
// came out as blank sheets; here the format is taken from the file the user chose, and the
// operation prints with what the dialog returned. False when the user cancelled.
bool GtkHost::runPrintDialog(WebKitPrintOperation* op) {
  GtkWidget* w = gtk_print_unix_dialog_new(nullptr, window_);
  GtkPrintUnixDialog* dlg = GTK_PRINT_UNIX_DIALOG(w);
  gtk_print_unix_dialog_set_manual_capabilities(
      dlg, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                                             GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                                             GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                             GTK_PRINT_CAPABILITY_SCALE));
  if (GtkPrintSettings* ps = webkit_print_operation_get_print_settings(op)) gtk_print_unix_dialog_set_settings(dlg, ps);
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(op)) gtk_print_unix_dialog_set_page_setup(dlg, setup);
  gtk_print_unix_dialog_set_embed_page_setup(dlg, TRUE);
  const bool ok = gtk_dialog_run(GTK_DIALOG(w)) == GTK_RESPONSE_OK;
  if (ok) {
    GtkPrintSettings* chosen = gtk_print_unix_dialog_get_settings(dlg);
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dlg))
      gtk_print_settings_set_printer(chosen, gtk_printer_get_name(printer));
    const char* uri = gtk_print_settings_get(chosen, GTK_PRINT_SETTINGS_OUTPUT_URI);
    if (uri && !gtk_print_settings_get(chosen, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT)) {
      std::string u = uri;
      std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      const auto endsWith = [&](const char* e) {
        return u.size() >= std::strlen(e) && u.compare(u.size() - std::strlen(e), std::string::npos, e) == 0;
      };
      gtk_print_settings_set(chosen, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT,
                             endsWith(".ps")    ? "ps"
                             : endsWith(".svg") ? "svg"
                                                : "pdf");
    }
    webkit_print_operation_set_print_settings(op, chosen);
    g_object_unref(chosen);
    webkit_print_operation_set_page_setup(op, gtk_print_unix_dialog_get_page_setup(dlg));
  }
  gtk_widget_destroy(w);
  return ok;
}

void GtkHost::runTestScript() {
  // With the application's name on the session bus, where its actions and
  // menus are.
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  const char* busName = bus ? g_dbus_connection_get_unique_name(bus) : nullptr;
  std::printf("BIVERA_TEST_RUNNING %s\n", busName ? busName : "-");
  std::fflush(stdout);
  webkit_web_view_call_async_javascript_function(
      view_, config_.testScript.c_str(), static_cast<gssize>(config_.testScript.size()), nullptr, nullptr,
      "bivera-test-script", nullptr,
      +[](GObject* v, GAsyncResult* res, gpointer self) {
        auto* h = static_cast<GtkHost*>(self);
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), res, &err);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          std::printf("BIVERA_TEST_RESULT %s\n", json ? json : "null");
          g_free(json);
          g_object_unref(value);
        } else {
          std::printf("BIVERA_TEST_ERROR %s\n", err ? err->message : "unknown");
          if (err) g_error_free(err);
          h->exitStatus_ = 1;
        }
        std::fflush(stdout);
        h->closeWindow();
      },
      this);
}

void onAction(GSimpleAction* a, GVariant*, gpointer self) {
  static_cast<GtkHost*>(self)->runAction(g_action_get_name(G_ACTION(a)));
}

}  // namespace

std::unique_ptr<Host> makeHost(const AppConfig& config, api::Router& router) {
  return std::make_unique<GtkHost>(config, router);
}

}  // namespace shell
