# The core library must build without the GUI: no source or header of it may
# include an ImGui, SDL or OpenGL header, nor the GUI layer (app/gui, app/views).
# Included at configure time; run with -P (QUILLET_CORE_FILES, '|'-separated)
# at build time, so an edit of a core file is checked by the next build.

set(QUILLET_GUI_INCLUDE_REGEX
    "^[ \t]*#[ \t]*include[ \t]*[<\"](imgui|backends/imgui|SDL|GL/|GLES|EGL/|OpenGL/|app/gui/|app/views/)")

function(quillet_check_core_includes)
  set(found "")
  foreach(file IN LISTS ARGN)
    file(STRINGS "${file}" hits REGEX "${QUILLET_GUI_INCLUDE_REGEX}")
    foreach(hit IN LISTS hits)
      string(STRIP "${hit}" hit)
      string(APPEND found "\n  ${file}: ${hit}")
    endforeach()
  endforeach()
  if(found)
    message(FATAL_ERROR "quillet_core includes the GUI (move the code to quillet_gui):${found}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED QUILLET_CORE_FILES)
  string(REPLACE "|" ";" files "${QUILLET_CORE_FILES}")
  quillet_check_core_includes(${files})
  file(TOUCH "${QUILLET_STAMP}")
endif()
