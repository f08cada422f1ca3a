# Makes the catalogue again into OUT and fails unless it equals data/ file for file, pictures
# included, and the built-in blob source byte for byte. Run by ctest with PYTHON, MAKER, SOURCE and
# OUT set.
file(REMOVE_RECURSE ${OUT} ${OUT}-panels)
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${PYTHON} ${SOURCE}/tools/catalogue/gen-catalogue.py --out ${OUT} --panels ${OUT}-panels
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gen-catalogue.py failed: ${failed}")
endif()
execute_process(COMMAND ${MAKER} ${OUT} ${OUT}/default_preset.vxp ${OUT}/KxOrvexDefaultBlob.cpp
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "kx-default-preset failed: ${failed}")
endif()

# Pictures lie in folders of their own: compare file by file, folders included.
file(GLOB_RECURSE made RELATIVE ${OUT} ${OUT}/*)
list(REMOVE_ITEM made KxOrvexDefaultBlob.cpp)
file(GLOB_RECURSE kept RELATIVE ${SOURCE}/data ${SOURCE}/data/*)
list(SORT made)
list(SORT kept)
if(NOT made STREQUAL kept)
  message(FATAL_ERROR "data/ holds ${kept}, the catalogue makes ${made}")
endif()
foreach(name IN LISTS made)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${SOURCE}/data/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "data/${name} differs from what the catalogue makes (${OUT}/${name})")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/KxOrvexDefaultBlob.cpp
                        ${SOURCE}/edlib/presets/KxOrvexDefaultBlob.cpp RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "edlib/presets/KxOrvexDefaultBlob.cpp differs from the blob the catalogue makes")
endif()

# The model panels: every made file as kept, and no stray panel in the folders the catalogue makes
# (the impulse-response selector beside them is written by hand).
set(panels ${SOURCE}/qml/Components/Models)
file(GLOB_RECURSE made_panels RELATIVE ${OUT}-panels ${OUT}-panels/*)
set(kept_panels)
file(GLOB made_folders RELATIVE ${OUT}-panels ${OUT}-panels/*)
foreach(folder IN LISTS made_folders)
  file(GLOB kept_here RELATIVE ${panels} "${panels}/${folder}/*")
  list(APPEND kept_panels ${kept_here})
endforeach()
list(REMOVE_ITEM kept_panels "Impulse Response/IRSelectionSlider.qml")
list(SORT made_panels)
list(SORT kept_panels)
if(NOT made_panels STREQUAL kept_panels)
  message(FATAL_ERROR "qml/Components/Models holds ${kept_panels}, the catalogue makes ${made_panels}")
endif()
foreach(name IN LISTS made_panels)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}-panels/${name}" "${panels}/${name}"
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "qml/Components/Models/${name} differs from the panel the catalogue makes")
  endif()
endforeach()
