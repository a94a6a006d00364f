/*
 * Parses a pending-alerts body into items, rejecting the whole answer at the first malformed part
 * instead of skipping it.
 */
#include "poller/pending.h"

#include "common/strict_json.h"

namespace veltrana::poller {
namespace {

// An optional text member: absent or null is none; any other non-text type
// makes the record malformed.
bool read_text(const nlohmann::json& object, const char* name, std::optional<std::string>& out) {
  auto it = object.find(name);
  // Returns true without touching out, so a missing or null member stays none.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<Pending> parse_pending(std::string_view body) {
  auto json = common::parse_json_strict(body);
  if (!json || !json->is_object()) return std::nullopt;
  Pending pending;
  auto items = json->find("items");
  // A body without items is a valid, empty answer.
  if (items == json->end()) return pending;
  // A null items member is not an array, so it is rejected.
  if (!items->is_array()) return std::nullopt;
  pending.items.reserve(items->size());
  for (const auto& entry : *items) {
    if (!entry.is_object()) return std::nullopt;
    Item item;
    if (!read_text(entry, "title", item.title) || !read_text(entry, "body", item.body) ||
        !read_text(entry, "sound", item.sound))
      return std::nullopt;
    pending.items.push_back(std::move(item));
  }
  return pending;
}

}  // namespace veltrana::poller
