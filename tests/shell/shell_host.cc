// A small program on the window shell for its end-to-end tests (test_shell.py drives it).
//
//   shell-test-host [--styled] WINDOW...     WINDOW = LABEL=PAGE, PAGE = an https address or local:PATH
//
// Its capability table grants the test commands and the shell's default core commands to windows
// "main" and "grant-*", on its own pages and on https://app.zivek.ir pages. Lines on standard output:
// "SETUP", "POSTED", "EVENT <label> <kind>", "NATIVE <event> <payload>".
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "embedded/zshell_test_probe_html.h"
#include "zshell/shell.h"

namespace {

using zshell::Call;
using zshell::Json;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

zshell::LabelPattern label(const char* text) { return *zshell::LabelPattern::compile(text); }

zshell::CapabilityTable table() {
  const std::vector<zshell::LabelPattern> windows = {label("main"), label("grant-*")};
  std::vector<zshell::CommandGrant> grants;
  grants.push_back({zshell::GrantContext{zshell::GrantContext::Kind::Local, std::nullopt}, windows, {}, std::nullopt});
  grants.push_back({zshell::GrantContext{zshell::GrantContext::Kind::Remote,
                                         zshell::AddressPattern::compile("https://app.zivek.ir")},
                    windows, {}, std::nullopt});
  zshell::CapabilityTable t;
  for (const char* c : {"test.echo", "test.async", "test.error", "test.drop", "test.twice", "test.unhandled",
                        "test.emit", "test.exit", "test.types"}) {
    t.allowed.emplace(c, grants);
  }
  for (const auto& core : zshell::core_commands()) {
    if (core.granted_by_default) t.allowed.emplace(std::string(core.identifier), grants);
  }
  return t;
}

bool handler(std::shared_ptr<Call> call) {
  const std::string& c = call->command();
  if (c == "test.echo") {
    call->resolve(call->payload().raw ? Json(call->payload().bytes) : call->payload().json);
  } else if (c == "test.types") {
    // Each member's JSON type as the command sees it, and its JSON text.
    Json out = Json::object();
    const Json& args = call->payload().json;
    if (args.is_object()) {
      for (const auto& [name, v] : args.items()) {
        const char* kind = v.is_number_unsigned() ? "unsigned" : v.is_number_integer() ? "integer" : v.type_name();
        out[name] = Json::array({kind, v.dump(-1, ' ', false, Json::error_handler_t::replace)});
      }
    }
    call->resolve(out);
  } else if (c == "test.async") {
    // Answered later, from a worker thread.
    zshell::Runtime::global().spawn([call] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      call->resolve("async-ok");
    });
  } else if (c == "test.error") {
    call->reject("echo failed");
  } else if (c == "test.drop") {
    zshell::Runtime::global().spawn([call]() mutable { call.reset(); });
  } else if (c == "test.twice") {
    call->resolve("first");
    call->resolve("second");
    call->reject("third");
  } else if (c == "test.emit") {
    auto event = call->arg<std::string>("event");
    if (!event) {
      call->reject(event.error());
      return true;
    }
    auto payload = call->optional_arg<Json>("payload");
    // Emitted from another thread; the answer comes after the event was delivered.
    zshell::Runtime::global().spawn([call, event = *event, payload = payload ? payload->value_or(nullptr) : Json()] {
      zbase::Status<> s = call->app().emit(event, payload);
      if (s) {
        call->resolve(nullptr);
      } else {
        call->reject(s.error());
      }
    });
  } else if (c == "test.exit") {
    auto code = call->arg<std::int64_t>("code");
    if (!code) {
      call->reject(code.error());
      return true;
    }
    call->resolve(call->app().exit(static_cast<int>(*code)));
  } else {
    return false;  // test.unhandled and anything else
  }
  return true;
}

const char* kind_name(zshell::WindowEvent::Kind kind) {
  switch (kind) {
    case zshell::WindowEvent::Kind::Focused: return "focused";
    case zshell::WindowEvent::Kind::Resized: return "resized";
    case zshell::WindowEvent::Kind::Moved: return "moved";
    case zshell::WindowEvent::Kind::CloseRequested: return "close-requested";
    case zshell::WindowEvent::Kind::Destroyed: return "destroyed";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  bool styled = false;
  std::vector<std::pair<std::string, std::string>> specs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--styled") {
      styled = true;
      continue;
    }
    const auto eq = a.find('=');
    if (eq == std::string::npos) zshell::stop("bad window argument: " + a);
    specs.emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }

  zshell::Context context;
  context.description.product_name = "Shell-test";
  context.description.version = "0.1.0";
  context.description.identifier = "ir.zivek.shell.test";
  context.description.global_page_api = true;
  context.assets = zshell::AssetTable({zshell::Asset{"/probe.html", zshell::test::probe_html}});
  context.permissions.capabilities = table();
  context.page_api_script = std::string(zshell::page_api_script());

  zshell::Builder builder;
  builder.context(std::move(context)).invoke_handler(handler).setup([specs, styled](zshell::App& app) -> zbase::Status<> {
    say("SETUP");
    app.listen("native-seen", [](const Json& payload) { say("NATIVE native-seen " + payload.dump()); });
    for (const auto& [label, page] : specs) {
      zshell::WindowSettings s;
      s.label = label;
      if (page.rfind("local:", 0) == 0) {
        s.page_kind = zshell::WindowSettings::PageKind::Local;
        s.page = page.substr(6);
      } else {
        s.page = page;
      }
      s.title = "shell test " + label;
      // Runs before every page script of the top frame, after the page API.
      s.init_scripts = {"window.__initSaw = typeof window.zivekShell; window.__initOrder = ['init-1'];",
                        "window.__initOrder.push('init-2');"};
      if (styled) {
        s.width = 640;
        s.height = 480;
        s.min_width = 300;
        s.min_height = 200;
        s.decorated = false;
        s.resizable = true;
      }
      auto window = app.build_window(std::move(s));
      if (!window) return zbase::fail(window.error());
      (void)window->on_event([label](const zshell::WindowEvent& e) {
        say("EVENT " + label + " " + kind_name(e.kind) + (e.kind == zshell::WindowEvent::Kind::Focused ? (e.focused ? " in" : " out") : ""));
      });
    }
    return {};
  });
  auto application = builder.build();
  if (!application) zshell::stop("cannot build the shell: " + application.error());
  // Queued before the loop runs: it must still come after the setup step.
  zshell::post_to_main([] { say("POSTED"); });
  application.value()->run();
}
