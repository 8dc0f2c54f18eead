// Starts a program under X and measures, from outside, when its first frame with content
// reaches the X screen, then (optionally) the memory of its whole process tree after it has
// idled for a while. The screen is watched through the damage extension: after every change
// the changed part is read back and compared with what it showed before the start. A frame "has
// content" when the changed area holds many colours (text, images) rather than the one or two
// plain fills a window shows before its page paints.
//
//   first_frame [--idle SECONDS] [--save FILE.ppm] -- PROGRAM [ARGS...]
//
// Prints one JSON object: {"first_frame_ms": N, "pss_kib": {"total": N, "<name>": N, ...}}
// ("pss_kib" only with --idle; the program itself is "ui", its helpers go by their names);
// --save writes the first frame with content, to check what was taken for content. The program is ended with
// SIGTERM afterwards and its process tree waited for. Exit status 1 when no content appeared within 20 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kContentColours = 16;  // distinct colours in the changed area that count as content
constexpr double kGiveUpMs = 20000;

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The screen as the program last saw it, kept up to date rectangle by rectangle through shared
// memory: only what changed is read back, so the watching costs the X server (which draws for
// the program being measured) little.
class ScreenCopy {
 public:
  explicit ScreenCopy(Display* display) : display_(display) {
    const int screen = DefaultScreen(display);
    width_ = DisplayWidth(display, screen);
    height_ = DisplayHeight(display, screen);
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(width_) * height_ * 4, IPC_CREAT | 0600);
    shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display, &shm_);
    XSync(display, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    pixels_.resize(static_cast<size_t>(width_) * height_);
    update({0, 0, static_cast<unsigned short>(width_), static_cast<unsigned short>(height_)});
  }
  ~ScreenCopy() {
    XShmDetach(display_, &shm_);
    shmdt(shm_.shmaddr);
  }
  ScreenCopy(const ScreenCopy&) = delete;
  ScreenCopy& operator=(const ScreenCopy&) = delete;

  // Reads the rectangle `r` of the screen into the copy.
  void update(const XRectangle& r) {
    const int screen = DefaultScreen(display_);
    XImage* image = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                                    ZPixmap, shm_.shmaddr, &shm_, r.width, r.height);
    if (!image) return;
    if (XShmGetImage(display_, DefaultRootWindow(display_), image, r.x, r.y, AllPlanes)) {
      for (int y = 0; y < r.height; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
        std::memcpy(&pixels_[static_cast<size_t>(r.y + y) * width_ + r.x], row,
                    static_cast<size_t>(r.width) * 4);
      }
    }
    image->data = nullptr;  // the segment is ours
    XDestroyImage(image);
  }
  const std::vector<uint32_t>& pixels() const { return pixels_; }
  int width() const { return width_; }

 private:
  Display* display_;
  int width_ = 0, height_ = 0;
  XShmSegmentInfo shm_{};
  std::vector<uint32_t> pixels_;
};

// Whether the pixels of `r` that differ from `before` hold many colours.
bool has_content(const std::vector<uint32_t>& before, const ScreenCopy& now, const XRectangle& r) {
  std::unordered_set<uint32_t> colours;
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      const size_t i = static_cast<size_t>(y) * now.width() + x;
      if (now.pixels()[i] == before[i]) continue;
      colours.insert(now.pixels()[i] & 0xffffff);
      if (colours.size() >= kContentColours) return true;
    }
  }
  return false;
}

void write_ppm(const char* path, const std::vector<uint32_t>& pixels, int width) {
  std::ofstream out(path, std::ios::binary);
  const size_t height = pixels.size() / static_cast<size_t>(width);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (uint32_t p : pixels) {
    const char rgb[3] = {static_cast<char>((p >> 16) & 255), static_cast<char>((p >> 8) & 255),
                         static_cast<char>(p & 255)};
    out.write(rgb, 3);
  }
}

std::map<int, std::vector<int>> children_by_parent() {
  std::map<int, std::vector<int>> out;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    out[ppid].push_back(pid);
  }
  closedir(proc);
  return out;
}

