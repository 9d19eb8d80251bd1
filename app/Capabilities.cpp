// SPDX-License-Identifier: GPL-2.0-or-later
#include "Capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace borvista {

namespace {

// The raw calls: glibc has no wrapper, and the program needs nothing more than this.
bool capabilities(__user_cap_data_struct (&sets)[_LINUX_CAPABILITY_U32S_3], bool set) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(set ? SYS_capset : SYS_capget, &header, sets) == 0;
}

}  // namespace

bool DropCapabilities() {
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  bool held = false;
  if (capabilities(sets, false)) {
    for (const auto& word : sets) {
      held = held || word.effective != 0 || word.permitted != 0 || word.inheritable != 0;
    }
  }
  // An ambient capability is always also permitted, so `held` has counted it already.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  capabilities(none, true);
  return held;
}

}  // namespace borvista
