#include "app/bridge.h"

#include <boost/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/attention.h"
#include "app/browser.h"
#include "commands/commands.h"
#include "updater/updater.h"
#include "core/logs.h"
#include "core/page_origin.h"

namespace tovek::launcher {

namespace json = boost::json;

namespace {

constexpr const char* kHandlerName = "tovek";
constexpr const char* kRefusedSender = "Native commands answer the launcher's own page only.";
constexpr const char* kFlagScript =
    "Object.defineProperty(window, '__TOVEK_DESKTOP__', {value: true, enumerable: false});";

// The flag, and the service address when the launcher was started with one of its own.
std::string page_start_script() {
  std::string script = kFlagScript;
  const char* configured = std::getenv("TOVEK_API_BASE_URL");
  if (configured && *configured) {
    script += "Object.defineProperty(window, '__TOVEK_API_BASE_URL__', {value: " +
              json::serialize(json::string(launcher_api_base_url())) + ", enumerable: false});";
  }
  return script;
}
// Runs in the page with `type` and `detail` bound to two strings; the detail is parsed as JSON.
constexpr const char* kDispatchEventBody =
    "window.dispatchEvent(new CustomEvent(type, {detail: JSON.parse(detail)}));";

// Runs `fn` on the GTK main loop; callable from any thread.
void post_to_main(std::function<void()> fn) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A page request waiting for its answer: keeps the reply and the JS context alive.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread only.
  void send(const CommandResult& result) {
    std::string text = json::serialize(reply_envelope(result));
    JSCValue* value = jsc_value_new_from_json(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(WebKitWebView* view, std::function<void(int)> request_exit)
      : view_(view), request_exit_(std::move(request_exit)) {}

  CommandContext context() {
    CommandContext ctx;
    std::weak_ptr<Bridge> weak = weak_from_this();
    ctx.emit = [weak](const std::string& event, const json::value& payload) {
      std::string type = "tovek:" + event;
      std::string detail = json::serialize(payload);
      post_to_main([weak, type = std::move(type), detail = std::move(detail)] {
        if (auto self = weak.lock()) self->dispatch_event(type, detail);
      });
    };
    // Synchronous commands run on the main thread, where the window may be used directly.
    ctx.request_attention = [view = view_](const std::string& title, const std::string& body) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (!GTK_IS_WINDOW(top)) return false;
      return request_window_attention(GTK_WINDOW(top), title, body);
    };
    ctx.open_in_browser = [](const std::string& uri) { return open_in_default_browser(uri); };
    ctx.request_exit = [weak](int status) {
      post_to_main([weak, status] {
        if (auto self = weak.lock()) self->request_exit_(status);
      });
    };
    return ctx;
  }

  void handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    // Messages reach us without their frame, so the sender is the document the view shows. The
    // window's navigation policy keeps every frame on the launcher's own scheme; this check is the
    // last line should anything else ever be shown.
    const char* sender = webkit_web_view_get_uri(view_);
    if (!sender || !is_launcher_page_uri(sender)) {
      append_launcher_log("native command refused: the message came from " +
                          uri_origin_for_log(sender ? sender : "") +
                          ", not the launcher's own page");
      pending->send(Error{kRefusedSender});
      return;
    }
    char* text = jsc_value_to_json(message, 0);
    json::value parsed;
    if (text) {
      boost::system::error_code ec;
      parsed = json::parse(text, ec);
      g_free(text);
      if (ec) parsed = nullptr;
    }
    auto prepared = prepare_command(parsed);
    if (!prepared) {
      pending->send(Error{prepared.error()});
      return;
    }
    CommandContext ctx = context();
    if (!prepared->spec->asynchronous) {
      pending->send(prepared->work(ctx));
      return;
    }
    std::thread([work = std::move(prepared->work), ctx = std::move(ctx), pending]() mutable {
      CommandResult result = work(ctx);
      // The reply is answered and released on the main thread only.
      post_to_main([pending = std::move(pending), result = std::move(result)] {
        pending->send(result);
      });
    }).detach();
  }

 private:
  void dispatch_event(const std::string& type, const std::string& detail) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string(type.c_str()));
    g_variant_builder_add(&builder, "{sv}", "detail", g_variant_new_string(detail.c_str()));
    webkit_web_view_call_async_javascript_function(view_, kDispatchEventBody, -1,
                                                   g_variant_builder_end(&builder), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  WebKitWebView* view_;
  std::function<void(int)> request_exit_;
};

std::shared_ptr<Bridge> attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view,
                                      std::function<void(int status)> request_exit) {
  auto bridge = std::make_shared<Bridge>(view, std::move(request_exit));

  // The flag (and a service address given at start) for the launcher's own page only.
  const std::string start_script = page_start_script();
  const char* const own_page[] = {"tovek://localhost/*", nullptr};
  WebKitUserScript* flag = webkit_user_script_new(
      start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_page, nullptr);
  webkit_user_content_manager_add_script(manager, flag);
  webkit_user_script_unref(flag);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                          nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(manager, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     static_cast<Bridge*>(data)->handle(message, reply);
                     return TRUE;
                   }),
                   bridge.get());
  return bridge;
}

}  // namespace tovek::launcher
