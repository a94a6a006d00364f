// Baseline for the poll benchmark: the same request as the poller's, made by
// a plain blocking libcurl loop on one thread, every PERIOD_MS. Prints one
// line per answer.
//   bench_curl_loop URL DEVICE SECRET CA_PEM PERIOD_MS
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, (std::string("X-Desktop-Device: ") + argv[2]).c_str());
  headers = curl_slist_append(headers, (std::string("X-Desktop-Secret: ") + argv[3]).c_str());
  curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_CAINFO, argv[4]);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
  const auto period = std::chrono::milliseconds(std::atol(argv[5]));
  for (;;) {
    CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    std::printf("%d %ld\n", static_cast<int>(code), status);
    std::fflush(stdout);
    std::this_thread::sleep_for(period);
  }
}
