// Library load notifications: the host may have set another locale, and the
// driver formats and parses texts that must not depend on it.
#include <windows.h>

#include <clocale>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
    case DLL_THREAD_ATTACH:
      _wsetlocale(LC_ALL, L"C");
      return TRUE;
    case DLL_PROCESS_DETACH:
    case DLL_THREAD_DETACH:
      return TRUE;
    default:
      return FALSE;
  }
}
