/*
 * Tests RegFileRegistry, which keeps registry keys and values in a REGEDIT4 text file, together
 * with the parseRegedit and Hive reader used to check that file. The HiveFile fixture makes a
 * temporary directory for each test and points path_ at tollgate/registry.reg inside it, in a
 * subfolder that does not exist yet, so tests can see whether the registry creates it. The tests
 * cover the written format and the round trip of types, hand-written input, and damaged files,
 * which are reported by line and copied aside as registry.reg.bad-* before being replaced. They
 * also cover missing and unreadable files, writers in separate processes, batches of writes, each
 * call's status codes, and the default path taken from XDG_CONFIG_HOME.
 */
#include "platform/regfile/regfile_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/regfile/regedit_format.h"

namespace tollgate::platform::regfile {
namespace {

namespace fs = std::filesystem;

const std::string kSettings = "Software\\Tollgate\\Settings";

// String data keeps its terminating zero, so the tests build strings with sz.
std::string sz(const std::string& text) { return text + '\0'; }

// A count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int times) {
  std::string text;
  while (times-- > 0) text += piece;
  return text;
}

class HiveFile : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place and makes the directory. The ASSERT stops the test if
  // that fails.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "regfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "tollgate" / "registry.reg").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void writeFile(const std::string& text) {
    fs::create_directories(fs::path(path_).parent_path());
    // The stream is binary so that CR LF and any other bytes are written unchanged.
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string readFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Finds the copies the registry set aside, by their registry.reg.bad- prefix in the file's
  // folder.
  std::vector<fs::path> setAsideFiles() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path()))
      if (entry.path().filename().string().starts_with("registry.reg.bad-")) found.push_back(entry.path());
    return found;
  }

  // Opens the settings key of a fresh registry on the file, creating it.
  static HKey createSettings(RegFileRegistry& reg) {
    HKey key = 0;
    EXPECT_EQ(reg.RegCreateKeyEx(HKEY_CURRENT_USER, kSettings, reg::kAllValueAndKeyRights, key), 0);
    return key;
  }
  // Checks the status against want and checks that the reported size equals the length of the
  // data, then returns type and data. On a failure status the value stays default.
  static HiveValue query(RegFileRegistry& reg, HKey key, const std::string& name, RegStatus want = 0) {
    HiveValue value;
    std::uint32_t size = 0;
    EXPECT_EQ(reg.RegQueryValueEx(key, name, value.type, size, &value.data), want) << name;
    EXPECT_EQ(size, value.data.size());
    return value;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(HiveFile, ValuesSurviveTheFileWithTheirTypes) {
  // Covers both ends of the DWORD range in text form, the escaping of backslash and quote, an
  // empty string, a CR LF, and a string without its zero. It also covers binary data long enough
  // to wrap onto continuation lines, and the empty name.
  const std::vector<std::pair<std::string, HiveValue>> values = {
      {"TGateOn", {reg::kDword, dwordBytes(1)}},
      {"tbT", {reg::kDword, dwordBytes(0xFFFFFFF6u)}},
      {"Codeword", {reg::kSz, sz("PUT_CODEWORDS")}},
      {"HelpFILE", {reg::kSz, sz("C:\\Help\\a \"b\".chm")}},
      {"Empty", {reg::kSz, sz("")}},
      {"Lines", {reg::kSz, sz("one\r\ntwo")}},             // no place between quotes
      {"Unterminated", {reg::kSz, "no zero"}},
      {"Blob", {3, std::string("\x00\xff\x10", 3) + std::string(60, 'x')}},  // wraps
      {"", {reg::kSz, sz("default")}},
  };
  {
    // The writer lives in its own block, so it is gone before the file is read and opened again.
    RegFileRegistry reg(path_);
    HKey key = createSettings(reg);
    for (const auto& [name, value] : values) EXPECT_EQ(reg.RegSetValueEx(key, name, value.type, value.data), 0);
    EXPECT_EQ(reg.RegCloseKey(key), 0);
  }
  std::string text = readFile(path_);
  // The header is followed by a blank line and LF line ends. DWORDs print as eight lower-case hex
  // digits, so 0xFFFFFFF6 appears as fffffff6.
  EXPECT_TRUE(text.starts_with("REGEDIT4\n\n")) << text;
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tollgate\\Settings]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"TGateOn\"=dword:00000001\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"tbT\"=dword:fffffff6\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"Codeword\"=\"PUT_CODEWORDS\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"HelpFILE\"=\"C:\\\\Help\\\\a \\\"b\\\".chm\"\n"), std::string::npos) << text;
  // The value with the empty name is written with @ as its name.
  EXPECT_NE(text.find("\n@=\"default\"\n"), std::string::npos) << text;

  RegFileRegistry again(path_);
  HKey key = 0;
  // A path in another case still opens the key, so key names ignore case as value names do.
  ASSERT_EQ(again.RegOpenKeyEx(HKEY_CURRENT_USER, "software\\TOLLGATE\\settings", reg::kQueryValue, key), 0);
  for (const auto& [name, want] : values) {
    HiveValue got = query(again, key, name);
    EXPECT_EQ(got.type, want.type) << name;
    EXPECT_EQ(got.data, want.data) << name;
  }
  EXPECT_EQ(query(again, key, "tgateon").data, dwordBytes(1));  // names ignore case
}

