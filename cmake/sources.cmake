# Which sources of a folder build where, decided by the file's name alone:
#   NAME_win32.cpp   calls Windows; built for win64 and win32;
#   NAME_native.cpp  its stand-in for the native (Linux unit-test) build;
#   NAME.cpp         portable logic, the same in every build.
#
#   orvale_sources(<dir> <logic_var> <win32_var> <native_var>)
#
# sets the three lists (absolute paths, sorted) in the caller's scope; <dir>
# is relative to the calling folder. The folder is globbed again whenever a
# file appears or goes.
function(orvale_sources dir logic_var win32_var native_var)
  get_filename_component(root ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB all CONFIGURE_DEPENDS ${root}/*.cpp)
  list(SORT all)
  set(logic ${all})
  set(win32 ${all})
  set(native ${all})
  list(FILTER logic EXCLUDE REGEX "_(win32|native)\\.cpp$")
  list(FILTER win32 INCLUDE REGEX "_win32\\.cpp$")
  list(FILTER native INCLUDE REGEX "_native\\.cpp$")
  set(${logic_var} ${logic} PARENT_SCOPE)
  set(${win32_var} ${win32} PARENT_SCOPE)
  set(${native_var} ${native} PARENT_SCOPE)
endfunction()
