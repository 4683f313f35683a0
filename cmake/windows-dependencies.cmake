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
#
# The first call of each function passes through the library's binding stub
# (__tailMerge_*), which calls __delayLoadHelper2 and jumps on to the bound
# function. The stub of dlltool 2.40 keeps the integer argument registers
# (rcx, rdx, r8, r9) across that call but not the floating-point ones
# (xmm0-xmm3), so a function taking a double got whatever the helper left in
# them on its first call (av_d2q gave -aspect a 1:1 sample aspect). The stub
# is written anew here keeping both; a dlltool whose stub already keeps the
# xmm registers is left as it is.
set(_vorn_tail_merge [=[
@MERGE@:
	subq $136, %rsp
	.seh_stackalloc 136
	.seh_endprologue
	movq %rcx, 96(%rsp)
	movq %rdx, 104(%rsp)
	movq %r8, 112(%rsp)
	movq %r9, 120(%rsp)
	movdqa %xmm0, 32(%rsp)
	movdqa %xmm1, 48(%rsp)
	movdqa %xmm2, 64(%rsp)
	movdqa %xmm3, 80(%rsp)
	movq %rax, %rdx
	leaq @DESCRIPTOR@(%rip), %rcx
	call __delayLoadHelper2
	movdqa 32(%rsp), %xmm0
	movdqa 48(%rsp), %xmm1
	movdqa 64(%rsp), %xmm2
	movdqa 80(%rsp), %xmm3
	movq 96(%rsp), %rcx
	movq 104(%rsp), %rdx
	movq 112(%rsp), %r8
	movq 120(%rsp), %r9
	addq $136, %rsp
	jmp *%rax
]=])
function(_vorn_make_delay_lib def dll lib)
  set(_work ${CMAKE_BINARY_DIR}/ffmpeg-delaylib-work)
  file(REMOVE_RECURSE ${_work})
  file(MAKE_DIRECTORY ${_work})
  get_filename_component(_name ${lib} NAME)
  # -n keeps the stub's assembly (<prefix>h.s) and object (<prefix>h.o).
  execute_process(COMMAND x86_64-w64-mingw32-dlltool -n --temp-prefix ${dll}_ --input-def ${def}
                          --dllname ${dll}.dll --output-delaylib ${_name}
                  WORKING_DIRECTORY ${_work} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dlltool failed on ${def}")
  endif()
  set(_head ${_work}/${dll}_h)
  file(READ ${_head}.s _text)
  string(REGEX MATCH "__tailMerge_[A-Za-z0-9_]+" _merge "${_text}")
  string(REGEX MATCH "__DELAY_IMPORT_DESCRIPTOR_[A-Za-z0-9_]+" _descriptor "${_text}")
  string(FIND "${_text}" "${_merge}:\n" _start)
  string(FIND "${_text}" ".seh_endproc" _end)
  if(NOT _merge OR NOT _descriptor OR _start LESS 0 OR _end LESS _start)
    message(FATAL_ERROR "dlltool wrote a binding stub of an unknown form for ${def}")
  endif()
  math(EXPR _length "${_end} - ${_start}")
  string(SUBSTRING "${_text}" ${_start} ${_length} _stub)
  if(NOT _stub MATCHES "xmm0")
    string(REPLACE "@MERGE@" "${_merge}" _new "${_vorn_tail_merge}")
    string(REPLACE "@DESCRIPTOR@" "${_descriptor}" _new "${_new}")
    string(SUBSTRING "${_text}" 0 ${_start} _before)
    string(SUBSTRING "${_text}" ${_end} -1 _after)
    file(WRITE ${_head}.s "${_before}${_new}\t${_after}")
    execute_process(COMMAND x86_64-w64-mingw32-as -o ${_head}.o ${_head}.s
                    COMMAND_ERROR_IS_FATAL ANY)
    # The member of the same name is replaced.
    execute_process(COMMAND x86_64-w64-mingw32-ar r ${_name} ${dll}_h.o
                    WORKING_DIRECTORY ${_work} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(RENAME ${_work}/${_name} ${lib})
  file(REMOVE_RECURSE ${_work})
endfunction()

set(_delay_dir ${CMAKE_BINARY_DIR}/ffmpeg-delaylib)
file(MAKE_DIRECTORY ${_delay_dir})
set(_delay_libs)
foreach(_dir ${LIBAV_LIBRARY_DIRS})
  file(GLOB _defs ${_dir}/*.def)
  foreach(_def ${_defs})
    get_filename_component(_dll ${_def} NAME_WE)
    set(_lib ${_delay_dir}/lib${_dll}.delay.a)
    if(NOT EXISTS ${_lib} OR ${_def} IS_NEWER_THAN ${_lib}
       OR ${CMAKE_CURRENT_LIST_FILE} IS_NEWER_THAN ${_lib})
      _vorn_make_delay_lib(${_def} ${_dll} ${_lib})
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
