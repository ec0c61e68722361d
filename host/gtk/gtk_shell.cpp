/*
 * Runs the desktop window on GTK's main loop and shows the app's pages in a web view. The
 * constructor sets up the web context, then the window and view, then the event subscription and
 * signals, and starts the first load last. Page files are served from the embedded table by the
 * scheme handler; calls from the page go to the bridge, and events go back as small scripts. Work
 * from other threads is moved to the window thread before it touches GTK or WebKit. Once the
 * window is destroyed its pointers are null, and later callbacks test them.
 */
#include "host/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <vector>
#include <string_view>
#include <cstdio>
#include <map>
#include <string>

#include "host/core/events.h"
#include "host/page_bridge.h"
#include "host/printing/print_style.h"

namespace kestro::host {
namespace {

constexpr const char* kScheme = "kestro";
constexpr const char* kStartUri = "kestro://app/";

// Runs `fn` on the window thread (the default main context), from any thread.
template <class F>
void on_window_thread(F fn) {
  // The callable moves to the heap because it may run after this function returns. GLib calls the
  // destroy function once it is done with the job, which frees it. When the caller already owns
  // the main context, the job runs at once, before this function returns.
  auto* job = new F(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<F*>(data); });
}

// A thin wrapper that borrows the GTK window and does not own it. GtkShell holds the wrapper and
// stops handing it out once the GTK window has been destroyed.
class GtkMainWindow : public Window {
 public:
  explicit GtkMainWindow(GtkWindow* window) : window_(window) {}
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void unminimise() override { gtk_window_deiconify(window_); }
  void focus() override { gtk_window_present(window_); }
  void hide() override {
    // Hidden before the loop starts (a start in the tray): it is then never shown at all.
    if (!running_) start_hidden_ = true;
    gtk_widget_hide(GTK_WIDGET(window_));
  }
  void on_close_requested(std::function<bool()> handler) override { close_handler_ = std::move(handler); }
  // True means the window stays open. With no handler set the answer is false and the close goes
  // ahead.
  bool refuse_close() { return close_handler_ && close_handler_(); }

  void start() {
    // Set as the loop is about to start, so from here on a hide is an ordinary hide and no longer
    // counts as a start in the tray.
    running_ = true;
    if (!start_hidden_) gtk_widget_show_all(GTK_WIDGET(window_));
  }

