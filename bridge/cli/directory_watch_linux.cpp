#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "bridge/cli/directory_watch.h"

namespace kestrell::cli {

namespace {

// A file written in place, a file renamed into the directory, a file removed (so
// that one waiting behind it goes next).
constexpr std::uint32_t kEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;

// Takes what was signalled, so that the next wait sleeps again.
void Drain(int descriptor) {
  eventfd_t count = 0;
  eventfd_read(descriptor, &count);
}

class EventWakeUp : public WakeUp {
 public:
  explicit EventWakeUp(int descriptor) : descriptor_(descriptor) {}
  ~EventWakeUp() override { close(descriptor_); }
  void Signal() override { eventfd_write(descriptor_, 1); }
  bool Wait(int milliseconds) override {
    pollfd entry{descriptor_, POLLIN, 0};
    if (poll(&entry, 1, milliseconds) <= 0) return false;
    Drain(descriptor_);
    return true;
  }
  int descriptor() const override { return descriptor_; }

 private:
  int descriptor_;
};

class InotifyWatch : public DirectoryWatch {
 public:
  InotifyWatch(int descriptor, WakeUp* wake) : descriptor_(descriptor), wake_(wake) {}
  ~InotifyWatch() override { close(descriptor_); }

  bool Wait(int milliseconds) override {
    pollfd entries[2] = {{descriptor_, POLLIN, 0}, {wake_ ? wake_->descriptor() : -1, POLLIN, 0}};
    const int ready = poll(entries, 2, milliseconds);
    if (ready <= 0) return false;  // the time passed, or a signal (a stop request) came
    if ((entries[1].revents & POLLIN) != 0) Drain(entries[1].fd);
    if ((entries[0].revents & POLLIN) == 0) return false;
    // Everything that came so far: one pass looks at the whole directory.
    alignas(inotify_event) char events[4096];
    ssize_t length = 0;
    while ((length = read(descriptor_, events, sizeof events)) > 0) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0) Note(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return true;
  }

  std::vector<std::filesystem::path> TakeSettledFiles() override {
    return std::exchange(settled_, {});
  }

 private:
  void Note(const inotify_event& event) {
    const std::filesystem::path name(event.name);
    settled_.erase(std::remove(settled_.begin(), settled_.end(), name), settled_.end());
    // Made anew, or removed: no longer the file that was settled.
    if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) settled_.push_back(name);
  }

  int descriptor_;
  WakeUp* wake_;
  std::vector<std::filesystem::path> settled_;
};

}  // namespace

std::unique_ptr<WakeUp> MakeWakeUp() {
  const int descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (descriptor < 0) return nullptr;
  return std::make_unique<EventWakeUp>(descriptor);
}

std::unique_ptr<DirectoryWatch> WatchDirectory(const std::filesystem::path& directory,
                                               WakeUp* wake) {
  const int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor < 0) return nullptr;
  if (inotify_add_watch(descriptor, directory.c_str(), kEvents) < 0) {
    close(descriptor);
    return nullptr;
  }
  return std::make_unique<InotifyWatch>(descriptor, wake);
}

}  // namespace kestrell::cli
