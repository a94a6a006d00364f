#pragma once
// How a click on a notification reaches the program, by the notification
// server that shows it. A server that reports the click as the notification's
// "default" action may hand a token along (ActivationToken, before
// ActionInvoked) with which the program can raise its window. A server that
// gives no token but, for a notification without a "default" action, brings
// the program forward itself (raises its window with the time of the click,
// or starts it from its launcher) is better served without one.
#include <string>

namespace veltrana::shell {

// What GetServerInformation answers.
struct NotificationServer {
  std::string name;
  std::string vendor;
  std::string version;
};

// Whether a notification that opens the program carries the "default"
// action: everywhere except on servers that activate the program themselves
// for a notification without one (GNOME Shell). A server that could not be
// asked (empty name) gets the action too.
bool click_needs_default_action(const NotificationServer& server);

}  // namespace veltrana::shell
