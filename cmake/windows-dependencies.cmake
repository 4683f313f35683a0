# Dependencies of the Windows cross build. Boost (Asio, Beast) and fmt are
# used header-only from the Linux host's Debian packages: a folder of links to
# just those two trees keeps the host's C library headers out of the search.
set(VORN_HOST_INCLUDE /usr/include CACHE PATH "Where the host's boost/ and fmt/ headers are")
set(_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(_tree boost fmt)
  if(NOT EXISTS ${VORN_HOST_INCLUDE}/${_tree})
    message(FATAL_ERROR "${VORN_HOST_INCLUDE}/${_tree} is missing (scripts/install-deps.sh)")
  endif()
  file(MAKE_DIRECTORY ${_headers})
  file(CREATE_LINK ${VORN_HOST_INCLUDE}/${_tree} ${_headers}/${_tree} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${_headers})
# Asio on Windows: Windows 10 APIs, and the socket libraries.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${_headers})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# The thread library's DLL beside the programs (the GCC and C++ runtimes are
# linked in statically, see the toolchain file).
find_file(VORN_WINPTHREAD_DLL libwinpthread-1.dll PATHS /usr/x86_64-w64-mingw32/lib NO_CMAKE_FIND_ROOT_PATH)
if(VORN_WINPTHREAD_DLL)
  file(COPY ${VORN_WINPTHREAD_DLL} DESTINATION ${CMAKE_BINARY_DIR}/bin)
endif()

# The FFmpeg DLLs beside the programs, so that the tests find them.
foreach(_dir ${LIBAV_LIBRARY_DIRS})
  file(GLOB _dlls ${_dir}/../bin/*.dll)
  if(_dlls)
    file(COPY ${_dlls} DESTINATION ${CMAKE_BINARY_DIR}/bin)
  endif()
endforeach()
