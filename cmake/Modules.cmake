# One static library per module of src/ (a layer or a route family), each linking only the modules
# it may use:
#
#   ubff_module(<target> <folder> [SOURCES <extra sources>] [USES <modules>] [PRIVATE_USES <modules>]
#               [LIBS <libraries>])
#
# builds <folder>/*.cc (not its subfolders) into <target>. USES names the modules below it, our
# own or the generated protocol libraries (ubff_proto_prefix); they are linked publicly, so a
# module may use what they use too. PRIVATE_USES are for this module's sources alone. At configure time every `#include "x/..."` of the folder's
# sources and headers is checked: it must name the module itself or one it may use, else the
# configure step fails. A cycle or an upward include therefore never gets into the build. gRPC's
# own headers (<grpc...>) may be included only by a module that links gRPC::grpc++ itself, so the
# RPC library stays behind the backend-call module.

# <prefix>/ in an include names a file of <target> (for libraries made elsewhere).
function(ubff_proto_prefix target prefix)
  set_property(GLOBAL APPEND PROPERTY UBFF_PREFIXES "${prefix}/=${target}")
endfunction()

# The module an included path belongs to: the one whose folder is its longest prefix.
function(_ubff_owner path out)
  get_property(prefixes GLOBAL PROPERTY UBFF_PREFIXES)
  set(best "")
  set(best_len 0)
  foreach(entry ${prefixes})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 prefix)
    list(GET pair 1 target)
    string(LENGTH "${prefix}" len)
    string(FIND "${path}" "${prefix}" at)
    if(at EQUAL 0 AND len GREATER best_len)
      set(best ${target})
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Fails the configure step at the first include of the folder's sources and headers that names
# a module `target` may not use.
function(_ubff_check_includes target folder)
  get_property(allowed GLOBAL PROPERTY UBFF_ALLOWED_${target})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
  # An edit of any of them checks again, at the next build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  get_property(grpc GLOBAL PROPERTY UBFF_GRPC_${target})
  foreach(file ${files})
    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
    file(STRINGS ${file} grpc_includes REGEX "^#include <grpc")
    if(grpc_includes AND NOT grpc)
      list(GET grpc_includes 0 first)
      message(FATAL_ERROR "${shown}: ${first}: only a module linking gRPC::grpc++ may include gRPC")
    endif()
    file(STRINGS ${file} includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" path "${line}")
      _ubff_owner("${path}" owner)
      if(NOT owner IN_LIST allowed)
        if(owner STREQUAL "")
          set(owner "no module")
        endif()
        list(REMOVE_ITEM allowed ${target})
        string(REPLACE ";" ", " shown_allowed "${allowed}")
        message(FATAL_ERROR "${shown} includes \"${path}\" of ${owner}: ${target} may use only ${shown_allowed}")
      endif()
    endforeach()
  endforeach()
endfunction()

function(ubff_module target folder)
  cmake_parse_arguments(M "" "" "SOURCES;USES;PRIVATE_USES;LIBS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY UBFF_PREFIXES "${folder}/=${target}")
  # What this module may include: itself and, through each module it uses, what that one may.
  set(may_use ${target})
  foreach(dep ${M_USES})
    get_property(below GLOBAL PROPERTY UBFF_MAY_USE_${dep})
    list(APPEND may_use ${dep} ${below})
  endforeach()
  list(REMOVE_DUPLICATES may_use)
  set_property(GLOBAL PROPERTY UBFF_MAY_USE_${target} ${may_use})
  list(APPEND may_use ${M_PRIVATE_USES})

  set_property(GLOBAL PROPERTY UBFF_ALLOWED_${target} ${may_use})
  if("gRPC::grpc++" IN_LIST M_LIBS)
    set_property(GLOBAL PROPERTY UBFF_GRPC_${target} ON)
  endif()
  # Checked once every module is known, so that an include of one above names it.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _ubff_check_includes [[${target}]] [[${folder}]])")

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cc)
  # A main is checked with its folder and built as a program of its own.
  list(FILTER sources EXCLUDE REGEX "/main\\.cc$")
  add_library(${target} STATIC ${sources} ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${M_USES} ${M_LIBS} PRIVATE ${M_PRIVATE_USES})
  target_compile_options(${target} PRIVATE ${UBFF_WARNINGS})
endfunction()
