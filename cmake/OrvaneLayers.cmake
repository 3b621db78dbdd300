# Layers. Every library and program of the project is a layer: it names the
# layers below it that it uses, links them, and may include headers only from
# its own folders (those of its sources) and from the folders of what it uses,
# directly or through them. A check that the build runs before compiling the
# target refuses every other `#include "..."`, so a header of a layer above, or
# of a neighbour not used (ftp/ from sftp/), stops the build with the file and
# the line. The check runs again whenever a source or a header of the
# target's folders changes.
#
#   orvane_layer(<target> [USES <layer>...])       links the layers (PUBLIC)
#   orvane_layer_uses(<target> [<library>...])     for a target that links them
#                                                  itself; what is not a layer
#                                                  (OpenSSL::SSL, GTest::gtest)
#                                                  is passed over
#   orvane_check_layers()                          once, after every folder

set_property(GLOBAL PROPERTY ORVANE_LAYER_TARGETS "")

function(orvane_layer target)
  cmake_parse_arguments(ARG "" "" "USES" ${ARGN})
  if(ARG_USES)
    get_target_property(_type ${target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
      target_link_libraries(${target} INTERFACE ${ARG_USES})
    else()
      target_link_libraries(${target} PUBLIC ${ARG_USES})
    endif()
  endif()
  orvane_layer_uses(${target} ${ARG_USES})
endfunction()

function(orvane_layer_uses target)
  set_target_properties(${target} PROPERTIES
    ORVANE_LAYER_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}"
    ORVANE_LAYER_USES "${ARGN}")
  set_property(GLOBAL APPEND PROPERTY ORVANE_LAYER_TARGETS ${target})
endfunction()

# The project's own C++ files among the sources of `target`, as absolute paths.
function(_orvane_layer_sources target out)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_base ${target} SOURCE_DIR)
  set(_files)
  if(_sources)
    foreach(_source ${_sources})
      if(_source MATCHES "\\$<" OR NOT _source MATCHES "\\.(cpp|hpp|h|mm)$")
        continue()
      endif()
      get_filename_component(_path "${_source}" ABSOLUTE BASE_DIR "${_base}")
      string(FIND "${_path}" "${PROJECT_BINARY_DIR}/" _in_build)
      if(_in_build EQUAL 0)
        continue()
      endif()
      list(APPEND _files "${_path}")
    endforeach()
  endif()
  set(${out} "${_files}" PARENT_SCOPE)
endfunction()

# The folders of `target` itself: where it is declared and where its sources are.
function(_orvane_layer_own_folders target out)
  get_target_property(_folder ${target} ORVANE_LAYER_FOLDER)
  set(_folders "${_folder}")
  _orvane_layer_sources(${target} _files)
  foreach(_file ${_files})
    get_filename_component(_dir "${_file}" DIRECTORY)
    list(APPEND _folders "${_dir}")
  endforeach()
  list(REMOVE_DUPLICATES _folders)
  set(${out} "${_folders}" PARENT_SCOPE)
endfunction()

# The folders `target` may include from: its own and those of every layer it
# uses, directly or through them.
function(_orvane_layer_allowed target out)
  set(_allowed)
  set(_queue ${target})
  set(_seen)
  while(_queue)
    list(POP_FRONT _queue _layer)
    if(_layer IN_LIST _seen OR NOT TARGET ${_layer})
      continue()
    endif()
    list(APPEND _seen ${_layer})
    get_target_property(_folder ${_layer} ORVANE_LAYER_FOLDER)
    if(NOT _folder)
      continue()
    endif()
    _orvane_layer_own_folders(${_layer} _folders)
    list(APPEND _allowed ${_folders})
    get_target_property(_uses ${_layer} ORVANE_LAYER_USES)
    if(_uses)
      list(APPEND _queue ${_uses})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES _allowed)
  set(${out} "${_allowed}" PARENT_SCOPE)
endfunction()

function(orvane_check_layers)
  get_property(_targets GLOBAL PROPERTY ORVANE_LAYER_TARGETS)
  set(_dir "${PROJECT_BINARY_DIR}/layer-checks")
  # How many layers each folder declares: the headers of a folder with one are
  # all that layer's, checked whether or not one of its sources includes them.
  set(_declared)
  foreach(_target ${_targets})
    get_target_property(_folder ${_target} ORVANE_LAYER_FOLDER)
    list(APPEND _declared "${_folder}")
  endforeach()
  foreach(_target ${_targets})
    _orvane_layer_sources(${_target} _files)
    if(NOT _files)
      continue()  # headers only: checked with each layer that includes them
    endif()
    _orvane_layer_own_folders(${_target} _own)
    _orvane_layer_allowed(${_target} _allowed)
    # Every header of its own folders: a change to one may add an include.
    set(_depends ${_files})
    foreach(_folder ${_own})
      file(GLOB _headers CONFIGURE_DEPENDS "${_folder}/*.hpp" "${_folder}/*.h")
      list(APPEND _depends ${_headers})
      set(_count 0)
      foreach(_other ${_declared})
        if(_other STREQUAL _folder)
          math(EXPR _count "${_count} + 1")
        endif()
      endforeach()
      if(_count EQUAL 1)
        list(APPEND _files ${_headers})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _depends)
    list(REMOVE_DUPLICATES _files)
    string(MAKE_C_IDENTIFIER "${_target}" _name)
    set(_arguments "${_dir}/${_name}.cmake")
    set(_stamp "${_dir}/${_name}.checked")
    file(CONFIGURE OUTPUT "${_arguments}" CONTENT
"set(LAYER_TARGET [==[${_target}]==])
set(LAYER_ROOT [==[${PROJECT_SOURCE_DIR}]==])
set(LAYER_FILES [==[${_files}]==])
set(LAYER_OWN [==[${_own}]==])
set(LAYER_ALLOWED [==[${_allowed}]==])
" @ONLY)
    add_custom_command(OUTPUT "${_stamp}"
      COMMAND ${CMAKE_COMMAND} -DLAYER_ARGUMENTS=${_arguments} -DLAYER_STAMP=${_stamp}
              -P "${PROJECT_SOURCE_DIR}/cmake/OrvaneLayerCheck.cmake"
      DEPENDS ${_depends} "${_arguments}" "${PROJECT_SOURCE_DIR}/cmake/OrvaneLayerCheck.cmake"
      COMMENT "Checking the includes of ${_target}"
      VERBATIM)
    add_custom_target(${_name}_includes DEPENDS "${_stamp}")
    add_dependencies(${_target} ${_name}_includes)
  endforeach()
endfunction()