std::vector<int> tree_of(int root) {
  const auto children = children_by_parent();
  std::vector<int> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    const auto found = children.find(out[i]);
    if (found != children.end()) out.insert(out.end(), found->second.begin(), found->second.end());
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

long pss_kib(int pid) {
  const std::string rollup = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  const auto at = rollup.find("\nPss:");
  return at == std::string::npos ? -1 : std::atol(rollup.c_str() + at + 5);
}

std::string process_name(int pid) {
  std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

void end_tree(pid_t child) {
  const std::vector<int> tree = tree_of(child);
  ::kill(child, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < 100 && ::waitpid(child, &status, WNOHANG) == 0; ++waited) ::usleep(50000);
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  // WebKit's helper processes follow their parent; wait for them so the next start is alone.
  for (int waited = 0; waited < 100; ++waited) {
    bool alive = false;
    for (size_t i = 1; i < tree.size(); ++i) alive = alive || ::kill(tree[i], 0) == 0;
    if (!alive) return;
    ::usleep(50000);
  }
  for (size_t i = 1; i < tree.size(); ++i) ::kill(tree[i], SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = -1;
  const char* save = nullptr;
  int first = 1;
  for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
    if (std::strcmp(argv[first], "--idle") == 0 && first + 1 < argc) idle_seconds = std::atoi(argv[++first]);
    if (std::strcmp(argv[first], "--save") == 0 && first + 1 < argc) save = argv[++first];
  }
  if (first + 1 >= argc) {
    std::fprintf(stderr, "usage: first_frame [--idle SECONDS] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  int damage_event = 0, damage_error = 0, fixes_event = 0, fixes_error = 0;
  if (!display || !XDamageQueryExtension(display, &damage_event, &damage_error) ||
      !XFixesQueryExtension(display, &fixes_event, &fixes_error) || !XShmQueryExtension(display)) {
    std::fprintf(stderr,
                 "first_frame: needs an X display with the damage, fixes and shared-memory extensions\n");
    return 2;
  }
  auto copy = std::make_unique<ScreenCopy>(display);
  ScreenCopy& screen = *copy;
  const Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  const XserverRegion changed_region = XFixesCreateRegion(display, nullptr, 0);
  XSync(display, False);
  const std::vector<uint32_t> before = screen.pixels();

  const double start = now_ms();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execvp(argv[first + 1], argv + first + 1);
    std::_Exit(127);
  }

  double first_frame = -1;
  pollfd watch{ConnectionNumber(display), POLLIN, 0};
  while (first_frame < 0 && now_ms() - start < kGiveUpMs) {
    if (!XPending(display)) ::poll(&watch, 1, 100);
    bool changed = false;
    double changed_at = 0;
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == damage_event + XDamageNotify) {
        if (!changed) changed_at = now_ms();
        changed = true;
      }
    }
    if (!changed) continue;
    XDamageSubtract(display, damage, None, changed_region);
    int count = 0;
    XRectangle bounds{};
    if (XRectangle* rects = XFixesFetchRegionAndBounds(display, changed_region, &count, &bounds))
      XFree(rects);
    if (count == 0 || bounds.width == 0 || bounds.height == 0) continue;
    screen.update(bounds);
    if (!has_content(before, screen, bounds)) continue;
    first_frame = changed_at - start;
    if (save) write_ppm(save, screen.pixels(), screen.width());
  }
  XFixesDestroyRegion(display, changed_region);
  copy.reset();

  if (first_frame < 0) {
    end_tree(child);
    std::fprintf(stderr, "first_frame: no content on the screen within %.0f s\n", kGiveUpMs / 1000);
    return 1;
  }
  std::printf("{\"first_frame_ms\":%.1f", first_frame);
  if (idle_seconds >= 0) {
    ::sleep(static_cast<unsigned>(idle_seconds));
    long total = 0;
    std::map<std::string, long> by_name;
    for (int pid : tree_of(child)) {
      const long kib = pss_kib(pid);
      if (kib < 0) continue;
      total += kib;
      by_name[pid == child ? std::string("ui") : process_name(pid)] += kib;
    }
    std::printf(",\"pss_kib\":{\"total\":%ld", total);
    for (const auto& [name, kib] : by_name) std::printf(",\"%s\":%ld", name.c_str(), kib);
    std::printf("}");
  }
  std::printf("}\n");
  std::fflush(stdout);
  end_tree(child);
  XDamageDestroy(display, damage);
  XCloseDisplay(display);
  return 0;
}
