#pragma once
// The one thing Vizor keeps between runs: the restore token of the desktop's last screen share,
// which lets the next start share the same monitors without the desktop's dialog. One small
// file, $XDG_STATE_HOME/vizor/restore-token (default ~/.local/state/vizor/), the user's alone.
// Whatever is wrong with it (missing, garbled, not the user's, a link, a folder that cannot be
// written) only costs the dialog: nothing here throws.
#include <cstddef>
#include <string>

// What reading the file found.
enum class TTokenRead {
  trToken,      // a plausible token
  trMissing,    // no file (or no folder): nothing was shared and remembered yet
  trGarbled,    // empty, too long, or not a token's characters
  trUntrusted,  // a symbolic link, not a regular file, not the user's, or open to others
  trUnreadable, // any other failure to read
};

// Plausible as a token: 1 to MaxLength printable ASCII characters, no blanks. xdg-desktop-portal
// hands out UUIDs; anything else is no token of a desktop.
bool IsPlausibleRestoreToken(const std::string& token);

class TRestoreTokenFile {
 public:
  static constexpr size_t MaxLength = 256;
  static constexpr const char* FileName = "restore-token";

  // folder: where the file lives (made when it is written); "" for nowhere at all.
  explicit TRestoreTokenFile(std::string folder) : FFolder(std::move(folder)) {}
  // $XDG_STATE_HOME/vizor, else $HOME/.local/state/vizor; "" when neither names an absolute path.
  static std::string DefaultFolder();

  const std::string& Folder() const { return FFolder; }
  std::string Path() const { return FFolder + "/" + FileName; }

  // The token, or "" with why in read. Neither a link nor a file someone else could have
  // written is followed or believed.
  std::string Read(TTokenRead& read) const;
  // Replaces the file with one holding token (atomically: a temporary file in the folder,
  // fsync, rename); makes the folder (0700) and its missing parents. false with why (no secret
  // in it) when that cannot be done.
  bool Write(const std::string& token, std::string& why) const;
  // Removes the file, if there is one; false with why when it stays.
  bool Forget(std::string& why) const;

 private:
  std::string FFolder;
};

// How a share session uses the file: read before asking, replaced by every answer; a failure to
// keep it said once per run on standard error, the token itself never.
class TRestoreTokenStore {
 public:
  explicit TRestoreTokenStore(std::string folder = TRestoreTokenFile::DefaultFolder()) : FFile(std::move(folder)) {}
  // The token to pass on the next request, or "".
  std::string Load();
  // After a share: its token replaces the one kept; none (the user chose not to be remembered,
  // the desktop does not keep shares) forgets it.
  void Keep(const std::string& token);

 private:
  void Say(const std::string& what);

  TRestoreTokenFile FFile;
  bool FSaid = false;
};
