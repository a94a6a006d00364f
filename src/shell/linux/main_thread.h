#pragma once
// The one way from any thread to the main (GTK) thread.
#include <glib.h>

#include <functional>

namespace veltrana::shell::linux_backend {

// Queues `job` on the default main context and returns at once. The job
// always runs later, on the thread that runs that context, also when the
// caller is that thread or could acquire the context (which
// g_main_context_invoke would take as leave to run it on the spot, on the
// caller's thread). A job that never runs (the loop has ended) is destroyed
// with its source.
void post_to_main_thread(std::function<void()> job, int priority = G_PRIORITY_DEFAULT);

}  // namespace veltrana::shell::linux_backend
