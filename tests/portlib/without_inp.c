// SPDX-License-Identifier: GPL-2.0-or-later
/* A library named like Zapio that lacks the INP entry. */
int WEP(int exitCode);
__attribute__((visibility("default"))) int WEP(int exitCode) {
  (void)exitCode;
  return 1;
}
