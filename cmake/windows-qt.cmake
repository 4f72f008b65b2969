# Qt for the operator window in the Windows build: the prefix scripts/windows-qt fills
# (NYRA_WINDOWS_QT, or the one it last wrote down in build/windows-qt-prefix). Qt's tools (moc,
# rcc, uic) are the build machine's own of the same version (QT_HOST_PATH). Without that prefix
# the window, its tests and the installer are left out; everything else builds as before.
if(NOT NYRA_WINDOWS_QT AND DEFINED ENV{NYRA_WINDOWS_QT})
  set(NYRA_WINDOWS_QT $ENV{NYRA_WINDOWS_QT})
endif()
if(NOT NYRA_WINDOWS_QT AND EXISTS ${PROJECT_SOURCE_DIR}/build/windows-qt-prefix)
  file(STRINGS ${PROJECT_SOURCE_DIR}/build/windows-qt-prefix NYRA_WINDOWS_QT LIMIT_COUNT 1)
endif()
set(NYRA_WINDOWS_QT "${NYRA_WINDOWS_QT}" CACHE PATH "Prefix of Qt built for Windows (scripts/windows-qt)")

if(NYRA_WINDOWS_QT AND EXISTS "${NYRA_WINDOWS_QT}/lib/cmake/Qt6/Qt6Config.cmake")
  list(APPEND CMAKE_FIND_ROOT_PATH ${NYRA_WINDOWS_QT})
  set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt, whose tools the Windows build runs")
  file(GLOB host_qt_cmake /usr/lib/*/cmake/Qt6HostInfo)
  if(host_qt_cmake)
    list(GET host_qt_cmake 0 host_qt_cmake)
    get_filename_component(host_qt_cmake ${host_qt_cmake} DIRECTORY)
    set(QT_HOST_PATH_CMAKE_DIR ${host_qt_cmake} CACHE PATH "The build machine's Qt CMake packages")
  endif()
  set(NYRA_BUILD_GUI ON)
  enable_language(RC)
  # Test programs find Qt's DLLs under Wine through WINEPATH.
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
      DISPLAY= WINEPATH=${NYRA_WINDOWS_QT}/bin ${NYRA_WINE})
  message(STATUS "Qt for Windows: ${NYRA_WINDOWS_QT}")
else()
  set(NYRA_BUILD_GUI OFF)
  message(STATUS "No Qt for Windows (scripts/windows-qt builds it): the window is left out")
endif()
