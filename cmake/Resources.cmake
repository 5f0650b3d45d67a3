# orvane_embed_resource(<target> <type> <id> <file>): links <file> into the executable
# <target> as resource (type, id), found at run time with FindResourceData (platform/Resources.h).
# <file> may be the output of a custom command of the same folder.
# ELF: the generated source is compiled into the target itself (not a static library), so
# the linker always keeps it. Windows: a generated resource script; type ICON takes a PNG
# and makes it the program's icon group (an icon file holding that PNG).
function(orvane_embed_resource target type id file)
  get_filename_component(abs "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(WIN32)
    orvane_embed_resource_rc(${target} ${type} ${id} "${abs}")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "orvres_${target}_${type}_${id}" sym)
  set(src "${CMAKE_CURRENT_BINARY_DIR}/${sym}.cpp")
  file(CONFIGURE OUTPUT "${src}" @ONLY CONTENT
"// Generated: embeds @abs@ as resource @type@ @id@.
#include \"Resources.h\"

asm(\".section .rodata.@sym@,\\\"a\\\",@progbits\\n\"
    \".balign 16\\n\"
    \".globl @sym@_begin\\n.hidden @sym@_begin\\n\"
    \".globl @sym@_end\\n.hidden @sym@_end\\n\"
    \"@sym@_begin:\\n\"
    \".incbin \\\"@abs@\\\"\\n\"
    \"@sym@_end:\\n\"
    \".byte 0\\n\"
    \".previous\\n\");

extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char @sym@_begin[];
extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char @sym@_end[];

static const ResourceRegistration s_registration(\"@type@\", @id@, @sym@_begin,
                                                 static_cast<std::size_t>(@sym@_end - @sym@_begin));
")
  target_sources(${target} PRIVATE "${src}")
  set_source_files_properties("${src}" PROPERTIES OBJECT_DEPENDS "${abs}")
  target_link_libraries(${target} PRIVATE orv_platform)
endfunction()

# The Windows route of orvane_embed_resource: one resource script per resource.
function(orvane_embed_resource_rc target type id abs)
  string(MAKE_C_IDENTIFIER "orvres_${target}_${type}_${id}" sym)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${sym}.rc")
  set(data "${abs}")
  if(type STREQUAL "ICON")
    set(data "${CMAKE_CURRENT_BINARY_DIR}/${sym}.ico")
    add_custom_command(OUTPUT "${data}"
      COMMAND ${ORVANE_PYTHON} ${ORVANE_RESOURCES_DIR}/png_to_ico.py ${abs} ${data}
      DEPENDS "${abs}" ${ORVANE_RESOURCES_DIR}/png_to_ico.py
      VERBATIM)
    add_custom_target(${sym}_ico DEPENDS "${data}")
    add_dependencies(${target} ${sym}_ico)
    file(CONFIGURE OUTPUT "${rc}" @ONLY CONTENT "// Generated: @abs@ as icon group @id@.\n@id@ ICON \"@data@\"\n")
  else()
    file(CONFIGURE OUTPUT "${rc}" @ONLY CONTENT "// Generated: embeds @abs@ as resource @type@ @id@.\n@id@ @type@ \"@data@\"\n")
  endif()
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${data}")
  target_link_libraries(${target} PRIVATE orv_platform)
endfunction()
# orvane_windows_program(<target> NAME <file name without .exe> DESCRIPTION <text>): the
# application manifest (resource 24, id 1) and the version block of a Windows program, made
# from cmake/windows/ with the product version of the project. Nothing elsewhere.
function(orvane_windows_program target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(P "" "NAME;DESCRIPTION" "" ${ARGN})
  set(ORVANE_RC_NAME ${P_NAME})
  set(ORVANE_RC_FILE ${P_NAME}.exe)
  set(ORVANE_RC_DESCRIPTION "${P_DESCRIPTION}")
  string(REPLACE "." "," ORVANE_RC_VERSION_COMMAS "${ORVANE_PRODUCT_VERSION}")
  set(ORVANE_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${ORVANE_RESOURCES_DIR}/windows/program.manifest.in ${ORVANE_RC_MANIFEST} @ONLY)
  configure_file(${ORVANE_RESOURCES_DIR}/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc PROPERTIES OBJECT_DEPENDS ${ORVANE_RC_MANIFEST})
endfunction()

set(ORVANE_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
if(WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(ORVANE_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "Python used to zip payloads")
endif()
