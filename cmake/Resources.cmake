# orvane_embed_resource(<target> <type> <id> <file>): links <file> into the executable
# <target> as resource (type, id), found at run time with FindResourceData (platform/Resources.h).
# The generated source is compiled into the target itself (not a static library), so the
# linker always keeps it. <file> may be the output of a custom command of the same folder.
function(orvane_embed_resource target type id file)
  get_filename_component(abs "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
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
