#pragma once
// The answer of the pending-alerts request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::poller {

// One alert; every text is optional.
struct Item {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> sound;

  bool operator==(const Item&) const = default;
};

struct Pending {
  std::vector<Item> items;  // in the order they are to be shown
};

// Reads the body of a 200 answer: {"items": [{"title", "body", "sound"}]},
// every member optional, null texts meaning none, other members ignored.
// Nothing when the body is malformed: not JSON, a member twice in one
// object, "items" null or not an array, an item that is not an object, a
// text member of another type.
std::optional<Pending> parse_pending(std::string_view body);

}  // namespace veltrana::poller
