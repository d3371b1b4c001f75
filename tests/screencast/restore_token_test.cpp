// The restore token's file: what reading believes, what writing leaves behind, and that every
// fault costs only the token (the desktop's dialog), never a failure or the secret in a message.
// Plain files in a folder of the test's own; no display, no bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/screencast/restore_token.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t OtherUid = 65534;  // nobody
const std::string Token = "0f8c7a52-6a56-4a11-9d3e-2f7c5b0e9a41";
const std::string NewToken = "7d1e35a0-1b6b-4d0c-8f4e-51a2c9e3b7aa";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Runs f as another user where the test runs as root (who may write anywhere), else as is:
// its result, through the exit code of a child.
bool AsOrdinaryUser(const std::function<bool()>& f) {
  if (geteuid() != 0) return f();
  const pid_t child = fork();
  if (child == 0) {
    const bool ok = setgid(OtherUid) == 0 && setuid(OtherUid) == 0 && f();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TRestoreTokenTest : public ::testing::Test {
 public:  // the cases' set-ups make their files through it
  void SetUp() override {
    char base[] = "/tmp/vizor-token-test.XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    FBase = base;
    chmod(base, 0755);  // another user must get through it (AsOrdinaryUser)
    FFolder = FBase / "state" / "vizor";
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(FBase, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) chmod(entry.path().c_str(), 0700);
    }
    fs::remove_all(FBase, ignored);
  }
  // The folder as Vizor makes it.
  void MakeFolder() {
    fs::create_directories(FFolder);
    chmod(FFolder.c_str(), 0700);
  }
  fs::path FilePath() const { return FFolder / TRestoreTokenFile::FileName; }

  fs::path FBase;
  fs::path FFolder;
};

TEST_F(TRestoreTokenTest, OnlyAPlausibleFileOfTheUsersOwnIsBelieved) {
  struct TCase {
    const char* Name;
    std::function<void(TRestoreTokenTest&)> Make;
    TTokenRead Expected;
    bool Replaceable = true;  // the next share's token takes its place
    bool NeedsRoot = false;
  };
  const auto file = [](const std::string& text, mode_t mode = 0600) {
    return [text, mode](TRestoreTokenTest& t) {
      t.MakeFolder();
      WriteFile(t.FilePath(), text, mode);
    };
  };
  const TCase cases[] = {
      {"no folder", [](TRestoreTokenTest&) {}, TTokenRead::trMissing},
      {"no file", [](TRestoreTokenTest& t) { t.MakeFolder(); }, TTokenRead::trMissing},
      {"a token and its newline", file(Token + "\n"), TTokenRead::trToken},
      {"a token without a newline", file(Token), TTokenRead::trToken},
      {"the longest token", file(std::string(TRestoreTokenFile::MaxLength, 'a')), TTokenRead::trToken},
      {"empty", file(""), TTokenRead::trGarbled},
      {"a newline only", file("\n"), TTokenRead::trGarbled},
      {"one character too long", file(std::string(TRestoreTokenFile::MaxLength + 1, 'a')), TTokenRead::trGarbled},
      {"a megabyte", file(std::string(1 << 20, 'a')), TTokenRead::trGarbled},
      {"two lines", file(Token + "\n" + Token + "\n"), TTokenRead::trGarbled},
      {"a blank inside", file("0f8c7a52 6a56"), TTokenRead::trGarbled},
      {"binary", file(std::string("\x01\xff\x00token", 8)), TTokenRead::trGarbled},
      {"readable by others", file(Token, 0644), TTokenRead::trUntrusted},
      {"writable by the group", file(Token, 0620), TTokenRead::trUntrusted},
      {"a link to a good file",
       [](TRestoreTokenTest& t) {
         t.MakeFolder();
         WriteFile(t.FBase / "elsewhere", Token);
         fs::create_symlink(t.FBase / "elsewhere", t.FilePath());
       },
       TTokenRead::trUntrusted},
      {"a dangling link",
       [](TRestoreTokenTest& t) {
         t.MakeFolder();
         fs::create_symlink(t.FBase / "nothing", t.FilePath());
       },
       TTokenRead::trUntrusted},
      // Opened without blocking: a reader would wait for ever for a writer.
      {"a FIFO",
       [](TRestoreTokenTest& t) {
         t.MakeFolder();
         mkfifo(t.FilePath().c_str(), 0600);
       },
       TTokenRead::trUntrusted},
      {"a folder in its place",
       [](TRestoreTokenTest& t) {
         t.MakeFolder();
         fs::create_directory(t.FilePath());
         chmod(t.FilePath().c_str(), 0700);
       },
       TTokenRead::trUntrusted, false},
      {"the folder a link",
       [](TRestoreTokenTest& t) {
         fs::create_directories(t.FBase / "real");
         chmod((t.FBase / "real").c_str(), 0700);
         WriteFile(t.FBase / "real" / TRestoreTokenFile::FileName, Token);
         fs::create_directories(t.FFolder.parent_path());
         fs::create_symlink(t.FBase / "real", t.FFolder);
       },
       TTokenRead::trUntrusted, false},
      {"the folder writable by others",
       [](TRestoreTokenTest& t) {
         t.MakeFolder();
         WriteFile(t.FilePath(), Token);
         chmod(t.FFolder.c_str(), 0777);
       },
       TTokenRead::trUntrusted},
      {"the state folder a file",
       [](TRestoreTokenTest& t) {
         fs::create_directories(t.FFolder.parent_path().parent_path());
         WriteFile(t.FFolder.parent_path(), "not a folder");
       },
       TTokenRead::trMissing, false},
      {"another user's file",
       [](TRestoreTokenTest& t) {
         t.MakeFolder();
         WriteFile(t.FilePath(), Token);
         ASSERT_EQ(chown(t.FilePath().c_str(), OtherUid, OtherUid), 0);
       },
       TTokenRead::trUntrusted, true, true},
      {"another user's folder",
       [](TRestoreTokenTest& t) {
         t.MakeFolder();
         WriteFile(t.FilePath(), Token);
         ASSERT_EQ(chown(t.FFolder.c_str(), OtherUid, OtherUid), 0);
       },
       TTokenRead::trUntrusted, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.NeedsRoot && geteuid() != 0) {
      std::fprintf(stderr, "note: \"%s\" needs root to give a file away; not run\n", c.Name);
      continue;
    }
    TearDown();
    SetUp();
    c.Make(*this);
    const TRestoreTokenFile tokens(FFolder.string());
    TTokenRead read = TTokenRead::trToken;
    const std::string got = tokens.Read(read);
    EXPECT_EQ(static_cast<int>(read), static_cast<int>(c.Expected));
    if (c.Expected == TTokenRead::trToken) {
      EXPECT_FALSE(got.empty());
      EXPECT_EQ(got.find('\n'), std::string::npos);
    } else {
      EXPECT_EQ(got, "");
    }
    // The next share's token takes the place of whatever was there, except where the folder
    // is not the user's or a folder is in the way; a link is replaced, not followed.
    std::string why;
    const bool written = tokens.Write(NewToken, why);
    EXPECT_EQ(written, c.Replaceable) << why;
    if (written) {
      EXPECT_EQ(tokens.Read(read), NewToken);
      EXPECT_EQ(static_cast<int>(read), static_cast<int>(TTokenRead::trToken));
      EXPECT_EQ(ModeOf(FilePath()), 0600u);
    } else {
      EXPECT_FALSE(why.empty());
    }
    if (fs::exists(FBase / "elsewhere")) {
      EXPECT_EQ(ReadAll(FBase / "elsewhere"), Token) << "the link was followed";
    }
    if (fs::exists(FBase / "real" / TRestoreTokenFile::FileName)) {
      EXPECT_EQ(ReadAll(FBase / "real" / TRestoreTokenFile::FileName), Token) << "the folder's link was followed";
    }
    EXPECT_EQ(why.find(NewToken), std::string::npos) << why;
  }
}

TEST_F(TRestoreTokenTest, WritingMakesTheFoldersPrivateAndTheFileTheUsersAlone) {
  const mode_t old = umask(0);  // a careless umask: the modes are Vizor's own
  const TRestoreTokenFile tokens(FFolder.string());
  std::string why;
  EXPECT_TRUE(tokens.Write(Token, why)) << why;
  umask(old);
  EXPECT_EQ(ReadAll(FilePath()), Token + "\n");
  EXPECT_EQ(ModeOf(FilePath()), 0600u);
  EXPECT_EQ(ModeOf(FFolder), 0700u);
  EXPECT_EQ(ModeOf(FFolder.parent_path()), 0700u);
  // A folder the user made more open is closed again.
  chmod(FFolder.c_str(), 0755);
  EXPECT_TRUE(tokens.Write(NewToken, why)) << why;
  EXPECT_EQ(ModeOf(FFolder), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(FFolder), fs::directory_iterator()), 1) << "a temporary file was left";
}

