#include "platform/screencast/restore_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Closes on every way out.
class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

std::string Why(const std::string& what, int error) { return what + " (" + std::strerror(error) + ")"; }

// Trusted as the user's own: owned by us, and nobody else may change it (a folder) or touch
// it at all (the file, which holds a secret).
bool Owned(const struct stat& info, mode_t forbidden) { return info.st_uid == geteuid() && (info.st_mode & forbidden) == 0; }

// The folder itself, never through a link; with create, made (0700) with its missing parents.
int OpenFolder(const std::string& folder, bool create, std::string& why, int& error) {
  if (folder.empty() || folder[0] != '/') {
    error = ENOENT;
    why = "no folder for Vizor's state ($XDG_STATE_HOME and $HOME are not set)";
    return -1;
  }
  bool made = false;
  if (create) {
    // The parents as the user has them (a linked ~/.local is the user's business); a failure
    // here shows in the open below.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
      mkdir(folder.substr(0, slash).c_str(), 0700);
    }
    made = mkdir(folder.c_str(), 0700) == 0;
  }
  TFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) {
    error = errno;
    // A link there says ENOTDIR, as a file on the way does: only the first is a stranger's.
    struct stat link {};
    if (error == ENOTDIR && lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) error = ELOOP;
    why = Why("cannot open " + folder, error);
    return -1;
  }
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) {
    error = errno;
    why = Why("cannot look at " + folder, error);
    return -1;
  }
  // Reading believes no folder others may write to; writing closes the user's own again (a
  // read-only one stays read-only: that is the user's choice).
  if (!Owned(info, create ? 0 : S_IWGRP | S_IWOTH)) {
    error = EPERM;
    why = folder + " is not the user's own folder";
    return -1;
  }
  if (made) {
    fchmod(fd.Get(), 0700);  // whatever the umask left
  } else if (create && (info.st_mode & 077) != 0) {
    fchmod(fd.Get(), info.st_mode & 0700);
  }
  return fd.Release();
}

}  // namespace

bool IsPlausibleRestoreToken(const std::string& token) {
  if (token.empty() || token.size() > TRestoreTokenFile::MaxLength) return false;
  for (const char c : token) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::string TRestoreTokenFile::DefaultFolder() {
  // Relative values are to be ignored, as the XDG base directory rules say.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/vizor";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/vizor";
  return "";
}

std::string TRestoreTokenFile::Read(TTokenRead& read) const {
  std::string why;
  int error = 0;
  TFd folder(OpenFolder(FFolder, false, why, error));
  if (folder.Get() < 0) {
    read = error == ENOENT || error == ENOTDIR ? TTokenRead::trMissing
           : error == ELOOP || error == EPERM  ? TTokenRead::trUntrusted
                                               : TTokenRead::trUnreadable;
    return "";
  }
  // Non-blocking: a FIFO put there must not hang the start.
  TFd fd(openat(folder.Get(), FileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    read = errno == ENOENT ? TTokenRead::trMissing : errno == ELOOP ? TTokenRead::trUntrusted : TTokenRead::trUnreadable;
    return "";
  }
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) {
    read = TTokenRead::trUnreadable;
    return "";
  }
  if (!S_ISREG(info.st_mode) || !Owned(info, S_IRWXG | S_IRWXO)) {
    read = TTokenRead::trUntrusted;
    return "";
  }
  // A token and its newline; one byte more tells a longer file, whatever its size says.
  char text[MaxLength + 2];
  size_t got = 0;
  while (got < sizeof text) {
    const ssize_t n = ::read(fd.Get(), text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read = TTokenRead::trUnreadable;
      return "";
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  std::string token(text, got);
  if (!token.empty() && token.back() == '\n') token.pop_back();
  if (got == sizeof text || !IsPlausibleRestoreToken(token)) {
    read = TTokenRead::trGarbled;
    return "";
  }
  read = TTokenRead::trToken;
  return token;
}

bool TRestoreTokenFile::Write(const std::string& token, std::string& why) const {
  if (!IsPlausibleRestoreToken(token)) {
    why = "the desktop's token is not one Vizor can keep";
    return false;
  }
  int error = 0;
  TFd folder(OpenFolder(FFolder, true, why, error));
  if (folder.Get() < 0) return false;
  // A name of this process's own: two Vizors writing at once each rename a whole file of their
  // own over the old one, and the last rename wins; neither sees half of the other's.
  static std::atomic<unsigned> serial{0};
  const std::string temporary = std::string(".") + FileName + "." + std::to_string(getpid()) + "." + std::to_string(++serial);
  TFd fd(openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) {
    why = Why("cannot write in " + FFolder, errno);
    return false;
  }
  const std::string text = token + "\n";
  int failure = 0;  // the errno of the first step that failed
  const auto step = [&failure](bool ok) {
    if (!ok && failure == 0) failure = errno != 0 ? errno : EIO;
    return ok;
  };
  bool written = step(fchmod(fd.Get(), 0600) == 0);  // whatever the umask left
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = write(fd.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = step(n > 0);
    if (written) done += static_cast<size_t>(n);
  }
  // On disk before the name points at it: a crash leaves the old token or the new, never a
  // torn one.
  written = written && step(fsync(fd.Get()) == 0);
  written = step(close(fd.Release()) == 0) && written;
  written = written && step(renameat(folder.Get(), temporary.c_str(), folder.Get(), FileName) == 0);
  if (!written) {
    why = Why("cannot write " + Path(), failure);
    unlinkat(folder.Get(), temporary.c_str(), 0);
    return false;
  }
  fsync(folder.Get());  // the rename itself; the token is in place either way
  return true;
}

bool TRestoreTokenFile::Forget(std::string& why) const {
  int error = 0;
  TFd folder(OpenFolder(FFolder, false, why, error));
  if (folder.Get() < 0) return error == ENOENT || error == ENOTDIR;
  if (unlinkat(folder.Get(), FileName, 0) != 0 && errno != ENOENT) {
    why = Why("cannot remove " + Path(), errno);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

std::string TRestoreTokenStore::Load() {
  TTokenRead read = TTokenRead::trMissing;
  std::string token = FFile.Read(read);
  // Missing or garbled costs the dialog, and its answer puts a good file there.
  if (read == TTokenRead::trUntrusted) Say("not using " + FFile.Path() + ": it is not a file of the user's own; the desktop asks to share again");
  if (read == TTokenRead::trUnreadable) Say("cannot read " + FFile.Path() + "; the desktop asks to share again");
  return token;
}

void TRestoreTokenStore::Keep(const std::string& token) {
  std::string why;
  const bool kept = IsPlausibleRestoreToken(token) ? FFile.Write(token, why) : FFile.Forget(why);
  if (!kept) Say("the screen share is not remembered for the next start: " + why);
}

void TRestoreTokenStore::Say(const std::string& what) {
  if (FSaid) return;  // once a run: the share works all the same
  FSaid = true;
  std::fprintf(stderr, "Vizor: %s\n", what.c_str());
  std::fflush(stderr);
}
