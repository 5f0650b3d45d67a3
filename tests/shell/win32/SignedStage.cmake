# Assembles the signed launcher's payload folder: the shipped stage (STAGE) with the files of
# REPLACEMENTS (the signed programs) in place of their unsigned twins, into OUT. Unchanged
# files are not rewritten, so an unchanged stage does not relink the launcher.
file(MAKE_DIRECTORY ${OUT})
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${STAGE} ${STAGE}/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${STAGE}/${entry})
    file(MAKE_DIRECTORY ${OUT}/${entry})
  elseif(EXISTS ${REPLACEMENTS}/${entry})
    file(COPY_FILE ${REPLACEMENTS}/${entry} ${OUT}/${entry} ONLY_IF_DIFFERENT)
  else()
    file(COPY_FILE ${STAGE}/${entry} ${OUT}/${entry} ONLY_IF_DIFFERENT)
  endif()
endforeach()
