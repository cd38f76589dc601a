# morvantis_add_test_shards(target file...): registers the test program as shards of about 25
# tests each (GoogleTest's GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX), so ctest runs them in parallel
# without starting one sanitized process per test.
function(morvantis_add_test_shards target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(count 0)
  foreach(f ${ARG_UNPARSED_ARGUMENTS})
    file(STRINGS ${f} hits REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH hits n)
    math(EXPR count "${count} + ${n}")
  endforeach()
  math(EXPR shards "(${count} + 24) / 25")
  if(shards LESS 1)
    set(shards 1)
  endif()
  set(arguments --gtest_brief=1)
  set(environment "MORVANTIS_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${ARG_ENVIRONMENT})
  if(MORVANTIS_SANITIZE STREQUAL "thread")
    # The ThreadSanitizer build runs the concurrency tests only.
    list(APPEND arguments --gtest_filter=*Stress*:*Concurrent*)
    list(APPEND environment "TSAN_OPTIONS=halt_on_error=1")
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${target}/${i} COMMAND ${target} ${arguments})
    string(JOIN ";" joined ${environment})
    set_tests_properties(${target}/${i} PROPERTIES ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i};${joined}")
  endforeach()
endfunction()

# The source folder this build was configured from, for the test programs started outside ctest
# (test_support::ConfiguredSourceDir). Only this one file carries the path, so another clone
# misses the compiler cache for it alone.
if(MORVANTIS_TESTS AND NOT TARGET morvantis_test_source_dir)
  add_library(morvantis_test_source_dir STATIC ${CMAKE_CURRENT_LIST_DIR}/configured_source_dir.cpp)
  target_compile_definitions(morvantis_test_source_dir PRIVATE
    "MORVANTIS_CONFIGURED_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")
endif()

# morvantis_concurrency_tests(out_var file...): in a ThreadSanitizer build, only the test files
# that hold Stress or Concurrent tests (the only ones it runs); otherwise all of them.
function(morvantis_concurrency_tests out_var)
  set(tests ${ARGN})
  if(MORVANTIS_SANITIZE STREQUAL "thread")
    set(tests "")
    foreach(f ${ARGN})
      file(STRINGS ${f} hits REGEX "Stress|Concurrent" LIMIT_COUNT 1)
      if(hits)
        list(APPEND tests ${f})
      endif()
    endforeach()
  endif()
  set(${out_var} ${tests} PARENT_SCOPE)
endfunction()

# morvantis_unity(out_var name source...): with MORVANTIS_UNITY, groups the sources into batches of
# about MORVANTIS_UNITY_BYTES bytes, each compiled as one translation unit, so the common headers are
# parsed once per batch instead of once per file. The batch files include their sources by paths
# relative to the build tree, so a clone in another folder produces the same text (ccache hits across
# clones). Without MORVANTIS_UNITY the sources come back unchanged (a developer's per-file build).
function(morvantis_unity out_var name)
  set(sources ${ARGN})
  if(NOT MORVANTIS_UNITY OR NOT sources)
    set(${out_var} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(SORT sources)
  set(dir ${CMAKE_BINARY_DIR}/unity)
  set(batches "")
  set(text "")
  set(bytes 0)
  set(index 0)
  set(alone "")
  foreach(src ${sources})
    # A file with the build's time stamp changes at every configure: kept out of the batches so
    # that it alone is compiled again.
    file(STRINGS ${src} stamped REGEX "#include \"build_info.h\"" LIMIT_COUNT 1)
    if(stamped)
      list(APPEND alone ${src})
      continue()
    endif()
    file(SIZE ${src} size)
    file(RELATIVE_PATH rel ${dir} ${src})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR bytes "${bytes} + ${size}")
    if(bytes GREATER_EQUAL MORVANTIS_UNITY_BYTES)
      morvantis_unity_write(${dir}/${name}_${index}.cpp "${text}")
      list(APPEND batches ${dir}/${name}_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(text "")
      set(bytes 0)
    endif()
  endforeach()
  if(text)
    morvantis_unity_write(${dir}/${name}_${index}.cpp "${text}")
    list(APPEND batches ${dir}/${name}_${index}.cpp)
  endif()
  # The originals stay listed for IDEs but are not compiled on their own.
  set(batched ${sources})
  if(alone)
    list(REMOVE_ITEM batched ${alone})
  endif()
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  set(${out_var} ${batches} ${sources} PARENT_SCOPE)
endfunction()

# Rewrites a batch file only when its text changes, so a re-configure rebuilds nothing.
function(morvantis_unity_write path text)
  set(content "// Generated unity batch; edit the sources it includes.\n${text}")
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

# morvantis_pch(target kind): precompiled common headers. In the per-file build each file would
# otherwise parse GoogleTest, GMock, asio and the standard headers again. Unity batches parse them
# once per batch already, and GCC's .gch files differ from build to build, which would make every
# compile that uses one miss ccache in a fresh clone: there MORVANTIS_PCH stays off.
function(morvantis_pch target kind)
  if(NOT MORVANTIS_PCH)
    return()
  endif()
  set(common <algorithm> <atomic> <cstdint> <functional> <map> <memory> <mutex> <string> <string_view>
             <vector>)
  if(kind STREQUAL "tests")
    target_precompile_headers(${target} PRIVATE ${common} <gtest/gtest.h> <gmock/gmock.h>)
  elseif(kind STREQUAL "engine")
    target_precompile_headers(${target} PRIVATE ${common} <asio.hpp>)
  else()
    target_precompile_headers(${target} PRIVATE ${common})
  endif()
endfunction()

# morvantis_test_options(target): test code in the sanitizer builds is compiled without
# optimisation. Its compile time is most of a sanitizer build while its run time is seconds; the
# code under test keeps MORVANTIS_SANITIZE_OPT. Unoptimised test code would also get UBSan's null
# and alignment checks on every pointer use of GoogleTest's macros, a fifth of its compile time;
# in test code a null dereference still faults under ASan and x86 does not fault on alignment, so
# only the code under test keeps them.
function(morvantis_test_options target)
  if(MORVANTIS_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(MORVANTIS_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment)
  endif()
endfunction()

# morvantis_qt_mocs(out_var dir...): the meta-object sources of the headers below the folders that
# declare Q_OBJECT. AUTOMOC does not scan the headers of sources that unity batches compile (they
# are marked header-only), so the editor runs moc on exactly those headers; Q_OBJECT belongs in
# headers only.
function(morvantis_qt_mocs out_var)
  set(headers "")
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h)
      foreach(h ${found})
        file(STRINGS ${h} hits REGEX "^[ \t]*Q_OBJECT" LIMIT_COUNT 1)
        if(hits)
          list(APPEND headers ${h})
        endif()
      endforeach()
    endif()
  endforeach()
  set(mocs "")
  if(headers)
    qt_wrap_cpp(mocs ${headers})
  endif()
  set(${out_var} ${mocs} PARENT_SCOPE)
endfunction()

# morvantis_library(name DIRS dir... [EXCLUDE file...] [EXCLUDE_DIRS dir...] [DEPS target...]
#                   [TEST_DEPS target...] [TEST_ENVIRONMENT var=value...] [QT])
# A static library from every .cpp below the folders, except *_test.cpp; the *_test.cpp files
# form the test program "<name>_tests" (in a ThreadSanitizer build only the files with Stress or
# Concurrent tests), linked with the library and TEST_DEPS and run with TEST_ENVIRONMENT. Folders
# that do not exist yet are skipped. QT adds the meta-object code of the Q_OBJECT headers.
function(morvantis_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE_TESTS;QT" "" "DIRS;EXCLUDE;EXCLUDE_DIRS;DEPS;TEST_DEPS;TEST_ENVIRONMENT" ${ARGN})
  set(sources "")
  set(tests "")
  foreach(dir ${ARG_DIRS})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
      foreach(ex ${ARG_EXCLUDE_DIRS})
        list(FILTER found EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${ex}/")
      endforeach()
      foreach(f ${found})
        if(f MATCHES "_test\\.cpp$")
          list(APPEND tests ${f})
        else()
          list(APPEND sources ${f})
        endif()
      endforeach()
    endif()
  endforeach()
  morvantis_concurrency_tests(tests ${tests})
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # An area with no code yet still gives a target, so that dependants link.
    set(stub ${CMAKE_BINARY_DIR}/generated/${name}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    list(APPEND sources ${stub})
  endif()
  morvantis_unity(sources ${name} ${sources})
  if(ARG_QT)
    morvantis_qt_mocs(mocs ${ARG_DIRS})
    list(APPEND sources ${mocs})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(name STREQUAL "morvantis_engine")
    morvantis_pch(${name} engine)
  else()
    morvantis_pch(${name} library)
  endif()
  if(MORVANTIS_TESTS AND tests)
    morvantis_unity(test_sources ${name}_tests ${tests})
    add_executable(${name}_tests ${test_sources})
    if(ARG_WHOLE_ARCHIVE_TESTS)
      # Drivers register themselves from static initialisers: keep every object of the library.
      target_link_libraries(${name}_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>"
                            GTest::gmock GTest::gtest_main)
    else()
      target_link_libraries(${name}_tests PRIVATE ${name} GTest::gmock GTest::gtest_main)
    endif()
    target_link_libraries(${name}_tests PRIVATE ${ARG_TEST_DEPS} morvantis_test_source_dir)
    morvantis_test_options(${name}_tests)
    morvantis_pch(${name}_tests tests)
    morvantis_add_test_shards(${name}_tests ${tests} ENVIRONMENT ${ARG_TEST_ENVIRONMENT})
  endif()
endfunction()

# morvantis_test_dir(name dir [DEPS target...] [TEST_ENVIRONMENT NAME=value...]): a test
# program from every .cpp in a folder.
function(morvantis_test_dir name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  morvantis_concurrency_tests(tests ${tests})
  if(tests)
    morvantis_unity(test_sources ${name} ${tests})
    add_executable(${name} ${test_sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main morvantis_test_source_dir)
    morvantis_test_options(${name})
    morvantis_pch(${name} tests)
    morvantis_add_test_shards(${name} ${tests} ENVIRONMENT ${ARG_TEST_ENVIRONMENT})
  endif()
endfunction()
