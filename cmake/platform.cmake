# The platform the tool is built for, and where its code lives.
#
# Every library keeps what only one platform can do in <lib>/src/backends/<platform>/, behind a
# small interface declared in a neutral header; neutral files include no operating-system headers.
# The build compiles the folder of NYRA_PLATFORM and leaves the other platforms' folders out, so a
# new platform is a folder added beside the others. Backends not named after a platform (the
# emulated bench's "sim") are built everywhere.
set(NYRA_PLATFORMS linux windows)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(NYRA_PLATFORM linux)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(NYRA_PLATFORM windows)
else()
  message(FATAL_ERROR "No platform backends for ${CMAKE_SYSTEM_NAME}")
endif()
message(STATUS "Platform backends: ${NYRA_PLATFORM}")

# nyra_platform_sources(<out> <folder> [RECURSE]): the *.cpp files of <folder> (and of its
# subfolders with RECURSE) plus those of <folder>/backends/<platform>/, without the backend
# folders of the other platforms.
function(nyra_platform_sources out folder)
  cmake_parse_arguments(P "RECURSE" "" "" ${ARGN})
  if(P_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${folder}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/backends/${NYRA_PLATFORM}/*.cpp)
  endif()
  foreach(platform ${NYRA_PLATFORMS})
    if(NOT platform STREQUAL NYRA_PLATFORM)
      list(FILTER srcs EXCLUDE REGEX "/backends/${platform}/")
    endif()
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