TEST_F(HiveFile, ReadsWhatAPersonWrites) {
  // Hand-written input with a leading byte-order mark, CR LF line ends, a comment line, spaces
  // around =, a short dword, and hex(1) data continued by a backslash onto an indented line.
  writeFile(
      "\xEF\xBB\xBFREGEDIT4\r\n"
      "; written by hand\r\n"
      "[HKEY_CURRENT_USER\\Software\\Tollgate\\Settings]\r\n"
      "\"MaxAddrLen\" = \"21\"\r\n"
      "\"DatabaseFILE\"=\"C:\\data\\contacts.db\"\r\n"  // an unescaped backslash stays
      "\"AutoApprove\"=dword:1\r\n"
      "\"Bytes\"=hex(1):41,42,\\\r\n"
      "  43,00\r\n"
      "\"AutoApprove\"=dword:00000002\r\n");  // the later line wins
  RegFileRegistry reg(path_);
  HKey key = 0;
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, kSettings, reg::kQueryValue, key), 0) << reg.lastErrorMessage();
  EXPECT_EQ(query(reg, key, "MaxAddrLen").data, sz("21"));
  EXPECT_EQ(query(reg, key, "DatabaseFILE").data, sz("C:\\data\\contacts.db"));
  EXPECT_EQ(query(reg, key, "AutoApprove").data, dwordBytes(2));
  // hex(1) is type 1 written as bytes, so it reads back as kSz, and its bytes across the
  // continuation line become ABC with its zero.
  HiveValue bytes = query(reg, key, "Bytes");
  EXPECT_EQ(bytes.type, reg::kSz);
  EXPECT_EQ(bytes.data, sz("ABC"));
}

// One damaged file: a label for the trace, the file's text, and the line number that the message
// must cite.
struct DamagedCase {
  const char* label;
  std::string text;
  std::size_t line;
};

