# Compiles and links the companion for 32-bit Windows, so that nothing in it
# comes to assume a 64-bit process: the loop must later drive 32-bit drivers.
#   -DCXX=<i686 compiler> -DSOURCES=<list> -DINCLUDE=<src> -DWORK=<folder>
file(MAKE_DIRECTORY ${WORK})
set(objects)
foreach(source IN LISTS SOURCES)
  # Named by folder too: several folders have a capability.cpp.
  get_filename_component(stem ${source} NAME_WE)
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(folder ${folder} NAME)
  set(object ${WORK}/${folder}_${stem}.o)
  execute_process(
    COMMAND ${CXX} -std=c++20 -O1 -Wall -Wextra -Werror -DWIN32_LEAN_AND_MEAN -DNOMINMAX
            -D_WIN32_WINNT=0x0601 -DUNICODE -D_UNICODE -I${INCLUDE} -c ${source} -o ${object}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${source} does not build for i686")
  endif()
  list(APPEND objects ${object})
endforeach()
execute_process(COMMAND ${CXX} -mwindows -static ${objects} -o ${WORK}/Ferrox.exe RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the i686 companion does not link")
endif()