// The new file is whole before its name points at it: a reader that has the old one open keeps
// reading the old token, and readers never see half a token while several writers race.
TEST_F(TRestoreTokenTest, ReplacingIsAtomic) {
  const TRestoreTokenFile tokens(FFolder.string());
  std::string why;
  ASSERT_TRUE(tokens.Write(Token, why)) << why;
  const int old = open(FilePath().c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  ASSERT_TRUE(tokens.Write(NewToken, why)) << why;
  char text[128] = {};
  EXPECT_EQ(pread(old, text, sizeof text - 1, 0), static_cast<ssize_t>(Token.size() + 1));
  EXPECT_EQ(std::string(text), Token + "\n") << "the old file was written over in place";
  close(old);

  // Two Vizors (and more) keeping their tokens at the same time: the last rename wins.
  std::vector<pid_t> writers;
  for (int writer = 0; writer < 3; ++writer) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string mine = "token-of-writer-" + std::to_string(writer) + std::string(200, 'x');
      std::string ignored;
      bool ok = true;
      for (int i = 0; i < 200; ++i) ok = tokens.Write(mine, ignored) && ok;
      _exit(ok ? 0 : 1);
    }
    writers.push_back(child);
  }
  int reads = 0, whole = 0;
  for (bool running = true; running;) {
    TTokenRead read = TTokenRead::trMissing;
    const std::string got = tokens.Read(read);
    ++reads;
    if (read == TTokenRead::trToken && (got == NewToken || (got.rfind("token-of-writer-", 0) == 0 && got.size() == 217))) ++whole;
    running = false;
    for (const pid_t writer : writers) running = running || waitpid(writer, nullptr, WNOHANG) == 0;
  }
  for (const pid_t writer : writers) waitpid(writer, nullptr, 0);
  EXPECT_EQ(whole, reads) << "a reader saw something other than one whole token";
  EXPECT_EQ(std::distance(fs::directory_iterator(FFolder), fs::directory_iterator()), 1) << "temporary files were left";
}