TEST_F(HiveFile, ADamagedFileIsReportedAndNeverOverwritten) {
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Tollgate\\Settings]\n";
  const std::vector<DamagedCase> cases = {
      {"no header", "REGEDIT5\n" + key, 1},
      {"garbage line", "REGEDIT4\n\n" + key + "\"TGateOn\"=dword:00000001\nTGateOn=1\n", 5},
      {"value before any key", "REGEDIT4\n\"TGateOn\"=dword:1\n", 2},
      {"dword too long", "REGEDIT4\n" + key + "\"TGateOn\"=dword:000000001\n", 3},
      {"dword not hex", "REGEDIT4\n" + key + "\"TGateOn\"=dword:1x\n", 3},
      {"unterminated string", "REGEDIT4\n" + key + "\"Codeword\"=\"abc\n", 3},
      {"text after string", "REGEDIT4\n" + key + "\"Codeword\"=\"abc\" x\n", 3},
      {"bad hex", "REGEDIT4\n" + key + "\"B\"=hex:0g\n", 3},
      {"hex ends with comma", "REGEDIT4\n" + key + "\"B\"=hex:01,\n", 3},
      {"hex continues past the end", "REGEDIT4\n" + key + "\"B\"=hex:01,\\\n", 3},
      {"key deletion", "REGEDIT4\n[-HKEY_CURRENT_USER\\Software]\n", 2},
      {"not a key path", "REGEDIT4\n[Software\\Tollgate]\n", 2},
      {"unclosed key", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\n", 2},
      {"key 513 levels deep", "REGEDIT4\n[HKEY_CURRENT_USER" + repeated("\\k", 512) + "]\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty folder, so copies set aside by earlier cases are not counted.
    fs::remove_all(fs::path(path_).parent_path());
    writeFile(c.text);
    RegFileRegistry reg(path_);

    HKey key = 0;
    // Reading a damaged file gives kCorruptHive, and the message names both the path and the line.
    EXPECT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, kSettings, reg::kQueryValue, key), reg::kCorruptHive);
    std::string message = reg.lastErrorMessage();
    EXPECT_NE(message.find(path_), std::string::npos) << message;
    EXPECT_NE(message.find("line " + std::to_string(c.line) + ":"), std::string::npos) << message;
    // Reading leaves the damaged file unchanged, byte for byte.
    EXPECT_EQ(readFile(path_), c.text);

    // Writing over it keeps the damaged file aside, byte for byte.
    HKey created = createSettings(reg);
    // The first write copies the damaged file aside before replacing it, so exactly one copy
    // exists.
    ASSERT_EQ(reg.RegSetValueEx(created, "TGateOn", reg::kDword, dwordBytes(1)), 0);
    auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0].string()), c.text);
    EXPECT_EQ(query(reg, created, "TGateOn").data, dwordBytes(1));
  }
}

TEST_F(HiveFile, AFileDamagedTwiceKeepsBothCopies) {
  RegFileRegistry reg(path_);
  // The same registry object meets the second damaged text after it has written the first
  // replacement, so it reads the file again before it writes. Both copies remain, so each must get
  // a name of its own.
  for (const std::string text : {"first damage\n", "second damage\n"}) {
    writeFile(text);
    HKey key = 0;
    ASSERT_EQ(reg.RegCreateKeyEx(HKEY_CURRENT_USER, kSettings, reg::kSetValue, key), 0);
  }
  auto aside = setAsideFiles();
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_NE(readFile(aside[0].string()), readFile(aside[1].string()));
}

TEST_F(HiveFile, AMissingFileIsAMissingKeyUntilCreated) {
  RegFileRegistry reg(path_);
  HKey key = 0;
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, kSettings, reg::kQueryValue, key), reg::kFileNotFound);
  EXPECT_FALSE(fs::exists(fs::path(path_).parent_path()));  // reading creates nothing

  key = createSettings(reg);
  EXPECT_TRUE(fs::exists(path_));
  // A newly created file can be read and written by its owner only.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  HKey again = 0;
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, kSettings, reg::kQueryValue, again), 0);
  // An existing key without the requested value also answers kFileNotFound.
  query(reg, again, "TGateOn", reg::kFileNotFound);
}

TEST_F(HiveFile, AnUnreadableFileIsAccessDenied) {
  writeFile("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tollgate\\Settings]\n");
  // The folders above stay traversable by others, so the unprivileged child reaches the file and
  // is stopped only by the file's own mode.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(fs::path(path_).parent_path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(path_, fs::perms::none);
  // Permissions do not stop root, so the check runs as nobody in a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed before the user, because after setuid the process could no longer
    // change its group. Exit code 100 marks a failure to drop root.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    RegFileRegistry reg(path_);
    HKey key = 0;
    // The status becomes the child's exit code, which the parent reads back through WEXITSTATUS.
    _exit(reg.RegOpenKeyEx(HKEY_CURRENT_USER, kSettings, reg::kQueryValue, key));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), reg::kAccessDenied);
}

