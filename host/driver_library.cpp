#include "driver_library.h"

#if defined(_WIN32)
#include <windows.h>

#include "win_error.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace host {

#if defined(_WIN32)

DriverLibrary::~DriverLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool DriverLibrary::Load(const std::string& path, std::string* error) {
  HMODULE m = LoadLibraryA(path.c_str());
  if (!m) {
    *error = "cannot load " + path + ": " + WindowsErrorText(GetLastError());
    return false;
  }
  auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(m, "PLC_Init")));
  if (!init) {
    FreeLibrary(m);
    *error = path + " does not export PLC_Init";
    return false;
  }
  handle_ = m;
  init_ = init;
  return true;
}

std::string DriverLibrary::DefaultPath() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  std::string exe(buf, n);
  size_t slash = exe.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) + "smstag.dll";
}

#else

DriverLibrary::~DriverLibrary() {
  if (handle_) dlclose(handle_);
}

bool DriverLibrary::Load(const std::string& path, std::string* error) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    *error = std::string("cannot load ") + dlerror();
    return false;
  }
  auto init = reinterpret_cast<InitFn>(dlsym(h, "PLC_Init"));
  if (!init) {
    dlclose(h);
    *error = path + " does not export PLC_Init";
    return false;
  }
  handle_ = h;
  init_ = init;
  return true;
}

std::string DriverLibrary::DefaultPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe(buf, n > 0 ? size_t(n) : 0);
  size_t slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1)) +
         "libsmstag.so";
}

#endif

}  // namespace host