TEST_F(TRestoreTokenTest, AFolderThatCannotBeWrittenKeepsWhatIsThere) {
  MakeFolder();
  WriteFile(FilePath(), Token);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(FFolder.c_str(), OtherUid, OtherUid), 0);
    ASSERT_EQ(chown(FilePath().c_str(), OtherUid, OtherUid), 0);
  }
  chmod(FFolder.c_str(), 0500);
  const std::string folder = FFolder.string();
  EXPECT_TRUE(AsOrdinaryUser([&] {
    const TRestoreTokenFile tokens(folder);
    std::string why;
    TTokenRead read = TTokenRead::trMissing;
    // Read still works; writing fails, naming the folder and not the token.
    return tokens.Read(read) == Token && !tokens.Write(NewToken, why) &&
           why.find(folder) != std::string::npos && why.find(NewToken) == std::string::npos;
  }));
  EXPECT_EQ(ReadAll(FilePath()), Token);

  // Where the state folder cannot even be made (a file in its way).
  const fs::path blocked = FBase / "blocked";
  WriteFile(blocked, "a file");
  std::string why;
  EXPECT_FALSE(TRestoreTokenFile((blocked / "vizor").string()).Write(Token, why));
  EXPECT_FALSE(why.empty());
  // And nowhere at all ($HOME unset).
  EXPECT_FALSE(TRestoreTokenFile("").Write(Token, why));
}

