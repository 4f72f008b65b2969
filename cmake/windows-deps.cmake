# The dependencies of the Windows build, from the prefix scripts/windows-deps fills
# (NYRA_WINDOWS_DEPS): GoogleTest, zlib, libzip and hidapi built from Debian's sources with the
# mingw toolchain, the header-only libraries (nlohmann-json, fmt, spdlog) as interface targets
# under the names the Linux build's packages give them, and cpp-httplib's single header for the
# tests' loopback services (nyra_windows_httplib).
if(NOT NYRA_WINDOWS_DEPS OR NOT EXISTS "${NYRA_WINDOWS_DEPS}/include/nlohmann/json.hpp")
  message(FATAL_ERROR "NYRA_WINDOWS_DEPS must name the prefix scripts/windows-deps prints "
                      "(export NYRA_WINDOWS_DEPS=\"$(cat build/windows-deps-prefix)\")")
endif()
add_library(nyra_windows_headers INTERFACE)
target_include_directories(nyra_windows_headers SYSTEM INTERFACE ${NYRA_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json ALIAS nyra_windows_headers)
add_library(nyra_windows_fmt INTERFACE)
target_compile_definitions(nyra_windows_fmt INTERFACE FMT_HEADER_ONLY)
target_link_libraries(nyra_windows_fmt INTERFACE nyra_windows_headers)
add_library(fmt::fmt ALIAS nyra_windows_fmt)
add_library(nyra_windows_spdlog INTERFACE)
target_compile_definitions(nyra_windows_spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
target_link_libraries(nyra_windows_spdlog INTERFACE nyra_windows_fmt)
add_library(spdlog::spdlog ALIAS nyra_windows_spdlog)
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
if(NYRA_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
