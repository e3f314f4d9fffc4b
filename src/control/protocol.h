// The control protocol: how a command reaches the host that runs on a
// mailbox (`tollgate run`, the desktop program) through its Unix socket.
//
// The socket is $XDG_RUNTIME_DIR/tollgate/<mailbox key>.sock, mode 0600, one
// per mailbox (socketPathFor). The host serves only callers of its own user
// (SO_PEERCRED) and closes any other connection at once.
//
// Lines. Every message is one line ending in "\n": fields separated by one
// tab, each field escaped with "\\" for a backslash, "\t" for a tab, "\n"
// for a line feed and "\r" for a carriage return (encodeLine/decodeLine).
// A line longer than kMaxLineBytes ends the connection.
//
// The conversation, version 1:
//   host   TOLLGATE-CONTROL  1  <host pid>  <host started, ISO 8601 UTC>
//   caller CALL  <verb>  <argument>...          a request; the host runs it
//   host   OUT   <text>                         a line for the caller's output (0..n)
//   host   BOX   <style>  <title>  <text>       a message box (0..n); the caller
//   caller ANSWER  <answer>                     answers with answer::k... number
//   host   DONE  <exit code>  <message>         the request is over: 0 done,
//                                               1 failed, 2 bad request; message
//                                               may be empty
// A caller may send several CALLs on one connection, one after the other.
// A caller that hangs up while a box is open answers it with the answer
// that changes nothing (No, Cancel, Abort, OK).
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

inline constexpr int kProtocolVersion = 1;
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

// The socket of the host on `maildir`: under $XDG_RUNTIME_DIR/tollgate/,
// or /tmp/tollgate-<uid>/ without it, named by a hash of the mailbox's
// absolute path so that the path stays within a socket address.
std::filesystem::path socketPathFor(const std::filesystem::path& maildir);

}  // namespace tollgate::control
