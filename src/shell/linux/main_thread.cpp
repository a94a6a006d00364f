/*
 * Wraps the job in a one-shot idle source; the source owns a heap copy of the job, deleted by its
 * destroy notify whether it ran or not.
 */
#include "shell/linux/main_thread.h"

#include <utility>

#include "gobject.h"

namespace veltrana::shell::linux_backend {

void post_to_main_thread(std::function<void()> job, int priority) {
  using Job = std::function<void()>;
  Holder<GSource, g_source_unref> source(g_idle_source_new());  // the context keeps its own reference
  g_source_set_priority(source.get(), priority);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
  // A null context means the default main context.
  g_source_attach(source.get(), nullptr);
}

}  // namespace veltrana::shell::linux_backend
