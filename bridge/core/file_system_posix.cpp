#include <fcntl.h>
#include <unistd.h>

#include "file_system.h"
#include "platform.h"
#include "text_codec.h"

namespace kestrell {

namespace fs = std::filesystem;

// Linux file names are UTF-8.
fs::path PathFromText(const std::string& cp1251) { return fs::path(tallerin::Utf8FromCp1251(cp1251)); }

std::string TextFromPath(const fs::path& path) { return tallerin::Cp1251FromUtf8(path.string()); }

std::FILE* OpenForWriting(const fs::path& path) { return std::fopen(path.c_str(), "wb"); }

std::FILE* OpenForAppending(const fs::path& path) { return std::fopen(path.c_str(), "ab"); }

bool SyncToDisk(std::FILE* file) { return fsync(fileno(file)) == 0; }

void SyncDirectory(const fs::path& directory) {
  const int descriptor = open(directory.empty() ? "." : directory.c_str(), O_RDONLY);
  if (descriptor >= 0) {
    fsync(descriptor);
    close(descriptor);
  }
}

}  // namespace kestrell
