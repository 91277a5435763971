# One interface target carries the project's warnings and defines; every
# target of the project links it.
add_library(kestrovia_warnings INTERFACE)
target_compile_options(kestrovia_warnings INTERFACE
  -Wall -Wextra -pedantic -Wold-style-cast -Wnon-virtual-dtor
  -Woverloaded-virtual -Wcast-qual
  $<$<BOOL:${KESTROVIA_WERROR}>:-Werror>)
if(WIN32)
  target_compile_definitions(kestrovia_warnings INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()
