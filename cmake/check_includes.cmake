# The include check: every library, program and test may include only headers of
# its own library and of the libraries it builds on, directly or through others.
# A wrong-way include fails the configuration, and, once configured, the build
# (the check runs again whenever a source or header changes).
#
# CMakeLists.txt registers each library with zorbel_include_unit(name LIBRARY
# FILES ... DEPS ...) and each program or test with zorbel_include_unit(name
# FILES ... DEPS ...), then calls zorbel_check_includes() once at the end. Only
# "quoted" includes are checked; a library may not include a file that belongs
# to no library, while programs and tests may (their own helper headers).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # the policies of the project, for the build's run
endif()

function(zorbel_run_include_check manifest)
  include(${manifest})
  # Which library holds each file, by its path from the source folder (the form
  # the includes use).
  foreach(unit IN LISTS ZORBEL_UNITS)
    if(ZORBEL_UNIT_LIBRARY_${unit})
      foreach(file IN LISTS ZORBEL_UNIT_FILES_${unit})
        file(RELATIVE_PATH relative ${ZORBEL_SOURCE_DIR} ${file})
        set(owner_${relative} ${unit})
      endforeach()
    endif()
  endforeach()

  set(errors)
  foreach(unit IN LISTS ZORBEL_UNITS)
    # The libraries the unit builds on, directly or not.
    set(reach)
    set(todo ${ZORBEL_UNIT_DEPS_${unit}})
    while(todo)
      list(POP_FRONT todo dep)
      if(ZORBEL_UNIT_LIBRARY_${dep} AND NOT dep IN_LIST reach)
        list(APPEND reach ${dep})
        list(APPEND todo ${ZORBEL_UNIT_DEPS_${dep}})
      endif()
    endwhile()
    list(SORT reach)
    string(REPLACE ";" " " reachText "${reach}")
    if(NOT reachText)
      set(reachText "no library")
    endif()

    foreach(file IN LISTS ZORBEL_UNIT_FILES_${unit})
      file(RELATIVE_PATH relative ${ZORBEL_SOURCE_DIR} ${file})
      get_filename_component(folder ${relative} DIRECTORY)
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included
                             "${line}")
        set(owner "${owner_${included}}")
        if(NOT owner AND folder)
          # Named from the including file's own folder.
          set(owner "${owner_${folder}/${included}}")
        endif()
        if(NOT owner)
          if(ZORBEL_UNIT_LIBRARY_${unit})
            string(CONCAT error "${relative} includes \"${included}\", which is no header of "
                                "any library (library ${unit})")
            list(APPEND errors "${error}")
          endif()
          continue()
        endif()
        if(owner STREQUAL unit OR owner IN_LIST reach)
          continue()
        endif()
        string(CONCAT error "${relative} includes \"${included}\" of library ${owner}, but "
                            "${unit} does not build on ${owner} (it builds on: ${reachText})")
        list(APPEND errors "${error}")
      endforeach()
    endforeach()
  endforeach()

  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Includes against the layers:\n  ${text}\n"
                        "Include only headers of the libraries a target links "
                        "(target_link_libraries in CMakeLists.txt), or move the code.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # The build's run: cmake -DZORBEL_INCLUDE_MANIFEST=... -P check_includes.cmake
  zorbel_run_include_check(${ZORBEL_INCLUDE_MANIFEST})
  return()
endif()

set(ZORBEL_INCLUDE_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(zorbel_include_unit name)
  cmake_parse_arguments(U "LIBRARY" "" "FILES;DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZORBEL_UNITS ${name})
  set_property(GLOBAL PROPERTY ZORBEL_UNIT_LIBRARY_${name} ${U_LIBRARY})
  set_property(GLOBAL PROPERTY ZORBEL_UNIT_FILES_${name} ${U_FILES})
  set_property(GLOBAL PROPERTY ZORBEL_UNIT_DEPS_${name} ${U_DEPS})
endfunction()

function(zorbel_check_includes)
  get_property(units GLOBAL PROPERTY ZORBEL_UNITS)
  set(content "set(ZORBEL_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")\nset(ZORBEL_UNITS \"${units}\")\n")
  set(allFiles)
  foreach(unit IN LISTS units)
    foreach(what LIBRARY FILES DEPS)
      get_property(value GLOBAL PROPERTY ZORBEL_UNIT_${what}_${unit})
      string(APPEND content "set(ZORBEL_UNIT_${what}_${unit} \"${value}\")\n")
    endforeach()
    get_property(files GLOBAL PROPERTY ZORBEL_UNIT_FILES_${unit})
    list(APPEND allFiles ${files})
  endforeach()
  # Rewritten only when it changes, so an unchanged tree is not checked again.
  set(manifest ${CMAKE_BINARY_DIR}/include_check_manifest.cmake)
  file(WRITE ${manifest}.new "${content}")
  configure_file(${manifest}.new ${manifest} COPYONLY)

  zorbel_run_include_check(${manifest})

  list(REMOVE_DUPLICATES allFiles)
  set(stamp ${CMAKE_BINARY_DIR}/include_check.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DZORBEL_INCLUDE_MANIFEST=${manifest} -P
            ${ZORBEL_INCLUDE_CHECK_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${ZORBEL_INCLUDE_CHECK_SCRIPT} ${manifest} ${allFiles}
    COMMENT "Checking the includes against the layers"
    VERBATIM)
  add_custom_target(include_check DEPENDS ${stamp})
  foreach(unit IN LISTS units)
    get_target_property(type ${unit} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      add_dependencies(${unit} include_check)
    endif()
  endforeach()
endfunction()
