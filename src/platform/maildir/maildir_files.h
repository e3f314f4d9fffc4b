// The files of a Maildir: names, flags, listing in delivery order, and the
// only two ways this adapter changes the directory: a rename that never
// replaces a file, and a new file written in tmp/ and renamed into place.
//
//   A message file is  <dir>/new/<unique>  or  <dir>/cur/<unique>:2,<flags>
//   (flags in ASCII order; S = seen). The unique name is the EntryID.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tollgate::platform::maildir {

struct MessageFile {
  std::string name;  // the file name, flags included
  bool inNew = false;

  // Joined as text, then made a path once: each `/` of paths splits the
  // whole path into its components again, and this runs several times for
  // every message read, stamped or moved.
  std::filesystem::path pathIn(const std::filesystem::path& folderDir) const {
    std::string path = folderDir.native();
    if (!path.empty() && path.back() != '/') path += '/';
    path += inNew ? "new/" : "cur/";
    path += name;
    return path;
  }
};

// The file name without its info part (everything from the first ':').
std::string uniqueOf(std::string_view fileName);
// The flag letters after ":2,"; "" when there are none.
std::string flagsOf(std::string_view fileName);
// Unread: in new/, or in cur/ without the S flag. Reads only the name.
bool isUnread(const MessageFile& file);
// The cur/ name of `unique` with `flags` (sorted, duplicates dropped).
std::string curName(std::string_view unique, std::string flags);
// `file`'s cur/ name with the S flag set or cleared, other flags kept.
std::string withSeen(const MessageFile& file, bool seen);

// The message files of a Maildir folder (new/ and cur/), oldest delivery
// first. Names starting with "." are skipped (other programs' temporary
// files); so are directories. A missing new/ or cur/ throws Error naming it.
std::vector<MessageFile> listMessages(const std::filesystem::path& folderDir);
// The file of `unique` in the folder, if it is there (a scan of new/, cur/).
bool findMessage(const std::filesystem::path& folderDir, std::string_view unique, MessageFile& found);

// A fresh unique name: "<seconds>.M<micros>P<pid>Q<count>.<host>".
std::string newUniqueName();

// Renames `from` to `to`; fails rather than replacing an existing `to`.
// Throws Error naming both paths.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to tmp/<unique> of the folder, flushes it to disk, and
// renames it to cur/<curFileName>. On failure nothing is left behind and an
// Error names the path.
void writeMessage(const std::filesystem::path& folderDir, const std::string& unique, const std::string& curFileName,
                  std::string_view bytes);

// Whether `dir` is a Maildir folder (it has cur/, new/ and tmp/).
bool isMaildir(const std::filesystem::path& dir);
// Creates a Maildir folder with its cur/, new/, tmp/; Error naming the path
// when that fails.
void createMaildir(const std::filesystem::path& dir);

}  // namespace tollgate::platform::maildir
