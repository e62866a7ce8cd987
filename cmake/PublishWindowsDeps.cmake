# cmake -DFROM=<prefix> -DTO=<cache folder> -P PublishWindowsDeps.cmake
# Copies the freshly built Windows libraries into the cache shared by every build folder. The copy is
# made beside the target and renamed into place, so a build reading the cache never sees half of it;
# when another build published the same key first, its copy stays.
if(EXISTS "${TO}/.complete")
  return()
endif()
string(RANDOM LENGTH 8 tag)
set(staging "${TO}.partial-${tag}")
get_filename_component(parent "${TO}" DIRECTORY)
file(MAKE_DIRECTORY "${parent}")
file(COPY "${FROM}/" DESTINATION "${staging}")
file(WRITE "${staging}/.complete" "")
file(RENAME "${staging}" "${TO}" RESULT renamed)
if(NOT renamed EQUAL 0)
  file(REMOVE_RECURSE "${staging}")
endif()
