// setenv and unsetenv for tests built for Windows, which has neither
// (posix_env_windows.cpp). Force-included, so it declares no more than these.
#pragma once

#ifdef _WIN32
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
#endif