TEST_F(TRestoreTokenTest, OnlyAPlausibleTokenIsWrittenAndForgettingRemovesIt) {
  const TRestoreTokenFile tokens(FFolder.string());
  std::string why;
  for (const std::string& bad : {std::string(), std::string("two words"), std::string("line\nbreak"),
                                std::string(TRestoreTokenFile::MaxLength + 1, 'a'), std::string("\x7f")}) {
    EXPECT_FALSE(tokens.Write(bad, why));
  }
  EXPECT_FALSE(fs::exists(FilePath()));
  ASSERT_TRUE(tokens.Write(Token, why)) << why;
  EXPECT_TRUE(tokens.Forget(why)) << why;
  EXPECT_FALSE(fs::exists(FilePath()));
  EXPECT_TRUE(tokens.Forget(why)) << "nothing to forget is no failure";
  EXPECT_TRUE(TRestoreTokenFile((FBase / "never" / "vizor").string()).Forget(why));
}

// The store says a failure once a run, on standard error, without the token.
TEST_F(TRestoreTokenTest, TheStoreSaysOneLineAndNeverTheToken) {
  const fs::path blocked = FBase / "blocked";
  WriteFile(blocked, "a file");
  const fs::path said = FBase / "stderr";
  std::fflush(stderr);
  const int saved = dup(2);
  const int capture = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(capture, 2);
  {
    TRestoreTokenStore store((blocked / "vizor").string());
    EXPECT_EQ(store.Load(), "");
    store.Keep(Token);
    store.Keep(NewToken);
    store.Keep("");
  }
  {
    // A good folder: nothing to say, and the token comes back.
    TRestoreTokenStore store(FFolder.string());
    store.Keep(Token);
    EXPECT_EQ(store.Load(), Token);
    store.Keep("");  // the desktop gave none: forgotten
    EXPECT_EQ(store.Load(), "");
  }
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(capture);
  const std::string text = ReadAll(said);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text.rfind("Vizor: the screen share is not remembered", 0), 0u) << text;
  EXPECT_EQ(text.find(Token), std::string::npos) << text;
  EXPECT_EQ(text.find(NewToken), std::string::npos) << text;
}

TEST(RestoreTokenFolder, FollowsTheXdgStateHome) {
  struct TCase {
    const char* StateHome;  // nullptr: unset
    const char* Home;
    const char* Expected;
  };
  const TCase cases[] = {
      {"/x/state", "/home/u", "/x/state/vizor"},
      {nullptr, "/home/u", "/home/u/.local/state/vizor"},
      {"", "/home/u", "/home/u/.local/state/vizor"},
      {"relative/state", "/home/u", "/home/u/.local/state/vizor"},  // relative values are ignored
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  const std::string savedState = stateHome ? stateHome : "", savedHome = home ? home : "";
  for (const TCase& c : cases) {
    c.StateHome ? setenv("XDG_STATE_HOME", c.StateHome, 1) : unsetenv("XDG_STATE_HOME");
    c.Home ? setenv("HOME", c.Home, 1) : unsetenv("HOME");
    EXPECT_EQ(TRestoreTokenFile::DefaultFolder(), c.Expected) << (c.StateHome ? c.StateHome : "(unset)");
  }
  stateHome ? setenv("XDG_STATE_HOME", savedState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
  home ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
