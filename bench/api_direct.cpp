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

namespace {

size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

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
    CURL* h = curl_easy_init();
    std::string body;
    curl_blob blob{ca.data(), ca.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "VelmoraDesktop/bench");
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK || status != 200) {
      std::fprintf(stderr, "request %d failed: %s, status %ld\n", i, curl_easy_strerror(rc), status);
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
