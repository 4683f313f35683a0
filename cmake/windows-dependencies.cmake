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

# 64-bit file offsets for the C library's lseek, ftruncate and fstat, as on
# Linux: recording files pass 2 GiB.
add_compile_definitions(_FILE_OFFSET_BITS=64)

# The programs import FFmpeg through delay-load import libraries (made here
# from FFmpeg's .def files with dlltool --output-delaylib): no FFmpeg DLL is
# needed to start a program, and the first call into a DLL binds it. The
# recorder loads the DLLs itself from the folder GetLibAVPath finds before
# its first FFmpeg call (media/library_loader), so a missing DLL is
# "LibAV initialization error!" instead of a loader failure at start.
set(_delay_dir ${CMAKE_BINARY_DIR}/ffmpeg-delaylib)
file(MAKE_DIRECTORY ${_delay_dir})
set(_delay_libs)
foreach(_dir ${LIBAV_LIBRARY_DIRS})
  file(GLOB _defs ${_dir}/*.def)
  foreach(_def ${_defs})
    get_filename_component(_dll ${_def} NAME_WE)
    set(_lib ${_delay_dir}/lib${_dll}.delay.a)
    if(NOT EXISTS ${_lib} OR ${_def} IS_NEWER_THAN ${_lib})
      execute_process(COMMAND x86_64-w64-mingw32-dlltool --input-def ${_def} --dllname ${_dll}.dll
                              --output-delaylib ${_lib}
                      RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "dlltool failed on ${_def}")
      endif()
    endif()
    list(APPEND _delay_libs ${_lib})
  endforeach()
endforeach()
if(NOT _delay_libs)
  message(FATAL_ERROR "No FFmpeg .def files under ${LIBAV_LIBRARY_DIRS}")
endif()
set_target_properties(PkgConfig::LIBAV PROPERTIES INTERFACE_LINK_LIBRARIES "${_delay_libs}"
                                                  INTERFACE_LINK_DIRECTORIES "")
# The names of the DLLs, in an order in which each one's own imports are
# loaded before it, for the loader.
set(VORN_LIBAV_DLLS)
foreach(_name avutil swresample swscale avcodec avformat avfilter)
  foreach(_lib ${_delay_libs})
    get_filename_component(_base ${_lib} NAME)
    if(_base MATCHES "^lib(${_name}-[0-9]+)\\.delay\\.a$")
      list(APPEND VORN_LIBAV_DLLS "${CMAKE_MATCH_1}.dll")
    endif()
  endforeach()
endforeach()
