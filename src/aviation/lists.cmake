# The airport and aircraft lists of this library: their outside libraries, and the aircraft type
# list (data/aircraft_types.json, made by tools/aircrafttypes/generate.py) compiled into the
# program. Included from this folder's CMakeLists.txt after the library is declared.
target_link_libraries(vorna_aviation
  PUBLIC nlohmann_json::nlohmann_json
  PRIVATE vorna_http PkgConfig::RE2 fmt::fmt)

set(_aircraft_list "${CMAKE_CURRENT_SOURCE_DIR}/data/aircraft_types.json")
set(_aircraft_source "${CMAKE_CURRENT_BINARY_DIR}/aircraft_types_data.cpp")
add_custom_command(
  OUTPUT "${_aircraft_source}"
  COMMAND "${CMAKE_COMMAND}" -DINPUT=${_aircraft_list} -DOUTPUT=${_aircraft_source}
          -DNAMESPACE=vorna::aviation::aircraft::detail -DSYMBOL=kTypeListChunks
          -P "${CMAKE_CURRENT_SOURCE_DIR}/embed_text.cmake"
  DEPENDS "${_aircraft_list}" "${CMAKE_CURRENT_SOURCE_DIR}/embed_text.cmake"
  COMMENT "Embedding the aircraft type list"
  VERBATIM)
target_sources(vorna_aviation PRIVATE "${_aircraft_source}")
