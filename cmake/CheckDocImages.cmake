# Fails when README.md or the user guide names a picture that is not in the repository.
#   cmake -DROOT=<source folder> -P CheckDocImages.cmake
set(missing "")
foreach(page README.md docs/guide/index.html)
  file(READ "${ROOT}/${page}" text)
  get_filename_component(folder "${ROOT}/${page}" DIRECTORY)
  # A list element holding "]" keeps CMake from splitting the list after it: a Markdown picture's "](" is
  # replaced by a mark without brackets before the names are collected.
  string(REPLACE "](" "<picture>" text "${text}")
  string(REGEX MATCHALL "(src=\"|<picture>)[^\")]+\\.(png|jpg|svg)" names "${text}")
  foreach(name IN LISTS names)
    string(REGEX REPLACE "^(src=\"|<picture>)" "" name "${name}")
    if(NOT EXISTS "${folder}/${name}")
      list(APPEND missing "${page}: ${name}")
    endif()
  endforeach()
  list(LENGTH names count)
  message(STATUS "${page}: ${count} pictures named")
endforeach()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "pictures named but missing:\n  ${missing}")
endif()
