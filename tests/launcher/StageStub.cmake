# Assembles the launcher test's payload folder: the fixture files, an empty folder and the
# stand-in updater under the updater's program name (UPDATER). Unchanged files are not rewritten.
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*)
foreach(f ${files})
  get_filename_component(d ${OUT}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${d})
  file(COPY_FILE ${SRC}/${f} ${OUT}/${f} ONLY_IF_DIFFERENT)
endforeach()
file(MAKE_DIRECTORY ${OUT}/installer/style/images)
file(COPY_FILE ${STANDIN} ${OUT}/${UPDATER} ONLY_IF_DIFFERENT)
