/*
 * When VELTRANA_TEST_HOOKS is set, exports a MainClock over D-Bus: Pending lists each waiting
 * timer with its seconds left, and Advance moves the clock on and answers with the names of the
 * timers that fired. The same switch makes task_clock_for_tests hand worker tasks a TaskClock on
 * that clock. Otherwise both functions do nothing or return null.
 */
#include "shell/linux/test_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "build_config.h"
#include "shell/linux/gobject.h"
#include "shell/linux/main_thread.h"
#include "shell/system.h"

namespace veltrana::shell::linux_backend {

#if VELTRANA_TEST_HOOKS
namespace {

constexpr char kInterface[] = "tests.Veltrana.Clock";
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="tests.Veltrana.Clock">
    <method name="Pending"><arg name="timers" type="a(sd)" direction="out"/></method>
    <method name="Advance">
      <arg name="seconds" type="d" direction="in"/>
      <arg name="fired" type="as" direction="out"/>
    </method>
  </interface>
</node>)xml";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  // The clock given as user data at registration; the export keeps pointing at it.
  auto& clock = *static_cast<MainClock*>(data);
  if (g_strcmp0(method, "Pending") == 0) {
    GVariantBuilder timers;
    g_variant_builder_init(&timers, G_VARIANT_TYPE("a(sd)"));
    for (const auto& timer : clock.pending())
      g_variant_builder_add(&timers, "(sd)", timer.name.c_str(), static_cast<double>(timer.left.count()) / 1000.0);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(sd))", &timers));
    return;
  }
  // Any method that is not Pending is handled as Advance.
  double seconds = 0;
  g_variant_get(params, "(d)", &seconds);
  // NaN, infinities and negatives become 0, so the clock never moves backwards.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Capping at 1e9 seconds keeps the product within int64, and ceil rounds up to whole
  // milliseconds: 0.0004 s gives 1 ms, and 2.5 s gives 2500 ms.
  const auto fired = clock.advance(
      std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, 1e9) * 1000.0))));
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  for (const auto& name : fired) g_variant_builder_add(&names, "s", name.c_str());
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
}

}  // namespace

void export_test_clock(GDBusConnection* connection, const std::string& app_id, MainClock& clock) {
  if (!connection) return;
  // The XML is parsed once per process; a parse failure exports nothing on every call.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (!info) return;
  std::string path = "/" + app_id + "/tests/Clock";
  // Turns each dot into a path separator, so app id a.b.C gives /a/b/C/tests/Clock.
  std::replace(path.begin(), path.end(), '.', '/');
  // Static, because the registration keeps a pointer to the vtable.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  ErrorSlot error;
  if (!g_dbus_connection_register_object(connection, path.c_str(), g_dbus_node_info_lookup_interface(info, kInterface),
                                         &vtable, &clock, nullptr, error.out()))
    sys::log_line("[pruebas] no se pudo exportar el reloj: " + error.message());
}

std::shared_ptr<TaskClock> task_clock_for_tests(MainClock& clock) {
  // Jobs that the TaskClock schedules are posted to the main thread, where the MainClock is used.
  return std::make_shared<TaskClock>(clock, [](std::function<void()> job) { post_to_main_thread(std::move(job)); });
}

#else

void export_test_clock(GDBusConnection*, const std::string&, MainClock&) {}

std::shared_ptr<TaskClock> task_clock_for_tests(MainClock&) { return nullptr; }

#endif

}  // namespace veltrana::shell::linux_backend
