#pragma once
// JSON reading for the records the program accepts from outside (device.json,
// the pending-alerts answer): stricter than nlohmann's defaults in the three
// ways that matter here. A byte-order mark is refused rather than skipped, a
// member that occurs twice in one object is refused rather than keeping the
// last one, and a raw NUL byte is refused: the parser takes it for the end of
// the input and would accept a valid value followed by anything at all.
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::common {

inline std::optional<nlohmann::json> parse_json_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  // One set of member names per open object; arrays get an unused entry so
  // that the stack follows the nesting.
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  auto check = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        open.emplace_back();
        break;
      case E::object_end:
      case E::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case E::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      case E::value:
        break;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

}  // namespace veltrana::common
