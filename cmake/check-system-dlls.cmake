# Fails when the program or DLL EXE imports a DLL that is not part of Windows itself: the
# station's programs stand alone (the C++ runtime, winpthread and every library linked in
# statically). ALSO names DLLs that ship beside it (the window's Qt DLLs in the installation).
# cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DEXE=<program> [-DALSO=<a.dll;b.dll>]
#       -P check-system-dlls.cmake
cmake_minimum_required(VERSION 3.25)
set(system_dlls
    advapi32.dll authz.dll bcrypt.dll cfgmgr32.dll comctl32.dll comdlg32.dll crypt32.dll
    d3d9.dll d3d11.dll dbghelp.dll dwmapi.dll dwrite.dll dxgi.dll dxva2.dll gdi32.dll hid.dll
    imm32.dll iphlpapi.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll ntdll.dll ole32.dll
    oleaut32.dll powrprof.dll rpcrt4.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll
    user32.dll userenv.dll uxtheme.dll version.dll winhttp.dll winmm.dll ws2_32.dll wtsapi32.dll
    # API sets: names the system's loader maps to its own DLLs.
    api-ms-win-core-synch-l1-2-0.dll api-ms-win-core-winrt-l1-1-0.dll
    api-ms-win-core-winrt-string-l1-1-0.dll)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed (${status})")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "${EXE} names no DLL at all: not a Windows program?")
endif()
set(foreign "")
foreach(line ${lines})
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  message(STATUS "imports ${dll}")
  string(TOLOWER "${ALSO}" also)
  if(NOT dll IN_LIST system_dlls AND NOT dll IN_LIST also)
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${EXE} needs DLLs that are not part of Windows: ${foreign}")
endif()
