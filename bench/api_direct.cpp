// The comparison side of api_relay.bench.mjs: the same GET made straight with libcurl, a new
// transfer handle (and so a new connection) per request, as the relay makes it.
//
//   api_direct URL CA_PEM_FILE TOKEN COUNT
// Prints one JSON array: the time of each request in microseconds; then, on a line of its own,
// the CPU time the process used in all, in microseconds.
#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "service_get.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: api_direct URL CA_PEM_FILE TOKEN COUNT\n");
    return 2;
  }
  const std::string url = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::string ca((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string auth = std::string("Authorization: Bearer ") + argv[3];
  const int count = std::stoi(argv[4]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());

  std::vector<long long> times;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const bench::ServiceAnswer answer = bench::service_get(url, ca, headers, "VelmoraDesktop/bench");
    if (answer.code != CURLE_OK || answer.status != 200) {
      std::fprintf(stderr, "request %d failed: %s, status %ld\n", i, curl_easy_strerror(answer.code),
                   answer.status);
      return 1;
    }
    times.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count());
  }
  curl_slist_free_all(headers);
  std::printf("[");
  for (size_t i = 0; i < times.size(); ++i) std::printf(i ? ",%lld" : "%lld", times[i]);
  std::printf("]\n");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; };
  std::printf("%lld\n", micros(usage.ru_utime) + micros(usage.ru_stime));
  return 0;
}