TEST_F(HiveFile, TwoProcessesWritingAtOnceKeepEachOthersValues) {
  constexpr int kValuesEach = 40;
  // The key is created before forking, so both children only need to open it.
  RegFileRegistry setup(path_);
  createSettings(setup);
  // Each child builds its own registry on the same path and writes 40 values one at a time. Any
  // failing call makes it return 1.
  auto writer = [&](const std::string& prefix) {
    RegFileRegistry reg(path_);
    HKey key = 0;
    if (reg.RegOpenKeyEx(HKEY_CURRENT_USER, kSettings, reg::kSetValue, key) != 0) return 1;
    for (int i = 0; i < kValuesEach; ++i)
      if (reg.RegSetValueEx(key, prefix + std::to_string(i), reg::kDword, dwordBytes(i)) != 0) return 1;
    return 0;
  };
  pid_t children[2];
  for (int n = 0; n < 2; ++n) {
    children[n] = fork();
    ASSERT_GE(children[n], 0);
    // _exit leaves the child without running destructors or gtest's own exit handling.
    if (children[n] == 0) _exit(writer(n == 0 ? "A" : "B"));
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Hive hive;
  // The file is parsed directly rather than through a registry, and a false result means it parsed
  // without fault.
  ASSERT_FALSE(parseRegedit(readFile(path_), hive));
  for (const char* prefix : {"A", "B"})
    for (int i = 0; i < kValuesEach; ++i) {
      // All 80 values must be there, so neither child's rewrite of the file lost the other's
      // values.
      const HiveValue* value = hive.findValue("HKEY_CURRENT_USER\\" + kSettings, prefix + std::to_string(i));
      ASSERT_NE(value, nullptr) << prefix << i;
      EXPECT_EQ(value->data, dwordBytes(i));
    }
}

// A batch keeps the writers' lock from its first write to its end, reads
// what it wrote, and replaces the file once: before its end neither the
// file nor another writer sees its values, and that writer's value waits
// for the batch and is kept beside them.
TEST_F(HiveFile, ABatchOfWritesReplacesTheFileOnceAtItsEnd) {
  RegFileRegistry reg(path_);
  HKey key = createSettings(reg);
  // This value is written before the batch, so the file exists and has a known inode.
  ASSERT_EQ(reg.RegSetValueEx(key, "Before", reg::kDword, dwordBytes(1)), 0);
  // The other writer is a process started before the batch takes the lock
  // (a child forked later would hold the lock too), told to go by a pipe.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 0;
    // The child waits for one byte on the pipe, then opens its own registry and sets C.
    if (::read(go[0], &byte, 1) != 1) _exit(1);
    RegFileRegistry other(path_);
    HKey otherKey = 0;
    if (other.RegOpenKeyEx(HKEY_CURRENT_USER, kSettings, reg::kSetValue, otherKey) != 0) _exit(1);
    _exit(other.RegSetValueEx(otherKey, "C", reg::kDword, dwordBytes(3)) == 0 ? 0 : 2);
  }
  // The inode tells whether the file was replaced, as opposed to left where it was.
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);

  reg.BeginWrites();
  EXPECT_EQ(reg.RegSetValueEx(key, "A", reg::kSz, sz("one")), 0);
  EXPECT_EQ(reg.RegSetValueEx(key, "B", reg::kDword, dwordBytes(2)), 0);
  EXPECT_EQ(query(reg, key, "A").data, sz("one")) << "the batch reads what it wrote";
  struct stat during {};
  ASSERT_EQ(::stat(path_.c_str(), &during), 0);
  EXPECT_EQ(during.st_ino, before.st_ino) << "the file is not replaced before the batch ends";
  // A is not in the file's text yet either.
  EXPECT_EQ(readFile(path_).find("\"A\""), std::string::npos);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::usleep(200 * 1000);
  int status = 0;
  // WNOHANG returns 0 while the child is still running, so 200 ms after the signal it must still
  // be waiting on the batch's lock.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "another writer waits for the batch";
  // Ending the batch writes the file once and lets the waiting child go on.
  EXPECT_EQ(reg.EndWrites(), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  Hive hive;
  ASSERT_FALSE(parseRegedit(readFile(path_), hive));
  // C sits beside the batch's values, so the child wrote after the batch and not over it.
  for (const char* name : {"Before", "A", "B", "C"})
    EXPECT_NE(hive.findValue("HKEY_CURRENT_USER\\" + kSettings, name), nullptr) << name;

  // A batch that changes nothing leaves the file alone.
  struct stat settled {};
  ASSERT_EQ(::stat(path_.c_str(), &settled), 0);
  reg.BeginWrites();
  // A already holds exactly this value, so the batch changes nothing and the inode must stay the
  // same.
  EXPECT_EQ(reg.RegSetValueEx(key, "A", reg::kSz, sz("one")), 0);
  EXPECT_EQ(reg.EndWrites(), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, settled.st_ino);
}

