# Assembles the page set in OUT_DIR: the files of installer/ plus the script libraries built from
# node_modules (jQuery, a jQuery UI bundle of core, widget, button and progress bar with its base
# theme, the director router, the i18n plug-in with our language choice). Run with cmake -P.
# Files are only rewritten when their content changes, so their times stay stable between builds.
cmake_minimum_required(VERSION 3.25)
foreach(v SRC_DIR NODE_DIR OUT_DIR WORK_DIR PATCH)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "stage-pages.cmake: ${v} not set")
  endif()
endforeach()

if(NOT EXISTS ${NODE_DIR}/jquery/package.json)
  message(FATAL_ERROR "The page set needs the npm modules: run scripts/install-deps.sh (npm ci) first")
endif()

# Fails when the installed module's version is not the one the file names carry.
function(expect_version module version)
  file(READ ${NODE_DIR}/${module}/package.json json)
  string(JSON got GET "${json}" version)
  if(NOT got STREQUAL version)
    message(FATAL_ERROR "node_modules/${module} is ${got}, the page set expects ${version}")
  endif()
endfunction()
expect_version(jquery 1.9.1)
expect_version(jquery-ui 1.10.4)
expect_version(director 1.1.9)
expect_version(jquery-i18n-properties 1.2.7)

set(staged "")

function(stage_file from rel)
  file(COPY_FILE ${from} ${OUT_DIR}/${rel} ONLY_IF_DIFFERENT)
  set(staged ${staged} ${rel} PARENT_SCOPE)
endfunction()

function(stage_text text rel)
  set(tmp ${WORK_DIR}/stage-tmp/${rel})
  get_filename_component(dir ${tmp} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${tmp} "${text}")
  get_filename_component(outdir ${OUT_DIR}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${outdir})
  file(COPY_FILE ${tmp} ${OUT_DIR}/${rel} ONLY_IF_DIFFERENT)
  set(staged ${staged} ${rel} PARENT_SCOPE)
endfunction()

# Own files: pages, scripts, styles, bundles, images (not the build and drawing tools).
file(GLOB_RECURSE own RELATIVE ${SRC_DIR}
  ${SRC_DIR}/*.html ${SRC_DIR}/script/* ${SRC_DIR}/style/* ${SRC_DIR}/i18n/* ${SRC_DIR}/img/*)
foreach(rel ${own})
  get_filename_component(dir ${OUT_DIR}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  stage_file(${SRC_DIR}/${rel} ${rel})
endforeach()

file(MAKE_DIRECTORY ${OUT_DIR}/script/lib ${OUT_DIR}/style/images)

stage_file(${NODE_DIR}/jquery/jquery.js script/lib/jquery-1.9.1.js)
stage_file(${NODE_DIR}/director/build/director.min.js script/lib/director.min.js)

# jQuery UI: the modules are CommonJS files; drop their require lines and join them in order.
set(ui "")
foreach(m core widget button progressbar)
  file(READ ${NODE_DIR}/jquery-ui/${m}.js js)
  string(REGEX REPLACE "var jQuery = require\\('jquery'\\);\n" "" js "${js}")
  string(REGEX REPLACE "require\\('\\./[a-z]+'\\);\n" "" js "${js}")
  if(js MATCHES "require\\(")
    message(FATAL_ERROR "jquery-ui/${m}.js still contains a require call")
  endif()
  string(APPEND ui "${js}\n")
endforeach()
stage_text("${ui}" script/lib/jquery-ui-1.10.4.custom.js)

# Theme: structure of the used widgets plus the base theme; CJK fallback in its font lists.
set(css "")
foreach(m core button progressbar theme)
  file(READ ${NODE_DIR}/jquery-ui/themes/base/jquery.ui.${m}.css part)
  string(APPEND css "${part}\n")
endforeach()
string(REPLACE "Verdana,Arial,sans-serif" "Verdana,Arial,\"WenQuanYi Micro Hei\",sans-serif" css "${css}")
stage_text("${css}" style/jquery-ui-1.10.4.custom.css)
file(GLOB theme_images RELATIVE ${NODE_DIR}/jquery-ui/themes/base/images ${NODE_DIR}/jquery-ui/themes/base/images/*)
foreach(img ${theme_images})
  stage_file(${NODE_DIR}/jquery-ui/themes/base/images/${img} style/images/${img})
endforeach()

# The i18n plug-in with our language choice (one bundle file, English or Simplified Chinese) and
# without ES5 built-ins, which the browser control's legacy document mode lacks.
set(i18n_work ${WORK_DIR}/stage-tmp/jquery.i18n.properties.js)
file(MAKE_DIRECTORY ${WORK_DIR}/stage-tmp)
file(COPY_FILE ${NODE_DIR}/jquery-i18n-properties/jquery.i18n.properties.js ${i18n_work})
execute_process(
  COMMAND ${PATCH} --no-backup-if-mismatch --quiet --forward --reject-file=- ${i18n_work}
          ${SRC_DIR}/patches/jquery.i18n.properties.patch
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "patches/jquery.i18n.properties.patch does not apply")
endif()
stage_file(${i18n_work} script/lib/jquery.i18n.properties-1.2.7.js)

# Remove what an earlier build staged but the page set no longer has.
file(GLOB_RECURSE present RELATIVE ${OUT_DIR} ${OUT_DIR}/*)
foreach(rel ${present})
  list(FIND staged ${rel} idx)
  if(idx EQUAL -1)
    file(REMOVE ${OUT_DIR}/${rel})
  endif()
endforeach()
