// Starts a program under X and measures, from outside, when its first frame with content
// reaches the X screen, then (optionally) the memory of its whole process tree after it has
// idled for a while. The screen is watched through the damage extension: after every change
// the screen is read back and compared with what it showed before the start. A frame "has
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

// The whole root window, read through shared memory.
class ScreenReader {
 public:
  explicit ScreenReader(Display* display) : display_(display) {
    const int screen = DefaultScreen(display);
    width_ = DisplayWidth(display, screen);
    height_ = DisplayHeight(display, screen);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                             nullptr, &shm_, width_, height_);
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height_, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display, &shm_);
    XSync(display, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
  }
  ~ScreenReader() {
    XShmDetach(display_, &shm_);
    shmdt(shm_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
  }
  // A copy of the screen as it is now, one 32-bit value per pixel.
  std::vector<uint32_t> read() {
    XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
    std::vector<uint32_t> pixels(static_cast<size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y) {
      const auto* row =
          reinterpret_cast<const uint32_t*>(image_->data + static_cast<size_t>(y) * image_->bytes_per_line);
      std::memcpy(pixels.data() + static_cast<size_t>(y) * width_, row, static_cast<size_t>(width_) * 4);
    }
    return pixels;
  }

 private:
  Display* display_;
  int width_ = 0, height_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

bool has_content(const std::vector<uint32_t>& before, const std::vector<uint32_t>& now) {
  std::unordered_set<uint32_t> colours;
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i] == before[i]) continue;
    colours.insert(now[i] & 0xffffff);
    if (colours.size() >= kContentColours) return true;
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
  int damage_event = 0, damage_error = 0;
  if (!display || !XDamageQueryExtension(display, &damage_event, &damage_error) ||
      !XShmQueryExtension(display)) {
    std::fprintf(stderr, "first_frame: needs an X display with the damage and shared-memory extensions\n");
    return 2;
  }
  const int width = DisplayWidth(display, DefaultScreen(display));
  auto reader = std::make_unique<ScreenReader>(display);
  ScreenReader& screen = *reader;
  const Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  XSync(display, False);
  const std::vector<uint32_t> before = screen.read();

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
    XDamageSubtract(display, damage, None, None);
    const std::vector<uint32_t> frame = screen.read();
    if (!has_content(before, frame)) continue;
    first_frame = changed_at - start;
    if (save) write_ppm(save, frame, width);
  }
  reader.reset();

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
