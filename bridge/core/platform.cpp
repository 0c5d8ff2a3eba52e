/*
 * The real clock, sleeper and file operations, plus the shared helpers for error texts and durable
 * appends. Each write follows the same order: write, flush the stdio buffer, push to the disk,
 * then close. errno is kept from before fclose so the reported reason is the first failure.
 * ReplaceFileContents writes beside the target and renames over it, so either the old or the new
 * contents are whole on disk. Failures the user must see are thrown as BridgeError with code page
 * 1251 text.
 */
#include "bridge/core/platform.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "bridge/core/file_system.h"
#include "bridge/core/bridge_texts.h"
#include "bridge/core/printer.h"
#include "common/text_codec.h"

namespace kestrell {

namespace fs = std::filesystem;

LocalTime SystemClock::Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto sinceEpoch = now.time_since_epoch();
  // The milliseconds are the remainder of the time since the epoch; before the epoch that
  // remainder is negative.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
  // The bridge runs on one thread, so the shared buffer of localtime is safe here.
  const std::tm local = *std::localtime(&seconds);
  LocalTime result;
  // tm_year counts from 1900 and tm_mon from 0.
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  // A negative remainder is moved into range, e.g. -250 becomes 750.
  result.millisecond = static_cast<int>(millis < 0 ? millis + 1000 : millis);
  return result;
}

std::int64_t SystemClock::SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ThreadSleeper::Sleep(int milliseconds) {
  // Zero or a negative count returns at once.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool RealFileOps::Exists(const fs::path& path) {
  std::error_code error;
  // The error_code overloads make a failure such as a denied permission read as false instead of
  // throwing.
  return fs::exists(path, error);
}

bool RealFileOps::IsDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool RealFileOps::CreateDirectory(const fs::path& path) {
  std::error_code error;
  fs::create_directory(path, error);
  // The is_directory check makes an existing directory count as success, while a plain file of
  // that name counts as failure.
  return !error && fs::is_directory(path, error);
}

bool RealFileOps::Remove(const fs::path& path) {
  std::error_code error;
  // remove returns false for a missing path, so removing an absent file is reported as a failure.
  return fs::remove(path, error) && !error;
}

bool RealFileOps::Rename(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return !error;
}

std::string SystemErrorText(int error) {
  // An error number of 0 is reported as EIO. The message passes through a path and TextFromPath to
  // come out in code page 1251.
  return TextFromPath(fs::path(std::generic_category().message(error != 0 ? error : EIO)));
}

int AppendDurably(const fs::path& path, std::string_view bytes) {
  std::error_code ignored;
  // A failure to make the directories is ignored here, because the open then fails and reports its
  // own errno.
  fs::create_directories(path.parent_path(), ignored);
  // errno is cleared so a stale value is not reported; if fopen fails without setting errno, EIO
  // is returned.
  errno = 0;
  std::FILE* file = OpenForAppending(path);
  if (file == nullptr) return errno != 0 ? errno : EIO;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                       std::fflush(file) == 0 && SyncToDisk(file);
  // errno is read before fclose, which may change it.
  const int writeError = errno != 0 ? errno : EIO;
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 0 : writeError;
}

std::string RealFileOps::ReadWholeFile(const fs::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Opening an ifstream need not set errno, so ENOENT is assumed when errno stays 0.
    const int reason = errno != 0 ? errno : ENOENT;
    throw BridgeError(text::CannotOpenFile(TextFromPath(path), SystemErrorText(reason)));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() marks a read error; reaching the end sets eof and fail, which are expected.
  if (in.bad()) throw BridgeError(text::CannotOpenFile(TextFromPath(path), SystemErrorText(EIO)));
  return bytes;
}

LockOutcome RealFileOps::LockExclusively(const fs::path& path, std::unique_ptr<HeldLock>& lock) {
  std::error_code ignored;
  // The directories are made first so that the lock file itself can be created.
  fs::create_directories(path.parent_path(), ignored);
  return LockFileExclusively(path, lock);
}

void RealFileOps::ReplaceFileContents(const fs::path& path, const std::string& bytes) {
  fs::path temporary = path;
  temporary += kTemporaryFileSuffix;
  // fail removes the temporary file and then throws, so it never returns and nothing after a
  // failed step runs.
  auto fail = [&](const std::string& reason) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw BridgeError(text::CannotCreateFile(TextFromPath(path), reason));
  };

  errno = 0;
  std::FILE* file = OpenForWriting(temporary);
  if (file == nullptr) fail(SystemErrorText(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                       std::fflush(file) == 0 && SyncToDisk(file);
  const int writeError = errno != 0 ? errno : EIO;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) fail(SystemErrorText(writeError));

  std::error_code renameError;
  // Until this rename succeeds, the target keeps its old contents.
  fs::rename(temporary, path, renameError);
  if (renameError) fail(renameError.message());
  // Syncing the directory makes the rename survive a crash.
  SyncDirectory(path.parent_path());
}

}  // namespace kestrell