TEST_F(HiveFile, CallsAnswerTheRegistryStatuses) {
  RegFileRegistry reg(path_);
  HKey full = createSettings(reg);
  // Handles with different rights to one key, plus a child key that is deleted while its handle is
  // still open.
  HKey readOnly = 0, writeOnly = 0, child = 0, unused = 0;
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, kSettings, reg::kQueryValue, readOnly), 0);
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, kSettings, reg::kSetValue, writeOnly), 0);
  ASSERT_EQ(reg.RegCreateKeyEx(full, "Child", reg::kAllValueAndKeyRights, child), 0);
  std::uint32_t type = 0, size = 0;

  EXPECT_EQ(reg.RegSetValueEx(readOnly, "x", reg::kDword, dwordBytes(1)), reg::kAccessDenied);
  EXPECT_EQ(reg.RegQueryValueEx(writeOnly, "x", type, size, nullptr), reg::kAccessDenied);
  // A DWORD must have 4 bytes, so 5 bytes are refused.
  EXPECT_EQ(reg.RegSetValueEx(full, "x", reg::kDword, "12345"), reg::kInvalidParameter);
  // A newline inside a value name is refused.
  EXPECT_EQ(reg.RegSetValueEx(full, "bad\nname", reg::kSz, sz("v")), reg::kInvalidParameter);
  // An empty segment between two backslashes is refused.
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\\\Tollgate", reg::kQueryValue, unused),
            reg::kInvalidParameter);
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nothing", reg::kQueryValue, unused), reg::kFileNotFound);
  // HKEY_CURRENT_USER\Software\Tollgate\Settings is 4 levels deep: 509 more exceed 512.
  EXPECT_EQ(reg.RegCreateKeyEx(full, repeated("k\\", 508) + "k", reg::kAllValueAndKeyRights, unused),
            reg::kInvalidParameter);
  EXPECT_EQ(reg.RegDeleteValue(full, "x"), reg::kFileNotFound);
  EXPECT_EQ(reg.RegDeleteKey(HKEY_CURRENT_USER, kSettings), reg::kAccessDenied);  // it has a subkey
  EXPECT_EQ(reg.RegDeleteKey(full, "Child"), 0);
  // The handle on the deleted Child stays open, but a write through it answers kKeyDeleted.
  EXPECT_EQ(reg.RegSetValueEx(child, "x", reg::kSz, sz("v")), reg::kKeyDeleted);
  // A handle value that the registry never gave out answers kInvalidHandle, for close as well as
  // for query.
  EXPECT_EQ(reg.RegCloseKey(0x12345), reg::kInvalidHandle);
  EXPECT_EQ(reg.RegQueryValueEx(0x12345, "x", type, size, nullptr), reg::kInvalidHandle);

  ASSERT_EQ(reg.RegSetValueEx(writeOnly, "x", reg::kSz, sz("abc")), 0);
  EXPECT_EQ(reg.RegQueryValueEx(readOnly, "x", type, size, nullptr), 0);  // size and type without the data
  EXPECT_EQ(type, reg::kSz);
  // The size counts the trailing zero of sz("abc"): 3 + 1 = 4.
  EXPECT_EQ(size, 4u);
  // Deleting by X removes x, because value names ignore case.
  EXPECT_EQ(reg.RegDeleteValue(full, "X"), 0);
  query(reg, readOnly, "x", reg::kFileNotFound);
  for (HKey key : {full, readOnly, writeOnly, child}) EXPECT_EQ(reg.RegCloseKey(key), 0);
  // Every handle was closed, including the one on the deleted key, so none remain open.
  EXPECT_EQ(reg.openHandles(), 0u);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Remembers any earlier value so that the destructor can put it back, or unset the variable if
  // there was none.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the caller's pointer is kept, so the name must outlive the object, as the string literals
  // used here do.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DefaultHivePath, FollowsXdgConfigHome) {
  ScopedEnv home("HOME", "/home/me");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(defaultHivePath(), "/cfg/tollgate/registry.reg");
  }
  // An empty or relative XDG_CONFIG_HOME is ignored, and the path falls back to HOME/.config.
  for (const char* ignored : {"", "relative"}) {
    ScopedEnv config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(defaultHivePath(), "/home/me/.config/tollgate/registry.reg") << ignored;
  }
}

}  // namespace
}  // namespace tollgate::platform::regfile
