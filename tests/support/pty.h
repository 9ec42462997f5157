// Test and bench support: a pseudo-terminal made by the test or bench program itself, and
// COMn linked to its slave side in the settings folder with its owner record, so the real back ends
// open it by its COM name and no real port is ever touched. The terminal and the link are made
// where gpsclock-sim makes its own (OpenPty, LinkPtyAsCom and MakeComLink, replacing any link
// that stands). Plain C++: the bench programs use it too.
#pragma once

#include "common/error.h"
#include "serial/com_names.h"
#include "serial/pseudo_terminal.h"
#include "serial/pty_owner.h"

namespace gpsclock::testing {

using gpsclock::LinkPtyAsCom;
using gpsclock::MakeComLink;
using gpsclock::OpenPty;
using gpsclock::PtyEnds;
using gpsclock::PtyOptions;

}  // namespace gpsclock::testing
