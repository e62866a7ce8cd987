# Compiles the aircraft type list (data/aircraft_types.json, made by tools/aircrafttypes/generate.py)
# into vorna_aviation. Included from this folder's CMakeLists.txt after the library is declared.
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
