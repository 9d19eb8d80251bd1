// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

namespace borvista {

// Drops every capability of the process: effective, permitted, inheritable and ambient.
// The bounding set stays and no-new-privileges stays off, so that the status-register
// helper still receives its own file capability when Zapio starts it. Returns whether any
// capability was held.
bool DropCapabilities();

}  // namespace borvista
