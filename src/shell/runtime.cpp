#include "shell/runtime.h"

#include <asio/post.hpp>

namespace veltrana::shell {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(workers), blocking_(blocking_threads), notifications_("[avisos] falló un trabajo de notificación: ") {}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return workers_.get_executor(); }

void Runtime::spawn_blocking(std::function<void()> job) { asio::post(blocking_, std::move(job)); }

void Runtime::shutdown() {
  notifications_.stop();
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

}  // namespace veltrana::shell
