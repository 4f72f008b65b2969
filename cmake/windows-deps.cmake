# The dependencies of the Windows build, from the prefix scripts/windows-deps fills
# (NYRA_WINDOWS_DEPS): GoogleTest, zlib, libzip and hidapi built from Debian's sources with the
# mingw toolchain, fmt and spdlog built the same way (static, under the names the Linux build's
# packages give them), nlohmann-json header-only, and cpp-httplib's single header for the
# tests' loopback services (nyra_windows_httplib).
if(NOT NYRA_WINDOWS_DEPS OR NOT EXISTS "${NYRA_WINDOWS_DEPS}/include/nlohmann/json.hpp")
  message(FATAL_ERROR "NYRA_WINDOWS_DEPS must name the prefix scripts/windows-deps prints "
                      "(export NYRA_WINDOWS_DEPS=\"$(cat build/windows-deps-prefix)\")")
endif()
add_library(nyra_windows_headers INTERFACE)
target_include_directories(nyra_windows_headers SYSTEM INTERFACE ${NYRA_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json ALIAS nyra_windows_headers)
find_package(fmt CONFIG)
find_package(spdlog CONFIG)
if(NOT TARGET fmt::fmt OR NOT TARGET spdlog::spdlog)
  message(FATAL_ERROR "${NYRA_WINDOWS_DEPS} has no compiled fmt and spdlog: run "
                      "scripts/windows-deps again (it makes a new prefix) and use the prefix it prints")
endif()
set_target_properties(fmt::fmt spdlog::spdlog PROPERTIES IMPORTED_GLOBAL TRUE)
if(NOT EXISTS "${NYRA_WINDOWS_DEPS}/include/httplib.h")
  message(FATAL_ERROR "${NYRA_WINDOWS_DEPS} has no httplib.h: run scripts/windows-deps again "
                      "(it makes a new prefix) and use the prefix it prints")
endif()
add_library(nyra_windows_httplib INTERFACE)
target_link_libraries(nyra_windows_httplib INTERFACE nyra_windows_headers ws2_32)
# zlib and libzip, static: libzip's package names its zlib as ZLIB::ZLIB, and its header wants
# ZIP_STATIC to declare the functions without dllimport. Global, as the Linux build's pkg-config
# target is, for every library and test that writes or reads archives.
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)
set_target_properties(ZLIB::ZLIB libzip::zip PROPERTIES IMPORTED_GLOBAL TRUE)
set_property(TARGET libzip::zip APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
find_package(Threads REQUIRED)