 private:
  GtkWindow* window_;
  std::function<bool()> close_handler_;
  bool running_ = false;
  bool start_hidden_ = false;
};

// Ties the GTK window, web view, page bridge, event hub and tray together. Its static functions
// are C callbacks that get the shell back from the user-data pointer, so the shell must stay at
// one address while they are connected.
class GtkShell : public Shell {
 public:
  explicit GtkShell(const DesktopShellParts& parts)
      : config_(parts.config), assets_(parts.assets), bridge_(parts.bridge), events_(parts.events) {
    // This must come before any other GTK call. Unlike gtk_init it reports a missing display
    // instead of ending the process, so the caller gets an exception.
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("the display could not be opened");
    // Built once and sent with each page file, so it must be ready before the first load. It
    // carries the print style's nonce.
    csp_ = config::content_security_policy(print_style_nonce());
    build_web_context(parts.web_data_folder);
    build_window();
    subscription_ = events_.subscribe([this](const std::string& event, const std::string& payload) {
      // The event name is quoted by dump, but the payload goes in as it is and must already be
      // JSON text. Event "sale" with payload {"id":1} ends in
      // window.__kestroEvent("sale",{"id":1}). The test in front makes the script do nothing on a
      // page that has not defined the function yet.
      std::string script = "window.__kestroEvent && window.__kestroEvent(" + nlohmann::json(event).dump() + "," + payload + ")";
      on_window_thread([this, script = std::move(script)] {
        // Tested when the job runs and not when the event arrives, because the window may be
        // destroyed between the two.
        if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      });
    });
    // GLib runs these handlers from the main loop and not inside the signal itself, which is why
    // they may call GTK.
    g_unix_signal_add(SIGINT, &GtkShell::on_signal, this);
    g_unix_signal_add(SIGTERM, &GtkShell::on_signal, this);
    // A second start of the window asks this one to come forward (one program per data folder).
    // SIGUSR1 is not free: the web view's script engine takes it for its collector.
    g_unix_signal_add(SIGUSR2, &GtkShell::on_show_request, this);
    if (const char* t = std::getenv("KESTRO_WINDOW_SELF_TEST"); t && std::string_view(t) == "deep-call") {
      g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_for_self_test), this);
    }
    // Started last, so the scheme handler, the policy check and any self-test hook are connected
    // before the first load event.
    webkit_web_view_load_uri(view_, kStartUri);
  }

  ~GtkShell() override {
    // Unsubscribed first, so that no new scripts are queued for a window that is about to go.
    events_.unsubscribe(subscription_);
    if (window_) {
      // Without this, destroying the window would call on_destroy, which asks the main loop to
      // quit although the shell is already being torn down.
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(GTK_WIDGET(window_));
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (tray_) g_object_unref(tray_);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  Window* window(std::string_view label) override {
    // The test of window_ keeps callers from getting a wrapper round a destroyed window; they get
    // nullptr, as for an unknown label.
    return label == config_.main_window.label && window_ ? main_.get() : nullptr;
  }

  void build_tray(TraySpec spec) override;

  void exit(int code) override {
    on_window_thread([this, code] {
      // The code is stored in the same job that ends the loop, so run reads it on the same thread
      // after gtk_main returns and needs no lock.
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  std::optional<std::string> choose_open_file(const std::string& title, const std::string& filter_name,
                                              const std::vector<std::string>& patterns) override {
    // The promise lives in the job: should the loop end before the job runs, the waiting
    // caller sees a broken promise instead of waiting for ever.
    auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = chosen->get_future();
    on_window_thread([this, chosen, title, filter_name, patterns] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                                 "_Open", "_Cancel");
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, filter_name.c_str());
      for (const auto& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
      std::optional<std::string> path;
      // This runs a loop of its own until the user answers, so the window thread keeps handling
      // other events meanwhile. Cancel leaves path empty, and so does a choice with no local file
      // name.
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
          path = file;
          g_free(file);
        }
      }
      g_object_unref(dialog);
      chosen->set_value(std::move(path));
    });
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::nullopt;
    }
  }

  int run() override {
    if (main_ && window_) main_->start();
    gtk_main();
    return exit_code_;
  }

 private:
  void build_web_context(const std::filesystem::path& data_folder) {
    WebKitWebsiteDataManager* data = nullptr;
    if (data_folder.empty()) {
      // An ephemeral manager keeps site data in memory only. With a folder such as /data/web,
      // storage goes there and the cache to /data/web/cache.
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      const std::string base = data_folder.string();
      data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                             (base + "/cache").c_str(), nullptr);
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Registered before the view exists, since the start page itself comes through this scheme.
    webkit_web_context_register_uri_scheme(context_, kScheme, &GtkShell::on_scheme_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_);
    // Makes WebKit treat the pages as a secure origin, as it does https, so features limited to
    // secure contexts work. The next call lets requests to the scheme take part in cross-origin
    // checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }

  void build_window() {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    main_ = std::make_unique<GtkMainWindow>(window_);
    const auto& w = config_.main_window;
    gtk_window_set_title(window_, w.title.c_str());
    gtk_window_set_default_size(window_, w.width, w.height);
    GdkGeometry limits{};
    limits.min_width = w.min_width;
    limits.min_height = w.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = icon_pixbuf()) {
      gtk_window_set_icon(window_, icon);
      g_object_unref(icon);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The part after the double colon is the channel name and must match the name registered below
    // and the one the page uses. Connecting first leaves no moment when a message could arrive
    // unheard.
    g_signal_connect(content, "script-message-with-reply-received::kestro", G_CALLBACK(&GtkShell::on_page_call), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kestro", nullptr);
    // Context and content manager can only be given while the view is being built, so they are
    // passed as construction properties.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), nullptr);
    // The window takes ownership of the view here, so destroying the window ends the view too.
    // That is why on_destroy clears both pointers.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
  }

  GdkPixbuf* icon_pixbuf() const {
    const int size = config_.icon_size;
    // The buffer must hold exactly four bytes for each pixel: a size of 32 needs 32 * 32 * 4 =
    // 4096. Any other length gives no icon, and the window opens without one.
    if (size <= 0 || config_.icon_rgba.size() != static_cast<std::size_t>(size * size * 4)) return nullptr;
    // The pixels are not copied, so the configuration must outlive every use of the icon. The tray
    // icon, by contrast, copies its pixels.
    GBytes* bytes = g_bytes_new_static(config_.icon_rgba.data(), config_.icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    return pixbuf;
  }

  static bool is_app_uri(const char* uri) { return uri && g_str_has_prefix(uri, kStartUri); }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    try {
      if (!is_app_uri(uri)) throw config::AssetNotFound(std::string("asset not found: ") + (uri ? uri : ""));
      auto found = config::find_asset(self->assets_, path ? path : "/");
      // WebKit reads the stream after this handler has returned, so the bytes move to a heap
      // string that is deleted when the last reference to the GBytes goes.
      auto* held = new std::string(std::move(found.bytes));
      GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, held);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_status(response, 200, nullptr);
      // WebKit takes the bare media type here; with parameters it would not match "text/css".
      const std::string media_type = found.content_type.substr(0, found.content_type.find(';'));
      webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      // Once headers are given WebKit reads the type from them, not from the setter above.
      soup_message_headers_append(headers, "Content-Type", found.content_type.c_str());
      soup_message_headers_append(headers, "Content-Security-Policy", self->csp_.c_str());
      soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
      soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
      soup_message_headers_append(headers, "Cache-Control", "no-store");
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
      webkit_uri_scheme_request_finish_with_response(request, response);
      // Only this function's own references are dropped: the response holds the stream, and the
      // stream holds the bytes.
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
    } catch (const std::exception& e) {
      // A request must be finished one way or the other, or the page would wait on it, so a failed
      // lookup ends here as a load error. The 404 is a code in this error domain, not an HTTP
      // status.
      GError* error = g_error_new_literal(g_quark_from_static_string("kestro-assets"), 404, e.what());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    }
  }

  // Calls from the page: answered later, on this thread, through the kept reply.
  static gboolean on_page_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    // WebKit's own references may end when this handler returns, so the reply and its script
    // context are each held until the answer has been given.
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    // Must be called exactly once for a message, since it also drops the two references taken
    // above. The refusal below returns straight after using it, so the bridge never gets the same
    // reply.
    auto answer = [reply, context](const std::string& text) {
      JSCValue* result = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // Only the app's own page may call, never a page navigated to by other means.
    if (!self->view_ || !is_app_uri(webkit_web_view_get_uri(self->view_)) || !jsc_value_is_string(value)) {
      answer(page_reply_text(false, nlohmann::json("The page sent a call that could not be read.")));
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    const std::string call(text ? text : "");
    g_free(text);
    self->bridge_.handle_call(call, [answer](std::string reply_text) {
      // The bridge may answer from a command thread, while the script values belong to the window
      // thread, so the text is carried over before a value is made from it.
      on_window_thread([answer, reply_text = std::move(reply_text)] { answer(reply_text); });
    });
    // TRUE tells WebKit that the reply is taken care of, even though it may come later.
    return TRUE;
  }

  // The web view shows the app's own pages and nothing else: no navigation away, no new windows.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Responses are left to WebKit's default. They must leave before the cast below, which fits
    // only the navigation and new-window decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // Both conditions are needed: a link to an app page that asks for a new window has the right
    // address but the wrong type, and is ignored.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    // TRUE stops GTK's default action, which would destroy the window. FALSE lets it go on to
    // on_destroy and the end of the loop.
    return self->main_->refuse_close() ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    self->window_ = nullptr;
    self->view_ = nullptr;
    gtk_main_quit();
  }

  static gboolean on_signal(gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    // A signal counts as a normal end. It goes straight to the loop and does not ask the close
    // handler.
    self->exit_code_ = 0;
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_show_request(gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (self->window_) {
      gtk_widget_show(GTK_WIDGET(self->window_));
      gtk_window_deiconify(self->window_);
      gtk_window_present(self->window_);
    }
    return G_SOURCE_CONTINUE;
  }

  // For the window's smoke test: once the page has loaded, a call nested 100,000 deep goes
  // through the page's own channel, then an ordinary one, and both answers are written to
  // stderr. The script is fixed here; nothing from outside is run.
  static void on_load_for_self_test(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // Disconnected on the first finished load, so a reload does not run the test again.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&GtkShell::on_load_for_self_test), self_ptr);
    // The deep value is 100,000 opening and 100,000 closing brackets, 200,000 characters in all.
    // The second call is sent only after the first is answered, so its answer shows that the
    // channel still works.
    static constexpr const char* kScript =
        "const channel = window.webkit.messageHandlers.kestro;"
        "const deep = '['.repeat(100000) + ']'.repeat(100000);"
        "const a = await channel.postMessage('{\"name\":\"install_state\",\"args\":{\"v\":' + deep + '}}');"
        "const b = await channel.postMessage('{\"name\":\"install_state\"}');"
        "return a + '\\n' + b;";
    webkit_web_view_call_async_javascript_function(
        view, kScript, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // No value means that the script threw or could not run, for example when the channel
          // refused a message.
          if (!value) {
            std::fprintf(stderr, "window self-test failed: %s\n", error ? error->message : "no answer");
            if (error) g_error_free(error);
            return;
          }
          char* text = jsc_value_to_string(value);
          std::fprintf(stderr, "window self-test answers:\n%s\n", text ? text : "");
          g_free(text);
          g_object_unref(value);
        },
        nullptr);
  }

  static gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer self_ptr);

  // This and the three members below borrow from the parts given to the constructor. The parts
  // struct itself may go, but what it refers to must outlive the shell.
  const config::AppConfig& config_;
  std::span<const config::EmbeddedAsset> assets_;
  PageBridge& bridge_;
  EventHub& events_;
  std::string csp_;
  WebKitWebContext* context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkMainWindow> main_;
  int subscription_ = 0;
  int exit_code_ = 0;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* tray_ = nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  GtkWidget* tray_menu_ = nullptr;
  TraySpec tray_spec_;
};

