// Admission of page calls: which window labels and which pages may call which command.
// Pure logic, no GTK: the shell consults a CapabilityTable for every page call before any command code runs.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zbase/result.h"

namespace zurl {
class Url;
class UrlPattern;
}  // namespace zurl

namespace zshell {

namespace detail {
struct Glob;
}

// A glob over a whole label: "*" any run (also none), "?" one character, "[...]" / "[!...]" one character
// of (or not of) a set; everything else stands for itself, case-sensitive.
class LabelPattern {
 public:
  static std::optional<LabelPattern> compile(std::string text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::shared_ptr<const detail::Glob> compiled_;
};

// A URL Pattern (constructor-string form) matched against parsed page addresses.
class AddressPattern {
 public:
  static std::optional<AddressPattern> compile(std::string text);
  bool matches(const zurl::Url& address) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::shared_ptr<const zurl::UrlPattern> compiled_;
};

struct GrantContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<AddressPattern> address;  // set for Remote
};

struct CommandGrant {
  GrantContext context;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::uint64_t> scope;
};

// The page a call comes from, as the shell sees it when the call arrives.
struct CallPage {
  bool local = false;    // one of the application's own pages, served by the shell's asset scheme
  std::string_view address;  // the full address shown in the calling web view
};

class CapabilityTable {
 public:
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  bool covers_app_commands = true;

  // The admitting grants, in table order, or the refusal error that names the command as sent.
  // Read-only; safe from any thread.
  zbase::Result<std::vector<const CommandGrant*>> admit(std::string_view command, std::string_view window_label,
                                                 std::string_view webview_label, const CallPage& page) const;
};

// The refusal text for a command, as the shell answers it.
std::string refusal_text(std::string_view command);

}  // namespace zshell
