// Platform services of the Linux backend: the main loop, events and channel messages to the
// page, the system opener, file dialogs, notifications and the end of the loop.
#include <future>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/json.h"

namespace shell::gtk {

namespace {

void run_script(const std::string& script) {
  auto& rt = runtime();
  // When no view is set, the script is dropped without notice.
  if (!rt.view) return;
  // No world, source address, cancellable or callback is given, so the result and any script error
  // are never looked at.
  webkit_web_view_evaluate_javascript(rt.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// A GTK file filter that matches the extensions in any letter case ("*.[mM][pP]4").
GtkFileFilter* make_filter(const FileFilter& f) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, f.name.c_str());
  for (const auto& ext : f.extensions) {
    std::string pattern = "*.";
    for (char c : ext) {
      const char lower = static_cast<char>(g_ascii_tolower(c));
      const char upper = static_cast<char>(g_ascii_toupper(c));
      // Characters without case, such as digits, go in as they are; g_ascii_tolower and
      // g_ascii_toupper change only ASCII letters, so other bytes stay literal too.
      if (lower == upper) {
        pattern += c;
      } else {
        pattern += '[';
        pattern += lower;
        pattern += upper;
        pattern += ']';
      }
    }
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  return filter;
}

// Runs `work` on the main loop and waits for its result. Never call from the main thread.
template <class T>
T on_main_and_wait(std::function<T()> work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // The work holds the shared promise, so the promise lives until set_value even though this frame
  // keeps only the future.
  post([promise, work = std::move(work)] { promise->set_value(work()); });
  // Blocks the calling thread until the main loop has run the work.
  return future.get();
}

class GtkPlatform final : public Platform {
 public:
  void post_to_main(std::function<void()> work) override { post(std::move(work)); }

  void emit(std::string_view event, const std::string& payload_json) override {
    // The window.__VELMORA_IPC__&& guard makes the script do nothing while the page has not
    // defined that object; the event name and payload are both passed through Json(...).dump().
    std::string script = "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.event(" +
                         Json(std::string(event)).dump() + "," + Json(payload_json).dump() + ")";
    // The script is built on the calling thread and evaluated later on the GTK main loop, in the
    // order it was posted.
    post([script = std::move(script)] { run_script(script); });
  }

  std::expected<void, std::string> open(const std::string& target) override {
    // A path is opened as a file address; anything else as given.
    std::string uri = target;
    // Only an absolute path is turned into a file address, with characters such as spaces escaped;
    // a relative name or any other text is passed on unchanged.
    if (!target.empty() && target[0] == '/') {
      const GCharPtr u(g_filename_to_uri(target.c_str(), nullptr, nullptr));
      if (!u) return std::unexpected(std::string("invalid path"));
      uri = u.get();
    }
    const auto launch = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
    // Each variable this program added for WebKit at start-up is removed from the launched
    // program's environment.
    for (const auto& name : web_process_variables())
      g_app_launch_context_unsetenv(launch.get(), name.c_str());
    GErrorPtr error;
    // When error was left unset on failure, the fallback text "no handler" is reported.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), launch.get(), out(error)))
      return std::unexpected(std::string(error ? error->message : "no handler"));
    return {};
  }

  std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title,
                                                               const std::vector<FileFilter>& filters,
                                                               bool multiple) override {
    using Result = std::optional<std::vector<std::filesystem::path>>;
    // The title and filters are copied into the work, which runs on the main loop while this
    // thread waits for its result.
    return on_main_and_wait<Result>([title = std::string(title), filters, multiple]() -> Result {
      auto& rt = runtime();
      // adopt throws on a floating reference; the native chooser is taken over as owned and
      // released when the work returns.
      const auto dialog = GObjectPtr<GtkFileChooserNative>::adopt(
          gtk_file_chooser_native_new(title.c_str(), rt.window ? GTK_WINDOW(rt.window) : nullptr,
                                      GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
      gtk_file_chooser_set_select_multiple(chooser, multiple);
      // Each filter is floating; the chooser sinks it.
      for (const auto& f : filters) gtk_file_chooser_add_filter(chooser, make_filter(f));
      // gtk_native_dialog_run waits in a nested loop until the user answers. Any answer but accept
      // gives nullopt, while an accepted choice gives a vector.
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
      std::vector<std::filesystem::path> paths;
      // The handle frees the list and its strings together, after each name has been copied into a
      // path.
      const GStringListPtr files(gtk_file_chooser_get_filenames(chooser));
      for (GSList* it = files.get(); it; it = it->next) paths.emplace_back(static_cast<char*>(it->data));
      return paths;
    });
  }

  std::optional<std::filesystem::path> save_file(std::string_view suggested_name) override {
    using Result = std::optional<std::filesystem::path>;
    return on_main_and_wait<Result>([name = std::string(suggested_name)]() -> Result {
      auto& rt = runtime();
      const auto dialog = GObjectPtr<GtkFileChooserNative>::adopt(
          gtk_file_chooser_native_new(nullptr, rt.window ? GTK_WINDOW(rt.window) : nullptr,
                                      GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
      // The dialog itself asks before an existing file is replaced, so the returned path may name
      // a file that already exists.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, name.c_str());
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
      const GCharPtr file(gtk_file_chooser_get_filename(chooser));
      // An accepted dialog yields no file name when the chosen location is not local; that is
      // reported as nullopt too.
      if (!file) return std::nullopt;
      return std::filesystem::path(file.get());
    });
  }

  void notify(std::string_view title, std::string_view body, Shown done) override {
    // Without a config the notification goes out with an empty application name.
    const std::string app_name = runtime().config ? runtime().config->product_name : std::string();
    send_notification(app_name, title, body, std::move(done));
  }

  void on_file_drag(std::string_view window_label, FileDragHandler handler) override {
    auto& rt = runtime();
    // Only the "main" label with an existing view gets the drag glue; any other call attaches
    // nothing and drops the handler.
    if (window_label == "main" && rt.view) attach_file_drag(rt.view, std::move(handler));
  }

  void request_exit(int code) override {
    // The quit is posted behind work already queued. The exit code is stored even when the loop is
    // not running, and then only the code changes.
    post([code] {
      auto& rt = runtime();
      rt.exit_code = code;
      if (rt.loop_running) gtk_main_quit();
    });
  }
};

class PageChannelSink final : public ChannelSink {
 public:
  void deliver(uint64_t channel_id, uint64_t index, const std::string& json) override {
    // The channel id and index go in as plain numbers and the message through Json(json).dump(),
    // with the same guard and main-loop route as emit.
    std::string script = "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.deliver(" +
                         std::to_string(channel_id) + "," + std::to_string(index) + "," + Json(json).dump() +
                         ")";
    post([script = std::move(script)] { run_script(script); });
  }
};

}  // namespace

std::unique_ptr<Platform> make_platform() { return std::make_unique<GtkPlatform>(); }
std::shared_ptr<ChannelSink> make_channel_sink() { return std::make_shared<PageChannelSink>(); }

}  // namespace shell::gtk
