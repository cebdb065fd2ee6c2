// The few POSIX calls the shared test suites use, for the Windows build:
// environment variables and temporary directories. Force-included into the
// test programs there; the program's own code never uses them.
#pragma once

#ifdef _WIN32

#include <direct.h>
#include <process.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable on Windows.
inline int unsetenv(const char* name) {
  return _putenv_s(name, "") == 0 ? 0 : -1;
}

// Replaces the trailing "XXXXXX" of `pattern` with a fresh name and creates
// that directory.
inline char* mkdtemp(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return nullptr;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const unsigned value = (static_cast<unsigned>(_getpid()) * 7919u + ++counter * 104729u) % 1000000u;
    std::snprintf(pattern + length - 6, 7, "%06u", value);
    if (_mkdir(pattern) == 0) return pattern;
  }
  return nullptr;
}

#endif
