// The host: what the `tollgate` program and the tollgate-desktop window
// both are around the add-in. Each program adds only its face (the console
// and its commands; the window) and never reaches into the other.
//
//   paths.h         where the user's things are; HostError, the one-line failure
//   environment.h   the face, the real services, and the checks before a start
//   mailbox.h       which mailbox (a Maildir or an IMAP account), its store,
//                   its folders and messages by the names people type
//   host_lock.h     one host per mailbox
//   session.h       the add-in loaded on the mailbox, with the one explorer
//   host_control.h  the requests a running host serves on its control
//                   socket, and the caller's side that sends them
//   setting_values.h single settings values with their types
//   console_ui.h    the face of a host without a window
//   version.h       the version both programs print
//   accounts.h      the accounts many workers share, and their leases
//   account_worker.h the worker: accounts leased, one host each
//
//   auto paths = resolvePaths(maildirOption, storeOption);
//   Session session(paths, {.ui = ui, .loop = loop}, "open the window");
//   auto server = serveControlSocket(session, {.stop = [&] { loop->stop(); }});
#pragma once

#include "host/account_worker.h"
#include "host/accounts.h"
#include "host/console_ui.h"
#include "host/environment.h"
#include "host/host_control.h"
#include "host/host_lock.h"
#include "host/mailbox.h"
#include "host/paths.h"
#include "host/session.h"
#include "host/setting_values.h"
#include "host/version.h"
