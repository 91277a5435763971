# KESTROVIA_VERSION_MAJOR .. _TWEAK: the project's version in the four
# numbers that a Windows version resource holds, a missing part as 0.
foreach(part MAJOR MINOR PATCH TWEAK)
  set(KESTROVIA_VERSION_${part} "${PROJECT_VERSION_${part}}")
  if(KESTROVIA_VERSION_${part} STREQUAL "")
    set(KESTROVIA_VERSION_${part} 0)
  endif()
endforeach()
