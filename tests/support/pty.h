// Test and bench support: a pseudo-terminal made by the test or bench program itself, and
// COMn linked to its slave side in the settings folder with its owner record, so the real back ends
// open it by its COM name and no real port is ever touched. Plain C++: the bench programs use it
// too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/error.h"
#include "serial/com_names.h"
#include "serial/pseudo_terminal.h"
#include "serial/pty_owner.h"

namespace gpsclock::testing {

// The terminal itself is made where gpsclock-sim makes its own.
using gpsclock::OpenPty;
using gpsclock::PtyEnds;
using gpsclock::PtyOptions;

// Makes COMn a link to `target` in ComLinkDir(), replacing any earlier link; gives the
// link's path.
inline Result<std::string> MakeComLink(int n, const std::string& target) {
  const std::optional<std::string> link = ComLinkPath(n);
  if (!link) return Error::Of(Errc::kNoSuchPort, "COM" + std::to_string(n) + ": no such port");
  std::error_code ec;
  std::filesystem::create_directories(ComLinkDir(), ec);
  std::filesystem::remove(*link, ec);
  ec.clear();
  std::filesystem::create_symlink(target, *link, ec);
  if (ec) return Error{ec, "symlink " + *link + ": " + ec.message()};
  return *link;
}

// Makes COMn a link to the pseudo-terminal `slave_path`, with the owner record beside it
// (this process, which holds the master) that the back ends ask of a pseudo-terminal.
inline Result<std::string> LinkPtyAs(int n, const std::string& slave_path) {
  Result<std::string> link = MakeComLink(n, slave_path);
  if (!link) return link;
  if (const Status recorded = WriteComOwner(n, slave_path); !recorded) return recorded.error();
  return link;
}

}  // namespace gpsclock::testing