// GTK 3's own notification-area icon; deprecated by GTK but the one it has without a further
// library, and enough for one icon with a menu.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void GtkShell::build_tray(TraySpec spec) {
  // Stored before anything is connected, because the menu and icon callbacks read the spec from
  // here each time they run.
  tray_spec_ = std::move(spec);
  GBytes* bytes = g_bytes_new(tray_spec_.icon_rgba.data(), tray_spec_.icon_rgba.size());
  // The last number is the bytes in one row: a 22 pixel icon has rows of 88 bytes and needs 22 *
  // 88 = 1936 in all.
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, tray_spec_.icon_size,
                                              tray_spec_.icon_size, tray_spec_.icon_size * 4);
  g_bytes_unref(bytes);
  if (!icon) throw std::runtime_error("the tray icon could not be made");
  tray_menu_ = gtk_menu_new();
  for (const auto& item : tray_spec_.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    // Each entry carries its own copy of the id, freed along with the entry, so one handler can
    // serve the whole menu.
    g_object_set_data_full(G_OBJECT(entry), "kestro-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self_ptr) {
                       auto* self = static_cast<GtkShell*>(self_ptr);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "kestro-id"));
                       if (self->tray_spec_.on_menu && id) self->tray_spec_.on_menu(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), entry);
  }
  gtk_widget_show_all(tray_menu_);
  tray_ = gtk_status_icon_new_from_pixbuf(icon);
  g_object_unref(icon);
  gtk_status_icon_set_name(tray_, tray_spec_.id.c_str());
  gtk_status_icon_set_tooltip_text(tray_, tray_spec_.tooltip.c_str());
  // Press and release share one handler, which tells them apart by the event's type.
  g_signal_connect(tray_, "button-press-event", G_CALLBACK(&GtkShell::on_tray_button), this);
  g_signal_connect(tray_, "button-release-event", G_CALLBACK(&GtkShell::on_tray_button), this);
  gtk_status_icon_set_visible(tray_, TRUE);
}

