# Compiles files into a target, zlib-compressed, through the build-time tool
# orvane-embed (shell/bridge/embed). Nothing is read from disk at run time.

# orvane_embed_files(<target> <function> <base dir> <relative path>...)
# Defines orvane::bridge::generated::<function>() in <target>: the table of the
# files (shell/bridge/embedded_file.hpp). Rebuilt when a file changes.
function(orvane_embed_files target function base_dir)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${function}.cpp)
  set(inputs)
  foreach(file ${ARGN})
    list(APPEND inputs ${base_dir}/${file})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND orvane-embed ${output} ${function} ${base_dir} ${ARGN}
    DEPENDS orvane-embed ${inputs}
    COMMENT "Compressing ${function} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# orvane_embed_page(<target> <ui dir>)
# Every file below <ui dir> (hidden files excepted) becomes
# orvane::bridge::generated::page_files(); a file added or removed re-runs the glob.
function(orvane_embed_page target ui_dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${ui_dir} ${ui_dir}/*)
  list(FILTER files EXCLUDE REGEX "(^|/)\\.")
  list(SORT files)
  orvane_embed_files(${target} page_files ${ui_dir} ${files})
endfunction()
