# The include check: every library, program, test, benchmark and fuzz target may
# read only headers of its own library and of the libraries it builds on, directly
# or through others; a library may read no file of the source tree that belongs to
# no library, while the others may (their own helper headers). System headers are
# not checked.
#
# It checks what the compiler read, not how an include is spelled: every compile
# of these targets runs through check_includes.py, their compiler launcher (ahead
# of ccache or any launcher already set), which reads the dependency file the
# compiler writes (-MD) and fails the compile that read a wrong-way header, with
# the file, the header and the libraries in the message. The launcher's command
# line names the libraries the target builds on, so a change of them compiles the
# target's files again, and they are checked again.
#
# A header is also read by the libraries above its own, whose files may read more
# than it may: so each library's headers are also preprocessed one by one as files
# of that library (target <library>_headers, part of the full build), and a
# wrong-way include in a header fails there, with the header named.
#
# CMakeLists.txt registers each library with zorbel_include_unit(name LIBRARY
# FILES ... DEPS ...) and each program or test with zorbel_include_unit(name DEPS
# ...), then calls zorbel_check_includes() once at the end.

# The system's interpreter, as the end-to-end suites use, unless one is named: a
# version manager's stand-in on PATH can cost more per start than a compile.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZORBEL_INCLUDE_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_includes.py)

function(zorbel_include_unit name)
  cmake_parse_arguments(U "LIBRARY" "" "FILES;DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZORBEL_UNITS ${name})
  set_property(GLOBAL PROPERTY ZORBEL_UNIT_LIBRARY_${name} ${U_LIBRARY})
  set_property(GLOBAL PROPERTY ZORBEL_UNIT_FILES_${name} ${U_FILES})
  set_property(GLOBAL PROPERTY ZORBEL_UNIT_DEPS_${name} ${U_DEPS})
endfunction()

# Puts the check in front of the target's compiles, with the options given, ahead
# of the launcher the target has (ccache, say). The interpreter starts once per
# compile: without the site module (-S), and apart from the user's settings (-I).
function(zorbel_check_launcher target)
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(NOT launcher)
    set(launcher)
  endif()
  set(command ${Python3_EXECUTABLE} -I -S ${ZORBEL_INCLUDE_CHECK_SCRIPT} ${ARGN} -- ${launcher})
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${command}")
endfunction()

# Rewritten only when the content changes, so that nothing built from the file is
# built again for nothing.
function(zorbel_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

function(zorbel_check_includes)
  get_property(units GLOBAL PROPERTY ZORBEL_UNITS)
  set(dir ${CMAKE_BINARY_DIR}/include_check)
  # The library of every file of a library, by its path from the source folder.
  set(content "source\t${CMAKE_SOURCE_DIR}\nbinary\t${CMAKE_BINARY_DIR}\n")
  foreach(unit IN LISTS units)
    get_property(library GLOBAL PROPERTY ZORBEL_UNIT_LIBRARY_${unit})
    get_property(files GLOBAL PROPERTY ZORBEL_UNIT_FILES_${unit})
    if(library)
      foreach(file IN LISTS files)
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
        string(APPEND content "file\t${relative}\t${unit}\n")
      endforeach()
    endif()
  endforeach()
  # Compiles read it; none depends on it (a new file changes it but no verdict).
  set(manifest ${dir}/manifest.txt)
  zorbel_write_if_changed(${manifest} "${content}")

  foreach(unit IN LISTS units)
    # The libraries the unit builds on, directly or not.
    set(reach)
    get_property(todo GLOBAL PROPERTY ZORBEL_UNIT_DEPS_${unit})
    while(todo)
      list(POP_FRONT todo dep)
      get_property(isLibrary GLOBAL PROPERTY ZORBEL_UNIT_LIBRARY_${dep})
      if(isLibrary AND NOT dep IN_LIST reach)
        list(APPEND reach ${dep})
        get_property(deps GLOBAL PROPERTY ZORBEL_UNIT_DEPS_${dep})
        list(APPEND todo ${deps})
      endif()
    endwhile()
    list(SORT reach)
    list(JOIN reach "," reach)
    set(options --manifest ${manifest} --unit ${unit} --reach=${reach})

    get_property(library GLOBAL PROPERTY ZORBEL_UNIT_LIBRARY_${unit})
    if(NOT library)
      zorbel_check_launcher(${unit} ${options})
      continue()
    endif()
    get_target_property(type ${unit} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      zorbel_check_launcher(${unit} ${options} --library)
    endif()
    # One generated file per header, which includes it and nothing else.
    get_property(files GLOBAL PROPERTY ZORBEL_UNIT_FILES_${unit})
    list(FILTER files INCLUDE REGEX "\\.h$")
    set(headerUnits)
    foreach(file IN LISTS files)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
      zorbel_write_if_changed(${dir}/headers/${relative}.cpp "#include \"${relative}\"\n")
      list(APPEND headerUnits ${dir}/headers/${relative}.cpp)
    endforeach()
    if(headerUnits)
      add_library(${unit}_headers OBJECT ${headerUnits})
      target_link_libraries(${unit}_headers PRIVATE ${unit})
      zorbel_check_launcher(${unit}_headers ${options} --library --header-units ${dir}/headers)
    endif()
  endforeach()
endfunction()