gboolean GtkShell::on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  TrayEvent e;
  e.button = event->button == 1 ? TrayButton::left
             : event->button == 3 ? TrayButton::right
             : event->button == 2 ? TrayButton::middle
                                  : TrayButton::other;
  // GDK reports a double click on top of the single ones. The callback therefore sees click down,
  // click up, click down, double_click down and click up, and must expect clicks around a double
  // click.
  e.kind = event->type == GDK_2BUTTON_PRESS ? TrayEventKind::double_click : TrayEventKind::click;
  e.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::up : ButtonState::down;
  // The menu opens on release and not on press. The right button opens it in any case, the left
  // one only when the spec asks for it.
  const bool opens_menu = e.kind == TrayEventKind::click && e.state == ButtonState::up &&
                          (e.button == TrayButton::right || (e.button == TrayButton::left && self->tray_spec_.menu_on_left_click));
  if (opens_menu && self->tray_menu_) {
    gtk_menu_popup_at_pointer(GTK_MENU(self->tray_menu_), reinterpret_cast<GdkEvent*>(event));
  }
  // Told of the event even when the menu has just been opened.
  if (self->tray_spec_.on_icon) self->tray_spec_.on_icon(e);
  return TRUE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// The constructor does all the setup, so a display that cannot be opened throws from here.
std::unique_ptr<Shell> make_desktop_shell(const DesktopShellParts& parts) { return std::make_unique<GtkShell>(parts); }

}  // namespace kestro::host
