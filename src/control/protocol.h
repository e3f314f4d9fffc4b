// The control protocol: how a command reaches the host that runs on a
// mailbox (`tollgate run`, the desktop program) through its Unix socket.
//
// The socket is $XDG_RUNTIME_DIR/tollgate/<mailbox key>.sock, mode 0600, one
// per mailbox, Maildir or IMAP account (socketPathFor). The host serves only
// callers of its own user (SO_PEERCRED) and closes any other connection at
// once.
//
// Lines. Every message is one line ending in "\n": fields separated by one
// tab, each field escaped with "\\" for a backslash, "\t" for a tab, "\n"
// for a line feed and "\r" for a carriage return (encodeLine/decodeLine).
// A line longer than kMaxLineBytes ends the connection.
//
// The conversation, version 2 (kProtocolVersion):
//   host   TOLLGATE-CONTROL  2  <host pid>  <host started, ISO 8601 UTC>
//   caller CALL  <verb>  <argument>...          a request; the host runs it
//   host   OUT   <text>                         a line for the caller's output (0..n)
//   host   BOX   <style>  <title>  <text>       a message box (0..n); the caller
//   caller ANSWER  <answer>                     answers with answer::k... number
//   host   PICK  <title>  <prompt>  <default>  <item>...
//                                               a list to pick from (a chooser
//                                               dialog); <default> is the
//                                               selection the dialog proposes
//   caller CHOSEN  <selection>                  the items picked; an empty
//                                               selection cancels the list
//   host   DONE  <exit code>  <message>         the request is over: 0 done,
//                                               1 failed, 2 bad request; message
//                                               may be empty
// A selection names items by their number from 1, in list order, joined by
// commas: "1,3" (formatSelection/parseSelection).
// A caller may send several CALLs on one connection, one after the other.
// A caller that hangs up while a box or list is open answers it with the
// answer that changes nothing (No, Cancel, Abort, OK; a list is cancelled).
//
// Version 2 added PICK; a caller and a host of different versions refuse
// each other at the greeting.
//
// Verbs are the host's business (the host registers a handler per verb);
// every host understands:
//   stop     the host shuts down as on SIGTERM, after answering DONE 0
//   status   OUT lines "name<TAB>value" describing the host
// An unknown verb, a bad line, or a line that is not expected now gets
// DONE 2 with a message naming the problem; the host goes on serving.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tollgate::control {

inline constexpr int kProtocolVersion = 2;
inline constexpr const char* kGreeting = "TOLLGATE-CONTROL";
inline constexpr std::size_t kMaxLineBytes = 256 * 1024;

// Exit codes carried by DONE.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadRequest = 2;

// The fields of one line joined and escaped, without the line end.
std::string encodeLine(const std::vector<std::string>& fields);
// The fields of one line (without its line end); nothing for a bad escape.
std::optional<std::vector<std::string>> decodeLine(const std::string& line);

// A list from which the caller picks some items, as a chooser dialog asks.
struct Pick {
  std::string title;
  std::string prompt;
  std::vector<std::string> items;
  std::vector<bool> selected;  // the proposed selection, one flag per item
};

// "1,3" for items 1 and 3 of `selected`; empty when none is.
std::string formatSelection(const std::vector<bool>& selected);
// The flags of `count` items from a selection a person typed: numbers from 1
// and ranges ("2-4") separated by commas or spaces, or "all". Nothing for a
// number out of range or anything else; an empty text selects nothing.
std::optional<std::vector<bool>> parseSelection(const std::string& text, std::size_t count);

// The socket of the host on the mailbox whose folder is `mailbox` (the
// Maildir, or the folder of an IMAP account, named by user, host and port
// and never by a secret): under $XDG_RUNTIME_DIR/tollgate/, or
// /tmp/tollgate-<uid>/ without it, named by a hash of the folder's absolute
// path so that the path stays within a socket address.
std::filesystem::path socketPathFor(const std::filesystem::path& mailbox);

}  // namespace tollgate::control
