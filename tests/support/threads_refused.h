// While one of these lives, the system refuses the process another thread: its address space
// is capped just above what it uses now, with room for small allocations but none for a new
// thread's stack. For death-test children only (it affects the whole process).
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace testing_support {

class ThreadsRefused {
 public:
  ThreadsRefused() {
    ::getrlimit(RLIMIT_AS, &old_);
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    rlimit tight = old_;
    tight.rlim_cur = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + (2u << 20);
    ::setrlimit(RLIMIT_AS, &tight);
  }
  ~ThreadsRefused() { ::setrlimit(RLIMIT_AS, &old_); }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;

 private:
  rlimit old_{};
};

}  // namespace testing_support
